// The notes window: notes and their lines while the agent runs, and nothing after it.
#include "Fakes.h"

#include "agent/TMainForm.h"
#include "misc/MemoryForm.h"
#include "notify/HelpForm.h"

#include <QAction>
#include <QFile>
#include <QHeaderView>
#include <QInputMethodEvent>
#include <QLineEdit>
#include <QTableWidget>
#include <QTemporaryDir>
#include <QTest>
#include <QTreeWidget>

struct Prompt {
    QString caption, prompt, text;
};

class TestMemo : public QObject {
    Q_OBJECT
private slots:
    void initTestCase();
    void init();
    void cleanup();

    void firstOpening();
    void linesSurviveSwitchingNotes();
    void addingWhileEditing();
    void prompts_data();
    void prompts();
    void emptyName_data();
    void emptyName();
    void deletingASubtree();
    void nothingSurvivesARestart();
    void valueHint_data();
    void valueHint();
    void placement_data();
    void placement();
    void sizeOutOfBoundsOnShow();
    void openedFromTheTrayMenu();

private:
    std::unique_ptr<TMemoryForm> makeForm();
    QTreeWidgetItem *note(const QString &name) const;
    QStringList topLevelNames() const;
    void click(QTreeWidgetItem *item);
    void select(QTreeWidgetItem *item);
    // Types into a cell as a user would; the editor stays open unless commit.
    void type(int row, int column, const QString &text, bool commit = true);

    std::unique_ptr<QTemporaryDir> m_dir;
    QString m_ini;
    std::unique_ptr<TMemoryForm> m_form;
    QList<Prompt> m_prompts;
    QList<std::optional<QString>> m_answers;
};

// Runs once before every test, so each form built later sorts and labels its notes under this
// default locale.
void TestMemo::initTestCase()
{
    // Notes sort by the user's language; these tests speak Japanese.
    QLocale::setDefault(QLocale(QLocale::Japanese, QLocale::Japan));
}

// Gives every test a fresh temporary directory and settings path, empty queues for prompts and
// answers, and a form that is already shown, so each test starts from a first opening.
void TestMemo::init()
{
    // Assigning a new directory deletes the previous one together with any settings file the last
    // test left in it.
    m_dir = std::make_unique<QTemporaryDir>();
    m_ini = m_dir->filePath(QStringLiteral("ZelvoPop.ini"));
    m_prompts.clear();
    m_answers.clear();
    // The settings file does not exist yet; the form is only given its path.
    m_form = makeForm();
}

void TestMemo::cleanup()
{
    // The form is released here, so it never outlives the directory that the next init replaces.
    m_form.reset();
}

// Builds a form over m_ini with its platform hooks replaced, shows it, and hands ownership to the
// caller; nothingSurvivesARestart calls it a second time over the same file.
std::unique_ptr<TMemoryForm> TestMemo::makeForm()
{
    auto form = std::make_unique<TMemoryForm>(m_ini);
    // Each prompt is recorded, then answered from the front of m_answers; with the queue empty the
    // suggested text comes back unchanged, as if OK were pressed. For example, m_answers =
    // {std::nullopt} cancels the first prompt and accepts the default in any later one.
    form->InputQuery = [this](const QString &caption, const QString &prompt, const QString &text) {
        m_prompts.append({caption, prompt, text});
        return m_answers.isEmpty() ? std::optional<QString>(text) : m_answers.takeFirst();
    };
    // A 40-pixel taskbar along the bottom of a 1920 × 1080 screen, the same as the "bottom" row of
    // placement_data, so a shown form lands at 1470, 690.
    form->TaskbarRect = [] { return TTaskbarRect{0, 1040, 1920, 1080}; };
    form->ScreenSize = [] { return QSize(1920, 1080); };
    // Showing matters: click() needs real item rectangles in the viewport, and type() only accepts
    // a visible editor.
    form->show();
    return form;
}

QTreeWidgetItem *TestMemo::note(const QString &name) const
{
    // MatchRecursive also finds child notes at any depth; MatchExactly keeps a name from matching
    // a longer one that starts with it.
    const auto found = m_form->TreeView1->findItems(name, Qt::MatchExactly | Qt::MatchRecursive);
    // value(0) yields nullptr when nothing matched, which is how tests check that a note is gone.
    return found.value(0);
}

QStringList TestMemo::topLevelNames() const
{
    QStringList names;
    for (int i = 0; i < m_form->TreeView1->topLevelItemCount(); ++i)
        names << m_form->TreeView1->topLevelItem(i)->text(0);
    return names;
}

// A real mouse click on the item, so it goes through the tree's own click handling rather than
// just moving the current item.
void TestMemo::click(QTreeWidgetItem *item)
{
    QVERIFY(item);
    // Scrolling first puts the item's rectangle inside the viewport; otherwise its centre could
    // fall outside it and the click would miss.
    m_form->TreeView1->scrollToItem(item);
    const QRect rect = m_form->TreeView1->visualItemRect(item);
    QTest::mouseClick(m_form->TreeView1->viewport(), Qt::LeftButton, {}, rect.center());
}

// Moves the current item without any mouse event, so nothing bound to clicks runs.
void TestMemo::select(QTreeWidgetItem *item)
{
    m_form->TreeView1->setCurrentItem(item);
}

void TestMemo::type(int row, int column, const QString &text, bool commit)
{
    // Types by moving onto a cell, which opens its editor, then delivering the text to that
    // editor.
    QTableWidget *grid = m_form->ValueListEditor1;
    // Moving onto a cell opens its editor.
    grid->setCurrentCell(row, column);
    // The last visible line edit in the viewport is taken, which skips hidden editors left over
    // from cells edited earlier.
    QLineEdit *editor = nullptr;
    for (QLineEdit *e : grid->viewport()->findChildren<QLineEdit *>())
        if (e->isVisible()) editor = e;
    // On failure this returns from the helper only; the test is already marked failed.
    QVERIFY(editor);
    // Japanese arrives committed from the input method, not as key presses.
    QInputMethodEvent input;
    // A commit string with no preedit inserts the text at the editor's cursor, just as a finished
    // composition would.
    input.setCommitString(text);
    QCoreApplication::sendEvent(editor, &input);
    if (commit) {
        // Return commits the editor's text to the cell; with commit false the editor stays open
        // holding text the grid has not received yet.
        QTest::keyClick(editor, Qt::Key_Return);
        QCoreApplication::processEvents(); // the editor hands its text over on the next round
    }
}

// The default notes, with no children, no lines and the first of them current even though nothing
// was clicked; the order shown is the Japanese sort order set in initTestCase.
void TestMemo::firstOpening()
{
    QCOMPARE(topLevelNames(), (QStringList{QStringLiteral("アドレス帳"), QStringLiteral("個人情報"),
                                           QStringLiteral("仕事情報")}));
    // Three matches the number of names compared just above.
    for (int i = 0; i < 3; ++i)
        QCOMPARE(m_form->TreeView1->topLevelItem(i)->childCount(), 0);
    QCOMPARE(m_form->windowTitle(), QStringLiteral("覚書"));
    QCOMPARE(m_form->ValueListEditor1->horizontalHeaderItem(0)->text(), QStringLiteral("項目"));
    QCOMPARE(m_form->ValueListEditor1->horizontalHeaderItem(1)->text(), QStringLiteral("内容"));
    QCOMPARE(m_form->ValueListEditor1->columnWidth(0), 105);
    QCOMPARE(m_form->ValueListEditor1->columnWidth(1), 160);
    QVERIFY(m_form->GridLines().isEmpty());
    QCOMPARE(m_form->CurrentNote, note(QStringLiteral("アドレス帳")));
}

// Lines belong to their note: switching notes stores the grid into the note that is left and loads
// the one that is chosen.
void TestMemo::linesSurviveSwitchingNotes()
{
    click(note(QStringLiteral("アドレス帳")));
    type(0, 0, QStringLiteral("電話"));
    type(0, 1, QStringLiteral("03-1234-5678"));
    type(1, 0, QStringLiteral("メール"));
    type(1, 1, QStringLiteral("a=b@example.jp"));
    click(note(QStringLiteral("個人情報")));
    QCOMPARE(m_form->CurrentNote, note(QStringLiteral("個人情報")));
    QVERIFY(m_form->GridLines().isEmpty());
    // A key with no value is kept, as "誕生日=" with nothing after the '='.
    type(0, 0, QStringLiteral("誕生日"));
    click(note(QStringLiteral("アドレス帳")));
    const QStringList lines{QStringLiteral("電話=03-1234-5678"), QStringLiteral("メール=a=b@example.jp")};
    QCOMPARE(m_form->GridLines(), lines);
    QCOMPARE(m_form->ValueListEditor1->item(1, 1)->text(), QStringLiteral("a=b@example.jp"));
    click(note(QStringLiteral("個人情報")));
    QCOMPARE(m_form->GridLines(), QStringList{QStringLiteral("誕生日=")});
    // A click on the note already shown changes nothing.
    click(note(QStringLiteral("個人情報")));
    QCOMPARE(m_form->GridLines(), QStringList{QStringLiteral("誕生日=")});
}

// Adding a note while a cell editor is still open: the pending text still reaches the note that is
// left before the new one becomes current.
void TestMemo::addingWhileEditing()
{
    click(note(QStringLiteral("個人情報")));
    type(0, 0, QStringLiteral("銀行"));
    type(0, 1, QStringLiteral("口座"), false); // still being typed
    // m_answers is empty, so the prompt returns its suggested name, 新しい覚書.
    m_form->C1Click();
    QTreeWidgetItem *added = note(QStringLiteral("新しい覚書"));
    QVERIFY(added);
    QVERIFY(!added->parent());
    QCOMPARE(m_form->CurrentNote, added);
    QVERIFY(m_form->GridLines().isEmpty());
    // LinesOf reads the lines stored on an item without making it current or touching the grid.
    QCOMPARE(TMemoryForm::LinesOf(note(QStringLiteral("個人情報"))),
             QStringList{QStringLiteral("銀行=口座")});
    // Sorted into place by its reading: after 仕事情報.
    QCOMPARE(topLevelNames().last(), QStringLiteral("新しい覚書"));
    click(note(QStringLiteral("個人情報")));
    QCOMPARE(m_form->GridLines(), QStringList{QStringLiteral("銀行=口座")});
}

// For each command, the caption, prompt and suggested text its name dialog must show; a rename
// suggests the current note's own name.
void TestMemo::prompts_data()
{
    QTest::addColumn<QString>("command");
    QTest::addColumn<QString>("caption");
    QTest::addColumn<QString>("prompt");
    QTest::addColumn<QString>("text");
    QTest::newRow("add") << "C1" << QStringLiteral("覚書の名前")
                         << QStringLiteral("覚書にわかりやすい名前を指定してください")
                         << QStringLiteral("新しい覚書");
    QTest::newRow("add below") << "N1" << QStringLiteral("下位覚書の名前")
                               << QStringLiteral("覚書にわかりやすい名前を指定してください")
                               << QStringLiteral("新しい下位覚書");
    QTest::newRow("rename") << "R1" << QStringLiteral("名称変更")
                            << QStringLiteral("覚書の名称を変更してください") << QStringLiteral("個人情報");
}

// Whichever of the three commands is cancelled, the dialog was shown exactly once and nothing
// changed, including the line typed before it.
void TestMemo::prompts()
{
    QFETCH(QString, command);
    QFETCH(QString, caption);
    QFETCH(QString, prompt);
    QFETCH(QString, text);
    click(note(QStringLiteral("個人情報")));
    type(0, 0, QStringLiteral("鍵"));
    const QStringList before = topLevelNames();
    m_answers = {std::nullopt}; // キャンセル
    // Triggering the QAction also checks that each action is connected to its handler, not just
    // that the handler works.
    QAction *item = command == "C1" ? m_form->C1 : command == "N1" ? m_form->N1 : m_form->R1;
    item->trigger();
    QCOMPARE(m_prompts.size(), 1);
    QCOMPARE(m_prompts[0].caption, caption);
    QCOMPARE(m_prompts[0].prompt, prompt);
    QCOMPARE(m_prompts[0].text, text);
    // Cancelled: the tree and the current note are as they were.
    QCOMPARE(topLevelNames(), before);
    QCOMPARE(note(QStringLiteral("個人情報"))->childCount(), 0);
    QCOMPARE(m_form->CurrentNote, note(QStringLiteral("個人情報")));
    QCOMPARE(m_form->GridLines(), QStringList{QStringLiteral("鍵=")});
}

// An empty answer is a name, not a cancellation. Adding makes a nameless top-level note, which
// sorts first; adding below puts a nameless child under 仕事情報; renaming empties 仕事情報's own name, so
// it moves to the front.
void TestMemo::emptyName_data()
{
    QTest::addColumn<QString>("command");
    QTest::addColumn<QStringList>("topLevel");
    QTest::addColumn<int>("children"); // of 仕事情報
    // An empty name sorts before every other.
    QTest::newRow("add") << "C1"
                         << QStringList{QString(), QStringLiteral("アドレス帳"), QStringLiteral("個人情報"),
                                        QStringLiteral("仕事情報")}
                         << 0;
    QTest::newRow("add below") << "N1"
                               << QStringList{QStringLiteral("アドレス帳"), QStringLiteral("個人情報"),
                                              QStringLiteral("仕事情報")}
                               << 1;
    QTest::newRow("rename") << "R1"
                            << QStringList{QString(), QStringLiteral("アドレス帳"),
                                           QStringLiteral("個人情報")}
                            << 0;
}

void TestMemo::emptyName()
{
    QFETCH(QString, command);
    QFETCH(QStringList, topLevel);
    QFETCH(int, children);
    // Held as a pointer because after R1 it can no longer be found by name.
    QTreeWidgetItem *work = note(QStringLiteral("仕事情報"));
    click(work);
    // An optional holding an empty string, not std::nullopt, so the dialog counts as accepted.
    m_answers = {QString()};
    if (command == "C1")
        m_form->C1Click();
    else if (command == "N1")
        m_form->N1Click();
    else
        m_form->R1Click();
    QCOMPARE(topLevelNames(), topLevel);
    QCOMPARE(work->childCount(), children);
    if (children) QCOMPARE(work->child(0)->text(0), QString());
}

// Deleting a note removes its whole subtree, including the current note and the lines it held, and
// leaves no note current.
void TestMemo::deletingASubtree()
{
    click(note(QStringLiteral("アドレス帳")));
    type(0, 0, QStringLiteral("山田"));
    click(note(QStringLiteral("仕事情報")));
    // Consumed in order by the two N1Click calls below: 案件 first, then 顧客.
    m_answers = {QStringLiteral("案件"), QStringLiteral("顧客")};
    m_form->N1Click();
    m_form->N1Click(); // below 案件, which the first made current
    QTreeWidgetItem *customer = note(QStringLiteral("顧客"));
    QVERIFY(customer);
    QCOMPARE(customer->parent(), note(QStringLiteral("案件")));
    // This line goes into 顧客, the current note, and disappears with it.
    type(0, 0, QStringLiteral("担当"));
    // The delete command acts on the selected item, here the top of the subtree holding 案件 and 顧客.
    select(note(QStringLiteral("仕事情報")));
    m_form->D1Click();
    QCOMPARE(topLevelNames(), (QStringList{QStringLiteral("アドレス帳"), QStringLiteral("個人情報")}));
    QVERIFY(!note(QStringLiteral("案件")));
    QVERIFY(!note(QStringLiteral("顧客")));
    // The current note lay inside the deleted subtree, so CurrentNote becomes null and the grid is
    // emptied.
    QVERIFY(!m_form->CurrentNote);
    QVERIFY(m_form->GridLines().isEmpty());
    // With no note current, lines typed now belong nowhere; the next click shows its note.
    type(0, 0, QStringLiteral("宙"));
    click(note(QStringLiteral("アドレス帳")));
    QCOMPARE(m_form->CurrentNote, note(QStringLiteral("アドレス帳")));
    QCOMPARE(m_form->GridLines(), QStringList{QStringLiteral("山田=")});
    // Nothing selected: deleting does nothing.
    m_form->TreeView1->clearSelection();
    m_form->D1Click();
    QCOMPARE(m_form->TreeView1->topLevelItemCount(), 2);
}

// Notes live only in memory: a form rebuilt over the same settings file starts from the defaults,
// and the file holds the window geometry but no note name or line.
void TestMemo::nothingSurvivesARestart()
{
    click(note(QStringLiteral("アドレス帳")));
    type(0, 0, QStringLiteral("秘密の鍵"));
    type(0, 1, QStringLiteral("ひらけごま"));
    m_answers = {QStringLiteral("旅行メモ")};
    m_form->C1Click();
    // A size other than the default 450 × 350, so the WIDTH and HEIGHT checks prove that this size
    // was written and read back.
    m_form->resize(500, 400);
    const QRect outer = m_form->frameGeometry();
    m_form->close();
    QVERIFY(!m_form->isVisible());
    // The same m_ini is used because init has not run again.
    m_form = makeForm();
    QCOMPARE(topLevelNames(), (QStringList{QStringLiteral("アドレス帳"), QStringLiteral("個人情報"),
                                           QStringLiteral("仕事情報")}));
    click(note(QStringLiteral("アドレス帳")));
    QVERIFY(m_form->GridLines().isEmpty());
    // Only the window's place and size went to the settings file.
    QFile file(m_ini);
    QVERIFY(file.open(QIODevice::ReadOnly));
    const QString saved = QString::fromLocal8Bit(file.readAll());
    QVERIFY(!saved.contains(QStringLiteral("旅行")));
    QVERIFY(!saved.contains(QStringLiteral("ひらけごま")));
    QVERIFY(saved.contains(QStringLiteral("[MEMFORM]")));
    // The outer bounds, frame included, come back as they were.
    QVERIFY(saved.contains(QStringLiteral("WIDTH=%1").arg(outer.width())));
    QVERIFY(saved.contains(QStringLiteral("HEIGHT=%1").arg(outer.height())));
    QCOMPARE(m_form->frameGeometry().size(), outer.size());
}

// One character repeated 40 times is wide enough to overflow the value column. A hint is expected
// only for the value column and only when its text does not fit.
void TestMemo::valueHint_data()
{
    QTest::addColumn<int>("column");
    QTest::addColumn<QString>("text");
    QTest::addColumn<bool>("shown");
    const QString wide(40, QChar(0x3042));
    QTest::newRow("wide value") << 1 << wide << true;
    QTest::newRow("short value") << 1 << QStringLiteral("a") << false;
    QTest::newRow("wide key") << 0 << wide << false;
}

void TestMemo::valueHint()
{
    QFETCH(int, column);
    QFETCH(QString, text);
    QFETCH(bool, shown);
    click(note(QStringLiteral("アドレス帳")));
    type(0, column, text);
    QTableWidget *grid = m_form->ValueListEditor1;
    const int textWidth = QFontMetrics(grid->font()).horizontalAdvance(text);
    // The hint rule assumed here: the value column is narrower than the text's advance plus 10
    // pixels. For example, a 160-pixel column with text 600 pixels wide gives 160 < 610, so a hint
    // is expected.
    if (column == 1) QCOMPARE(grid->columnWidth(1) < textWidth + 10, shown); // the premise
    const QPoint at = grid->visualRect(grid->model()->index(0, column)).center();
    QTest::mouseMove(grid->viewport(), at);
    // The handler is also called directly with the same point that the synthetic move used.
    m_form->ValueListEditor1MouseMove(at);
    QCOMPARE(m_form->HintShown, shown);
    // When shown, the hint is the cell's full text set as the viewport's tool tip; otherwise the
    // tool tip is empty.
    QCOMPARE(grid->viewport()->toolTip(), shown ? text : QString());
}

// MemoryFormPlace puts a 450 × 350 window against the screen's right edge, clear of the taskbar.
// Bottom bar: y = 1040 − 350 = 690, x = 1920 − 450 = 1470. Top bar: y = 40, just under it. Left
// bar and no bar: y = 1080 − 350 = 730 and x = 1470. The "none" row is a bar of zero height at the
// bottom edge.
void TestMemo::placement_data()
{
    // Rectangles built from two corner points, so right() and bottom() return exactly the second
    // point's coordinates and not width − 1.
    QTest::addColumn<QRect>("taskbar"); // left, top, right, bottom
    QTest::addColumn<QPoint>("expected");
    // Screen 1920 × 1080, window 450 × 350.
    QTest::newRow("bottom") << QRect(QPoint(0, 1040), QPoint(1920, 1080)) << QPoint(1470, 690);
    QTest::newRow("top") << QRect(QPoint(0, 0), QPoint(1920, 40)) << QPoint(1470, 40);
    QTest::newRow("right") << QRect(QPoint(1880, 0), QPoint(1920, 1080)) << QPoint(1440, 730);
    QTest::newRow("left") << QRect(QPoint(0, 0), QPoint(40, 1080)) << QPoint(1470, 730);
    QTest::newRow("none") << QRect(QPoint(0, 1080), QPoint(1920, 1080)) << QPoint(1470, 730);
}

void TestMemo::placement()
{
    QFETCH(QRect, taskbar);
    QFETCH(QPoint, expected);
    // The same left, top, right, bottom order as the TTaskbarRect returned in makeForm.
    const TTaskbarRect t{taskbar.left(), taskbar.top(), taskbar.right(), taskbar.bottom()};
    QCOMPARE(MemoryFormPlace(t, QSize(1920, 1080), QSize(450, 350)), expected);
}

// A stored size that does not fit the screen is not used: the form opens at its default 450 × 350,
// placed as for the bottom taskbar, and the stored TOP and LEFT do not count either.
void TestMemo::sizeOutOfBoundsOnShow()
{
    // The init form is dropped first, so nothing it does on destruction can overwrite the file
    // written next.
    m_form.reset();
    QFile f(m_ini);
    QVERIFY(f.open(QIODevice::WriteOnly));
    f.write("[MEMFORM]\r\nTOP=5\r\nLEFT=7\r\nHEIGHT=99\r\nWIDTH=1921\r\n");
    f.close();
    m_form = makeForm();
    // The outer bounds: above the taskbar at the screen's right edge.
    QCOMPARE(m_form->frameGeometry(), QRect(1470, 690, 450, 350));
    m_form->close();
    m_form = makeForm(); // 350 and 450 are kept as they are
    QCOMPARE(m_form->frameGeometry(), QRect(1470, 690, 450, 350));
}

// The tray menu's notes action stays hidden; the form is built on first use and reused once
// closed, so its notes survive a close and reopen.
void TestMemo::openedFromTheTrayMenu()
{
    FakePlatform fake;
    QFile f(m_dir->filePath(QStringLiteral("agent.ini")));
    QVERIFY(f.open(QIODevice::WriteOnly));
    f.write("[SETTING]\r\nURL=http://127.0.0.1:9/zelvo\r\nUSR=taro\r\nAUTOLOGIN=0\r\n");
    f.close();
    TMainForm form(fake.platform(), f.fileName());
    QVERIFY(!form.P1->isVisible());
    QCOMPARE(form.P1->text(), QStringLiteral("覚書(&P)"));
    // No form exists until the action is first used.
    QVERIFY(!form.MemoryForm);
    form.P1->trigger();
    QVERIFY(form.MemoryForm);
    QVERIFY(form.MemoryForm->isVisible());
    TMemoryForm *first = form.MemoryForm.get();
    first->close();
    // The second opening calls the handler directly; the pointer comparison below shows that no
    // new form was built.
    form.P1Click();
    QCOMPARE(form.MemoryForm.get(), first); // the same notes, shown again
    QVERIFY(first->isVisible());
}

QTEST_MAIN(TestMemo)
#include "tst_memo.moc"
