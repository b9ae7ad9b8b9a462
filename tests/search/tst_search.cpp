// The member search window against the reference portal on loopback, its query history
// and the history file.
#include "../support/FileKit.h"
#include "Fakes.h"
#include "Palettes.h"
#include "PortalSim.h"

#include "agent/TMainForm.h"
#include "config/Cipher.h"
#include "config/CipherKey.h"
#include "search/ComboBoxIEStyle.h"
#include "search/SearchHistory.h"
#include "search/SearchUnit1.h"
#include "ui/StringGridEx.h"

#include <QAccessible>
#include <QAction>
#include <QClipboard>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QGuiApplication>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QLocale>
#include <QMenu>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTest>
#include <QToolTip>

#include <algorithm>
#include <csignal>
#include <sys/resource.h>
#include <sys/stat.h>

namespace {

const QString kAsk = QStringLiteral("検索条件を指定してください");

// Builds one portal user record in the shape PortalSim seeds. The login name comes from the id, so
// 101 gives "u101". Every record starts as present; a caller that wants an absent member overrides
// the field, as init does for 104.
QJsonObject member(int id, const QString &kana, const QString &kanji, const QString &group,
                   const QString &tel, const QString &mail)
{
    return QJsonObject{{"id", id},         {"name", QStringLiteral("u%1").arg(id)},
                       {"kana", kana},     {"kanji", kanji},
                       {"group", group},   {"tel", tel},
                       {"mailAddr", mail}, {"present", true}};
}

// QTest's own typing knows Latin-1 only; kana arrive as key events carrying their text.
void typeText(QWidget *w, const QString &text)
{
    // Each character becomes a press and a release carrying the character as event text. An ASCII
    // character also gets its upper-case key code, so 'x' sends Qt::Key_X with text "x". Anything
    // else, such as 'ｻ', sends Qt::Key_unknown, and only the text carries it.
    for (QChar c : text) {
        const Qt::Key key = c.unicode() < 0x80 ? Qt::Key(c.toUpper().unicode()) : Qt::Key_unknown;
        QTest::sendKeyEvent(QTest::Press, w, key, QString(c), Qt::NoModifier);
        QTest::sendKeyEvent(QTest::Release, w, key, QString(c), Qt::NoModifier);
    }
}




// Reads one column from row 1 down, leaving out header row 0. A grid of 4 rows gives 3 strings,
// and the header-plus-one-empty-row grid gives one empty string.
QStringList column(const TStringGridEx &grid, int col)
{
    QStringList out;
    for (int r = 1; r < grid.rowCount(); ++r)
        out << grid.cell(col, r);
    return out;
}

} // namespace

// Each private slot is one QtTest case. init reseeds the portal and makes a fresh temporary folder
// before every case, and cleanup destroys the main form after it, so no window, INI or history
// file carries over between cases.
class TestSearch : public QObject {
    Q_OBJECT
private slots:
    void initTestCase();
    void init();
    void cleanup();

    void opensOnlyWhenLoggedInAndReachable_data();
    void opensOnlyWhenLoggedInAndReachable();
    void windowLayout();
    void emptyQuery_data();
    void emptyQuery();
    void oneKatakanaOffersItsEntries();
    void enterSearchesTypedTextUnchanged();
    void enterOnTheFocusedBoxSearches();
    void caseTwinsKeepTheFirst();
    void fewerResultsLeaveNoStaleRows();
    void emptyResult();
    void serviceErrorKeepsTableAndStatus();
    void sortOnHeaderRelease_data();
    void sortOnHeaderRelease();
    void rightClickCopy_data();
    void rightClickCopy();
    void mail_data();
    void mail();
    void hoverHints();
    void storedSize_data();
    void storedSize();
    void placement_data();
    void placement();

    void historyOrder();
    void historyFileBytes();
    void historyFileRoundTrip();
    void historyFileMissing();
    void historyFileUnwritable();
    void historyFileLongIsKeptWhole();
    void historyBytesCp932CannotDecodeKept();
    void historyFullDiskKeepsOldFile();
    void historyUnreadFileIsNotReplaced();
    void hintIsPlainText();
    void telephoneColumnFits();
    void darkPaletteStripes();
    void accessibleNames();
    void tabLeavesTheTable();

private:
    // Builds a main form from a freshly written INI. A null url means the simulator's own base
    // URL, while an empty but non-null string is written as an empty URL; the "no base URL" row
    // depends on that difference. searchSection is appended as raw INI text.
    void makeForm(const QString &searchSection = QString(), bool loggedIn = true, const QString &url = {});
    // Opens the search window through the main form's action and returns it, or nullptr when no
    // window was made or it never became exposed. Portal calls are cleared last, so soapCalls sees
    // only what the test itself does afterwards.
    TSearchForm *open();
    // Sets the box text and clicks the search button directly, bypassing typing and the suggestion
    // list.
    void search(const QString &query);
    // Returns every request the simulator recorded since its last clear, each as a JSON object
    // with the operation name and its params.
    QList<QJsonObject> soapCalls();
    // The INI and the history file share the per-test temporary folder, so each case starts
    // without either unless it writes one.
    QString iniPath() const { return m_dir->filePath(QStringLiteral("ZelvoPop.ini")); }
    QString hisPath() const { return m_dir->filePath(QStringLiteral("ZelvoPop.his")); }

    // Started once in initTestCase and reset before each case; the other members are rebuilt per
    // case.
    std::unique_ptr<PortalSim> m_portal;
    std::unique_ptr<QTemporaryDir> m_dir;
    std::unique_ptr<FakePlatform> m_fake;
    std::unique_ptr<TMainForm> m_form;
    // URLs the search window asked to open; open() routes OpenUrl here so nothing is launched.
    QList<QUrl> m_opened;
};

void TestSearch::initTestCase()
{
    // Set once for the whole run, before any form is built or any password is encrypted in
    // makeForm.
    CipherKeyText = QStringLiteral("TESTPCzvPop6");
    // The history sorts in the user's locale; the agent's users are Japanese.
    QLocale::setDefault(QLocale(QLocale::Japanese, QLocale::Japan));
    // A single simulator serves all cases; init resets it rather than starting another.
    m_portal = std::make_unique<PortalSim>();
    QVERIFY2(m_portal->start(), qPrintable(m_portal->errorString()));
}

void TestSearch::init()
{
    // Clears users and recorded calls left by the previous case.
    QVERIFY(m_portal->reset());
    // User 7 is the logged-in account; makeForm sets UniqID 7 to match it.
    QJsonArray users{QJsonObject{{"id", 7}, {"name", "taro"}, {"password", "pw"}, {"loggedIn", true}}};
    // Portal order differs from both the kana and the displayed order.
    users << member(101, "ｻﾄｳ ﾊﾅｺ", "Alpha", "admin", "03-3", "hanako@example.jp")
          << member(102, "ｱｵｷ ｼﾞﾛｳ", "Zeta", "Sales", "03-1", "")
          << member(103, "ｲﾉｳｴ ｻﾄﾙ", "Beta", "Admin", "03-2", "  inoue@example.jp  ");
    // Ten users whose kana all begin "ﾃｽﾄ", so a query of "ﾃｽﾄ" yields 10 hits, numbered 200 to
    // 209.
    for (int i = 0; i < 10; ++i)
        users << member(200 + i, QStringLiteral("ﾃｽﾄ %1").arg(i), QStringLiteral("T%1").arg(i), "QA",
                        QStringLiteral("04-%1").arg(i), QStringLiteral("t%1@example.jp").arg(i));
    QVERIFY(m_portal->seed(QJsonObject{{"users", users}}));
    // The absent member is seeded in a second call, after the others, and the tests expect it last
    // in the portal's order. Its long comment is the text that later overflows the destination
    // column.
    QJsonObject away = member(104, "ﾙｽ ｻﾌﾞﾛｳ", "Away", "Sales", "03-9", "rusu@example.jp");
    away["present"] = false;
    away["comment"] = QStringLiteral("出張 (大阪の支社で終日の打ち合わせと工場の見学)");
    away["comeBack"] = QStringLiteral("明日 10:00");
    QVERIFY(m_portal->seed(QJsonObject{{"users", QJsonArray{away}}}));
    // A new QTemporaryDir per case gives each case an empty folder.
    m_dir = std::make_unique<QTemporaryDir>();
    m_fake = std::make_unique<FakePlatform>();
    m_opened.clear();
    // A known clipboard text lets rightClickCopy see whether a copy overwrote it, even with an
    // empty string.
    QGuiApplication::clipboard()->setText(QStringLiteral("before"));
}

void TestSearch::cleanup()
{
    // Destroying the main form after each case means the next makeForm starts from nothing.
    m_form.reset();
}

void TestSearch::makeForm(const QString &searchSection, bool loggedIn, const QString &url)
{
    QFile f(iniPath());
    QVERIFY(f.open(QIODevice::WriteOnly));
    f.write(
        QStringLiteral("[SETTING]\r\nURL=%1\r\nUSR=taro\r\nPWD=%2\r\n%3")
            .arg(url.isNull() ? m_portal->baseUrl() : url, EncryptText(QStringLiteral("pw")), searchSection)
            .toUtf8());
    f.close();
    m_form = std::make_unique<TMainForm>(m_fake->platform(), iniPath());
    if (loggedIn) m_form->UserInfo.UniqID = 7;
    m_fake->boxes.calls.clear();
    m_fake->tray.balloons.clear();
}

TSearchForm *TestSearch::open()
{
    m_form->R1->trigger();
    TSearchForm *s = m_form->SearchForm;
    if (s) {
        s->OpenUrl = [this](const QUrl &url) { m_opened << url; };
        if (!QTest::qWaitForWindowExposed(s)) return nullptr;
    }
    m_portal->clearCalls();
    return s;
}

void TestSearch::search(const QString &query)
{
    m_form->SearchForm->ComboBoxIEStyle1->setEditText(query);
    m_form->SearchForm->BitBtn1->click();
}

QList<QJsonObject> TestSearch::soapCalls()
{
    QList<QJsonObject> out;
    for (const QJsonValue &v : m_portal->calls())
        out << v.toObject();
    return out;
}

void TestSearch::opensOnlyWhenLoggedInAndReachable_data()
{
    // Each row sets whether UniqID is set, which URL the INI holds, and whether a search window is
    // expected.
    QTest::addColumn<bool>("loggedIn");
    QTest::addColumn<QString>("url");
    QTest::addColumn<bool>("opens");
    QTest::newRow("logged in") << true << QString() << true;
    QTest::newRow("not logged in") << false << QString() << false;
    QTest::newRow("no base URL") << true << QStringLiteral("") << false;
}

// Opening the window is refused unless the user is logged in and a URL is configured, and each
// refusal is reported differently.
void TestSearch::opensOnlyWhenLoggedInAndReachable()
{
    QFETCH(bool, loggedIn);
    QFETCH(QString, url);
    QFETCH(bool, opens);
    makeForm(QString(), loggedIn, url);
    QCOMPARE(m_form->R1->text(), QStringLiteral("ユーザ検索(&U)"));
    m_form->R1->trigger();
    // SearchForm is a guarded pointer that stays null when the action refuses to open.
    QCOMPARE(!m_form->SearchForm.isNull(), opens);
    if (opens) {
        QVERIFY(m_form->SearchForm->isVisible());
        // Closing hides; the next use shows the same window.
        TSearchForm *first = m_form->SearchForm;
        first->close();
        QVERIFY(!first->isVisible());
        m_form->R1->trigger();
        QCOMPARE(m_form->SearchForm.data(), first);
        QVERIFY(first->isVisible());
    } else if (!loggedIn) {
        QCOMPARE(m_fake->tray.balloons.size(), 1);
        QVERIFY(m_fake->tray.balloons[0].text.startsWith(QStringLiteral("ログインされていません")));
    } else {
        QCOMPARE(m_fake->boxes.calls.size(), 1);
    }
}

// Checks the window's fixed look: title, always-on-top flag, captions, column widths and focus.
void TestSearch::windowLayout()
{
    makeForm();
    TSearchForm *s = open();
    QVERIFY(s);
    QCOMPARE(s->windowTitle(), QStringLiteral("メンバー検索"));
    QVERIFY(s->windowFlags() & Qt::WindowStaysOnTopHint);
    QCOMPARE(s->StatusText(), kAsk);
    QCOMPARE(s->BitBtn1->text(), QStringLiteral("検索"));
    QCOMPARE(s->M1->text(), QStringLiteral("メールを送る(&M)"));
    QCOMPARE(s->C1->text(), QStringLiteral("コピー(&C)"));
    TStringGridEx &g = *s->Grid1;
    QCOMPARE(g.colCount(), 8);
    // Before any search the grid holds the header and one empty row.
    QCOMPARE(g.rowCount(), 2);
    const QStringList captions{"No", "氏名", "所属", "電話", "メール", "行き先", "戻り時間", "カナ氏名"};
    // The last column has width 0. It still holds each row's kana, which name sorting and the name
    // hint use.
    const QList<int> widths{40, 80, 95, 85, 131, 128, 64, 0};
    for (int c = 0; c < 8; ++c) {
        QCOMPARE(g.cell(c, 0), captions[c]);
        // The telephone column grows with the font (telephoneColumnFits).
        if (c == 3)
            QVERIFY(g.colWidth(c) >= widths[c]);
        else
            QCOMPARE(g.colWidth(c), widths[c]);
    }
    QCOMPARE(g.colAlignment(0), Qt::AlignHCenter);
    QCOMPARE(g.headerAlignment(), Qt::AlignHCenter);
    QVERIFY(g.colWordWrap(5));
    QCOMPARE(g.stripeColor(), QColor(192, 220, 192));
    QCOMPARE(g.selectionBehavior(), QAbstractItemView::SelectRows);
    // The suggestion list shows at most 8 entries at once.
    QCOMPARE(s->ComboBoxIEStyle1->DropDownCount(), 8);
    // The box is the focus widget; its text field proxies the focus to it.
    QCOMPARE(s->focusWidget(), s->ComboBoxIEStyle1);
    QVERIFY(s->ComboBoxIEStyle1->lineEdit()->hasFocus());
}

void TestSearch::emptyQuery_data()
{
    QTest::addColumn<QString>("query");
    QTest::newRow("empty") << QString("");
    QTest::newRow("blanks") << QString("   ");
    QTest::newRow("tab") << QString("\t");
}

// A blank query, whether empty, spaces or a tab, sends nothing to the portal, but it still enters
// the history as typed.
void TestSearch::emptyQuery()
{
    QFETCH(QString, query);
    makeForm();
    TSearchForm *s = open();
    QVERIFY(s);
    // A first search with 3 hits gives the blank query a filled table to leave alone.
    search("*ｻ*");
    QCOMPARE(s->StatusText(), QStringLiteral("   3人 見つかりました"));
    m_portal->clearCalls();
    search(query);
    QCOMPARE(s->StatusText(), kAsk);
    QCOMPARE(soapCalls().size(), 0);
    // The table keeps the previous hits.
    QCOMPARE(s->Grid1->rowCount(), 4);
    QVERIFY(s->ComboBoxIEStyle1->DropDownListCandidates.contains(query));
    // Stored as typed, never offered: a suggestion needs a typed character.
    QLineEdit *edit = s->ComboBoxIEStyle1->lineEdit();
    // Typing a space and deleting it leaves the field empty. Nothing is offered then, although the
    // history holds the blank entry.
    edit->clear();
    QTest::keyClick(edit, Qt::Key_Space);
    QTest::keyClick(edit, Qt::Key_Backspace);
    QCOMPARE(edit->text(), QString());
    QCOMPARE(s->ComboBoxIEStyle1->Items(), QStringList());
    QVERIFY(!s->ComboBoxIEStyle1->DroppedDown());
}

// Suggestions are history entries that begin with what the field holds, listed in the history's
// own order.
void TestSearch::oneKatakanaOffersItsEntries()
{
    makeForm();
    TSearchForm *s = open();
    QVERIFY(s);
    TComboBoxIEStyle &box = *s->ComboBoxIEStyle1;
    // Starts from an empty history so only the entries added below can be offered.
    box.DropDownListCandidates = {};
    for (const char *e : {"ｼｻ", "ｻﾄｳ", "abc", "ｻ", "", "ｽｽﾞｷ", "ｻｲ", "*ｻ*"})
        HistoryAdd(box.DropDownListCandidates, QString::fromUtf8(e));
    QLineEdit *edit = box.lineEdit();
    edit->clear();
    typeText(edit, QStringLiteral("ｻ"));
    QCOMPARE(edit->text(), QStringLiteral("ｻ"));
    // Only entries beginning with 'ｻ' qualify. "ｼｻ" and "*ｻ*" contain it elsewhere and are left
    // out.
    QCOMPARE(box.Items(), (QStringList{"ｻ", "ｻｲ", "ｻﾄｳ"}));
    QVERIFY(box.DroppedDown());
    // ASCII letters match in either case; a character with no entry closes the list.
    edit->clear();
    typeText(edit, QStringLiteral("AB"));
    // "AB" matches "abc" because ASCII letters match without regard to case.
    QCOMPARE(box.Items(), QStringList{"abc"});
    // The field now holds "ABx", which no entry begins with, so the list empties and closes.
    typeText(edit, QStringLiteral("x"));
    QCOMPARE(box.Items(), QStringList());
    QVERIFY(!box.DroppedDown());
    // Escape is swallowed: the text stays.
    QTest::keyClick(edit, Qt::Key_Escape);
    QCOMPARE(edit->text(), QStringLiteral("ABx"));
}

// Return sends the field's text exactly as typed, wildcards included, as the UserList QueryStr.
void TestSearch::enterSearchesTypedTextUnchanged()
{
    makeForm();
    TSearchForm *s = open();
    QVERIFY(s);
    QLineEdit *edit = s->ComboBoxIEStyle1->lineEdit();
    typeText(edit, QStringLiteral("*ｻ*"));
    QTest::keyClick(edit, Qt::Key_Return);
    // Exactly one request, so the key press did not also search twice.
    const QList<QJsonObject> calls = soapCalls();
    QCOMPARE(calls.size(), 1);
    QCOMPARE(calls[0]["operation"].toString(), QStringLiteral("UserList"));
    QCOMPARE(calls[0]["params"].toObject()["QueryStr"].toString(), QStringLiteral("*ｻ*"));
    // ｻﾄｳ ﾊﾅｺ, ｲﾉｳｴ ｻﾄﾙ and ﾙｽ ｻﾌﾞﾛｳ, in the portal's order.
    QCOMPARE(s->StatusText(), QStringLiteral("   3人 見つかりました"));
    QCOMPARE(column(*s->Grid1, 1), (QStringList{"Alpha", "Beta", "Away"}));
    // The query just searched becomes the only history entry.
    QCOMPARE(s->ComboBoxIEStyle1->DropDownListCandidates, QStringList{"*ｻ*"});
    // The cursor stays at the end of the 3 typed characters.
    QCOMPARE(edit->cursorPosition(), 3);
    QVERIFY(!s->ComboBoxIEStyle1->DroppedDown());
}

// A user's keys go to the focus widget, which is the box, not its field.
void TestSearch::enterOnTheFocusedBoxSearches()
{
    makeForm();
    TSearchForm *s = open();
    QVERIFY(s);
    // The keys go to the box, not to its line edit, the way a real user's keystrokes reach the
    // focus widget.
    typeText(s->ComboBoxIEStyle1, QStringLiteral("*ｻ*"));
    QTest::keyClick(s->ComboBoxIEStyle1, Qt::Key_Return);
    const QList<QJsonObject> calls = soapCalls();
    QCOMPARE(calls.size(), 1);
    QCOMPARE(calls[0]["params"].toObject()["QueryStr"].toString(), QStringLiteral("*ｻ*"));
    QCOMPARE(s->StatusText(), QStringLiteral("   3人 見つかりました"));
}

// Both spellings are searched, but the history keeps only the first of two entries that differ
// only in letter case.
void TestSearch::caseTwinsKeepTheFirst()
{
    makeForm();
    TSearchForm *s = open();
    QVERIFY(s);
    search("ﾃｽﾄ abc");
    search("ﾃｽﾄ ABC");
    QCOMPARE(soapCalls().size(), 2);
    QCOMPARE(s->ComboBoxIEStyle1->DropDownListCandidates, QStringList{"ﾃｽﾄ abc"});
}

// A search with fewer hits must shrink the grid rather than leave rows from the larger result
// behind.
void TestSearch::fewerResultsLeaveNoStaleRows()
{
    makeForm();
    TSearchForm *s = open();
    QVERIFY(s);
    search("ﾃｽﾄ");
    // 11 rows: the header plus 10 hits.
    QCOMPARE(s->Grid1->rowCount(), 11);
    // The count is padded to width 4, so 10 shows as "  10" and 3 as "   3".
    QCOMPARE(s->StatusText(), QStringLiteral("  10人 見つかりました"));
    // The No column counts from 1, so the tenth data row reads "10".
    QCOMPARE(s->Grid1->cell(0, 10), QStringLiteral("10"));
    search("*ｻ*");
    QCOMPARE(s->Grid1->rowCount(), 4);
    // Numbering restarts at 1 for the new result.
    QCOMPARE(column(*s->Grid1, 0), (QStringList{"1", "2", "3"}));
    QCOMPARE(column(*s->Grid1, 1), (QStringList{"Alpha", "Beta", "Away"}));
    QCOMPARE(column(*s->Grid1, 7), (QStringList{"ｻﾄｳ ﾊﾅｺ", "ｲﾉｳｴ ｻﾄﾙ", "ﾙｽ ｻﾌﾞﾛｳ"}));
    QCOMPARE(s->StatusText(), QStringLiteral("   3人 見つかりました"));
}

// Zero hits return the grid to the header plus one blank row and show the no-hit text.
void TestSearch::emptyResult()
{
    makeForm();
    TSearchForm *s = open();
    QVERIFY(s);
    search("ﾃｽﾄ");
    search("ﾝﾝﾝ");
    QCOMPARE(s->StatusText(), QStringLiteral("見つかりません"));
    QCOMPARE(s->Grid1->rowCount(), 2);
    QCOMPARE(column(*s->Grid1, 0) + column(*s->Grid1, 7), (QStringList{"", ""}));
    for (int c = 0; c < 8; ++c)
        QCOMPARE(s->Grid1->cell(c, 1), QString());
    // The header row survives the clearing.
    QCOMPARE(s->Grid1->cell(1, 0), QStringLiteral("氏名"));
}

// A failing request shows an error box and leaves the previous result and status in place.
void TestSearch::serviceErrorKeepsTableAndStatus()
{
    makeForm();
    TSearchForm *s = open();
    QVERIFY(s);
    search("*ｻ*");
    // The simulator answers only the next request with a fault carrying this message.
    QVERIFY(m_portal->misbehave("fault", 1, QJsonObject{{"message", "directory offline"}}));
    search("ﾃｽﾄ");
    QCOMPARE(m_fake->boxes.calls.size(), 1);
    const BoxCall box = m_fake->boxes.calls[0];
    QCOMPARE(box.caption, kAppTitle);
    QCOMPARE(box.icon, MbIcon::Error);
    // The portal's own message appears in the box text.
    QVERIFY2(box.text.contains(QStringLiteral("directory offline")), qPrintable(box.text));
    QCOMPARE(s->StatusText(), QStringLiteral("   3人 見つかりました"));
    QCOMPARE(column(*s->Grid1, 1), (QStringList{"Alpha", "Beta", "Away"}));
    // The failed query still enters the history.
    QVERIFY(s->ComboBoxIEStyle1->DropDownListCandidates.contains(QStringLiteral("ﾃｽﾄ")));
}

void TestSearch::sortOnHeaderRelease_data()
{
    QTest::addColumn<int>("col");
    QTest::addColumn<bool>("onHeader");
    QTest::addColumn<QStringList>("names");
    // The portal returns the "*ｳ*" hits in this order; the No column and body clicks must leave it
    // unchanged.
    const QStringList portalOrder{"Alpha", "Zeta", "Beta", "Away"};
    // Kana: ｱｵｷ, ｲﾉｳｴ, ｻﾄｳ, ﾙｽ.
    QTest::newRow("氏名 by kana") << 1 << true << QStringList{"Zeta", "Beta", "Alpha", "Away"};
    // admin and Admin tie without regard to case; the names decide.
    QTest::newRow("所属, ties by the next columns")
        << 2 << true << QStringList{"Alpha", "Beta", "Away", "Zeta"};
    // By number: 03-1 Zeta, 03-2 Beta, 03-3 Alpha, 03-9 Away.
    QTest::newRow("電話") << 3 << true << QStringList{"Zeta", "Beta", "Alpha", "Away"};
    QTest::newRow("No does nothing") << 0 << true << portalOrder;
    QTest::newRow("body does nothing") << 1 << false << portalOrder;
}

// Releasing the mouse on a header section sorts the rows ascending by that column.
void TestSearch::sortOnHeaderRelease()
{
    QFETCH(int, col);
    QFETCH(bool, onHeader);
    QFETCH(QStringList, names);
    makeForm();
    TSearchForm *s = open();
    QVERIFY(s);
    // "*ｳ*" matches four members, so the sort has something to reorder.
    search("*ｳ*");
    TStringGridEx &g = *s->Grid1;
    QCOMPARE(column(g, 1), (QStringList{"Alpha", "Zeta", "Beta", "Away"}));
    QHeaderView *h = g.horizontalHeader();
    // Clicking the same header twice must not reverse the order.
    for (int i = 0; i < 2; ++i) { // ascending only: a second release gives the same order
        if (onHeader) {
            // Aims at the middle of the column's header section, in header viewport coordinates.
            const QPoint p(h->sectionViewportPosition(col) + h->sectionSize(col) / 2, h->height() / 2);
            QTest::mouseClick(h->viewport(), Qt::LeftButton, {}, p);
        } else {
            // The same column's first data cell, to show a body click does not sort.
            QTest::mouseClick(g.viewport(), Qt::LeftButton, {},
                              g.visualRect(g.model()->index(0, col)).center());
        }
        QCOMPARE(column(g, 1), names);
        // After a sort the No column is renumbered 1 to 4 down the new order.
        QCOMPARE(column(g, 0), (QStringList{"1", "2", "3", "4"}));
    }
    // Each row moved whole.
    const int zeta = int(names.indexOf("Zeta")) + 1;
    // The hidden kana and the telephone moved with Zeta's name, so whole rows moved.
    QCOMPARE(g.cell(7, zeta), QStringLiteral("ｱｵｷ ｼﾞﾛｳ"));
    QCOMPARE(g.cell(3, zeta), QStringLiteral("03-1"));
}

void TestSearch::rightClickCopy_data()
{
    QTest::addColumn<int>("col");
    QTest::addColumn<int>("row");
    QTest::addColumn<QString>("clip");
    // The header row and the No column copy an empty string.
    QTest::newRow("header") << 2 << 0 << QString("");
    QTest::newRow("No column") << 0 << 2 << QString("");
    // Row 2 in portal order is Zeta, whose telephone is "03-1".
    QTest::newRow("telephone") << 3 << 2 << QString("03-1");
    // Row 3 is Beta, whose address is seeded with surrounding blanks. The copy drops them.
    QTest::newRow("mail, trimmed") << 4 << 3 << QString("inoue@example.jp");
}

// A right press records the cell under it, opens the menu and leaves the current row alone; Copy
// then copies that recorded cell.
void TestSearch::rightClickCopy()
{
    QFETCH(int, col);
    QFETCH(int, row);
    QFETCH(QString, clip);
    makeForm();
    TSearchForm *s = open();
    QVERIFY(s);
    search("*ｳ*");
    TStringGridEx &g = *s->Grid1;
    // Row 1 is made current, so the press can be shown not to move it.
    g.setCurrentRow(1);
    const QRect cell = g.cellRect(col, row);
    // Header cells live in the header viewport, so the point is mapped from grid coordinates into
    // whichever widget receives the press.
    QWidget *target = row == 0 ? g.horizontalHeader()->viewport() : g.viewport();
    QTest::mousePress(target, Qt::RightButton, {}, target->mapFrom(&g, cell.center()));
    QCOMPARE(s->RightCol, col);
    QCOMPARE(s->RightRow, row);
    QCOMPARE(g.currentRow(), 1);
    QVERIFY(s->PopupMenu1->isVisible());
    // The menu is hidden and Copy triggered directly, doing what choosing the menu item does.
    s->PopupMenu1->hide();
    s->C1->trigger();
    QCOMPARE(QGuiApplication::clipboard()->text(), clip);
}

void TestSearch::mail_data()
{
    QTest::addColumn<int>("row");
    QTest::addColumn<QByteArray>("url");
    // The subject is the percent-encoded UTF-8 text the mail action adds.
    QTest::newRow("address") << 1 << QByteArray("mailto:hanako@example.jp?subject=%E9%80%A3%E7%B5%A1");
    QTest::newRow("blanks around") << 3 << QByteArray("mailto:inoue@example.jp?subject=%E9%80%A3%E7%B5%A1");
    // Zeta's row has no address, so nothing is opened; the header row never opens anything either.
    QTest::newRow("blank cell") << 2 << QByteArray();
    QTest::newRow("header") << 0 << QByteArray();
}

void TestSearch::mail()
{
    QFETCH(int, row);
    QFETCH(QByteArray, url);
    makeForm();
    TSearchForm *s = open();
    QVERIFY(s);
    search("*ｳ*");
    // The recorded column is the name column, not the mail column. The mail action still uses the
    // row's address.
    s->RightCol = 1;
    s->RightRow = row;
    s->M1->trigger();
    if (url.isEmpty()) {
        QCOMPARE(m_opened.size(), 0);
    } else {
        QCOMPARE(m_opened.size(), 1);
        QCOMPARE(m_opened[0].toEncoded(), url);
    }
}

void TestSearch::hoverHints()
{
    makeForm();
    TSearchForm *s = open();
    QVERIFY(s);
    search("*ｳ*");
    TStringGridEx &g = *s->Grid1;
    // Hint display is switched on before each move, so each check sees only what that move
    // decided.
    auto hover = [&](int col, int row) {
        g.setShowHint(true);
        s->Grid1MouseMove(Qt::NoButton, g.cellRect(col, row).center());
    };
    hover(1, 2);
    QVERIFY(g.showHint());
    // Over a name, the hint is the name, a newline and the hidden kana.
    QCOMPARE(g.hintText(), QStringLiteral("Zeta\nｱｵｷ ｼﾞﾛｳ"));
    hover(3, 2); // "03-1" fits its column
    QVERIFY(!g.showHint());
    // Row 4 is the absent member, whose comment is wider than the 128-pixel destination column.
    hover(5, 4); // the long destination does not
    QVERIFY(g.showHint());
    QCOMPARE(g.hintText(), QStringLiteral("出張 (大阪の支社で終日の打ち合わせと工場の見学)"));
    // The No column and the header row never get a hint.
    hover(0, 2);
    QVERIFY(!g.showHint());
    hover(2, 0);
    QVERIFY(!g.showHint());
}

void TestSearch::storedSize_data()
{
    // Each row gives a stored SEARCH section and the size the window must open at.
    QTest::addColumn<QString>("section");
    QTest::addColumn<QSize>("size");
    // With nothing stored, the default is 640 by 200.
    QTest::newRow("none") << QString() << QSize(640, 200);
    // A stored height of 50 is not used, so the height falls back to 200 while the width of 500 is
    // kept. A width of 99 likewise falls back to 640.
    QTest::newRow("height 50") << QString("[SEARCH]\r\nHEIGHT=50\r\nWIDTH=500\r\n") << QSize(500, 200);
    QTest::newRow("width 99") << QString("[SEARCH]\r\nHEIGHT=300\r\nWIDTH=99\r\n") << QSize(640, 300);
    // A height taller than the screen falls back to 200, while a width of 100 is accepted.
    QTest::newRow("taller than the screen")
        << QString("[SEARCH]\r\nHEIGHT=99999\r\nWIDTH=100\r\n") << QSize(100, 200);
}

// The window opens at the stored or default size, placed in the screen's bottom right corner.
// Closing writes its size and position back to the INI.
void TestSearch::storedSize()
{
    QFETCH(QString, section);
    QFETCH(QSize, size);
    makeForm(section);
    TSearchForm *s = open();
    QVERIFY(s);
    QCOMPARE(s->size(), size);
    // With no panel on the offscreen screen: the bottom right corner.
    const QRect screen = s->screen()->geometry();
    QCOMPARE(s->frameGeometry().bottomRight(), screen.bottomRight());
    // Closing is what saves the geometry.
    s->close();
    // Reads the INI as text, or an empty string if it cannot be opened, so the checks below fail
    // with the contents shown.
    const QString ini = QString::fromUtf8([&] {
        QFile f(iniPath());
        return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
    }());
    QVERIFY2(ini.contains(QStringLiteral("HEIGHT=%1").arg(size.height())), qPrintable(ini));
    QVERIFY2(ini.contains(QStringLiteral("WIDTH=%1").arg(size.width())), qPrintable(ini));
    QVERIFY2(ini.contains(QStringLiteral("TOP=%1").arg(s->y())), qPrintable(ini));
    QVERIFY2(ini.contains(QStringLiteral("LEFT=%1").arg(s->x())), qPrintable(ini));
}

void TestSearch::placement_data()
{
    QTest::addColumn<QRect>("screen");
    QTest::addColumn<QRect>("available");
    QTest::addColumn<QPoint>("topLeft");
    // Worked case: a bottom panel leaves 1920 by 1040, so the window's top left is 1920 - 640 =
    // 1280 and 1040 - 200 = 840.
    const QRect full(0, 0, 1920, 1080); // the window is 640 x 200
    QTest::newRow("bottom panel") << full << QRect(0, 0, 1920, 1040) << QPoint(1280, 840);
    // With a top panel the window sits at the top of the available area, at y 30.
    QTest::newRow("top panel") << full << QRect(0, 30, 1920, 1050) << QPoint(1280, 30);
    QTest::newRow("right panel") << full << QRect(0, 0, 1860, 1080) << QPoint(1230, 880);
    QTest::newRow("left panel") << full << QRect(60, 0, 1860, 1080) << QPoint(1280, 880);
    QTest::newRow("no panel") << full << full << QPoint(1280, 880);
    // On the second screen: 1920 + 1280 - 640 = 2560 and 984 - 200 = 784.
    QTest::newRow("second screen, bottom panel")
        << QRect(1920, 0, 1280, 1024) << QRect(1920, 0, 1280, 984) << QPoint(2560, 784);
}

// SearchWindowPlace is a pure function of screen, available area and size, so it is checked
// without opening a window.
void TestSearch::placement()
{
    QFETCH(QRect, screen);
    QFETCH(QRect, available);
    QFETCH(QPoint, topLeft);
    QCOMPARE(SearchWindowPlace(screen, available, QSize(640, 200)), topLeft);
}

// Adding keeps the history sorted, drops exact duplicates, and drops entries that differ from an
// earlier one only in letter case.
void TestSearch::historyOrder()
{
    QStringList list;
    for (const char *e : {"ｻﾄｳ", "B", "a", "ｱｵｷ", "A", "b", "ｻﾄｳ", "c"})
        HistoryAdd(list, QString::fromUtf8(e));
    // "B" is kept over the later "b" and "a" over the later "A". The repeated ASCII letters
    // compare without regard to case, and they sort before the kana.
    QCOMPARE(list, (QStringList{"a", "B", "c", "ｱｵｷ", "ｻﾄｳ"}));
    // A file in that order of lines reads in the same order as the entries added in turn.
    writeFile(hisPath(), "\xbb\xc4\xb3\r\nB\r\na\r\n\xb1\xb5\xb7\r\nA\r\nb\r\n\xbb\xc4\xb3\r\nc\r\n");
    QCOMPARE(LoadHistoryFile(hisPath()), list);
}

void TestSearch::historyFileBytes()
{
    makeForm();
    TSearchForm *s = open();
    QVERIFY(s);
    // An empty query is stored too and becomes the first line.
    search("佐藤");
    search("ｻｲ");
    search("");
    // Closing the window writes the history file.
    s->close();
    QFile f(hisPath());
    QVERIFY(f.open(QIODevice::ReadOnly));
    // Sorted: the empty entry, the half-width kana, then the kanji; CP932, CR LF.
    QCOMPARE(f.readAll(), QByteArray("\r\n\xbb\xb2\r\n\x8d\xb2\x93\xa1\r\n"));
    // The queries are the user's own business, whatever the umask says.
    QCOMPARE(modeOf(hisPath()), mode_t(0600));
}

// The file is read leniently on open and written back in canonical form on close.
void TestSearch::historyFileRoundTrip()
{
    {
        QFile f(hisPath());
        QVERIFY(f.open(QIODevice::WriteOnly));
        // Unsorted, a case twin, a bare LF and no break after the last line.
        f.write("\x8d\xb2\x93\xa1\r\nabc\nABC\r\n\xbb\xb2");
    }
    makeForm();
    TSearchForm *s = open();
    QVERIFY(s);
    // Sorted, with "ABC" dropped as the case twin of "abc".
    const QStringList loaded{"abc", "ｻｲ", "佐藤"};
    QCOMPARE(s->ComboBoxIEStyle1->DropDownListCandidates, loaded);
    s->close();
    // A new main form reads the file the first close wrote, so the second check sees what was
    // saved rather than the list in memory.
    m_form.reset();
    makeForm();
    s = open();
    QVERIFY(s);
    QCOMPARE(s->ComboBoxIEStyle1->DropDownListCandidates, loaded);
}

// A missing history file is not an error: there is no box and the list is empty. Closing then
// creates an empty file.
void TestSearch::historyFileMissing()
{
    makeForm();
    TSearchForm *s = open();
    QVERIFY(s);
    QCOMPARE(s->ComboBoxIEStyle1->DropDownListCandidates, QStringList());
    QCOMPARE(m_fake->boxes.calls.size(), 0);
    s->close();
    QFile f(hisPath());
    QVERIFY(f.open(QIODevice::ReadOnly));
    QCOMPARE(f.readAll(), QByteArray());
}

void TestSearch::historyFileUnwritable()
{
    makeForm();
    TSearchForm *s = open();
    QVERIFY(s);
    search("ｻｲ");
    // A folder where the file should be: no write can replace it.
    QVERIFY(QDir().mkdir(hisPath()));
    s->close();
    // One error box, captioned with the search window's title.
    QCOMPARE(m_fake->boxes.calls.size(), 1);
    QCOMPARE(m_fake->boxes.calls[0].caption, QStringLiteral("メンバー検索"));
    QCOMPARE(m_fake->boxes.calls[0].icon, MbIcon::Error);
    QVERIFY(m_fake->boxes.calls[0].text.startsWith(QStringLiteral("検索履歴を保存できませんでした")));
    // The failed save does not clear the list in memory.
    QCOMPARE(s->ComboBoxIEStyle1->DropDownListCandidates, QStringList{"ｻｲ"});
    // The next close writes the list kept in memory.
    QVERIFY(QDir().rmdir(hisPath()));
    // The action shows the same hidden window again, and this close writes successfully.
    m_form->R1->trigger();
    s->close();
    QFile f(hisPath());
    QVERIFY(f.open(QIODevice::ReadOnly));
    QCOMPARE(f.readAll(), QByteArray("\xbb\xb2\r\n"));
}

void TestSearch::historyFileLongIsKeptWhole()
{
    // 1,200,004 bytes, more than an earlier reader's 1 MiB: "ｻｲ" CR LF after 120000 lines of
    // 10 bytes, already in the history's order but for "ｻｲ", which sorts after them all.
    QByteArray lines;
    for (int i = 0; i < 120000; ++i)
        lines += QByteArray::number(i).rightJustified(7, '0').prepend('x') + "\r\n";
    // The kana line comes first in the file, but the loaded list sorts it after every "x" line.
    writeFile(hisPath(), "\xbb\xb2\r\n" + lines);
    const QStringList list = LoadHistoryFile(hisPath());
    // 120000 generated lines plus the kana entry.
    QCOMPARE(list.size(), 120001);
    QCOMPARE(list.first(), QStringLiteral("x0000000"));
    QCOMPARE(list.at(list.size() - 2), QStringLiteral("x0119999"));
    QCOMPARE(list.last(), QStringLiteral("ｻｲ"));
    // Opened and closed: every entry is written back.
    makeForm();
    TSearchForm *s = open();
    QVERIFY(s);
    s->close();
    const QByteArray saved = readAll(hisPath());
    // The kana entry's 2 bytes and its CR LF make up the 4 extra bytes.
    QCOMPARE(saved.size(), lines.size() + 4);
    // Saving writes the sorted list: the generated lines first, then the kana entry.
    QVERIFY(saved == lines + "\xbb\xb2\r\n");
}

void TestSearch::historyBytesCp932CannotDecodeKept()
{
    // A lead byte without a valid second byte, two bytes CP932 never uses, and the NEC form of
    // a character that converts back to its IBM form (ED 40 and FA 5C are both "纊").
    const QList<QByteArray> odd{"a\x85@b", "\xfd\xfe", "\xed\x40"};
    // Line endings are mixed on purpose. The odd entry's line ends in a bare LF.
    writeFile(hisPath(), "abc\r\n" + odd[0] + "\r\n" + odd[1] + "\n" + odd[2] + "\r\n");
    makeForm();
    TSearchForm *s = open();
    QVERIFY(s);
    // The invalid sequence shows as U+FFFD in the list.
    QVERIFY(s->ComboBoxIEStyle1->DropDownListCandidates.contains(QStringLiteral("a\uFFFD@b")));
    // The NEC-form bytes show as the character they decode to.
    QVERIFY(s->ComboBoxIEStyle1->DropDownListCandidates.contains(QStringLiteral("纊")));
    search(QStringLiteral("ｻｲ"));
    s->close();
    const QByteArray saved = readAll(hisPath());
    // Every saved line must end in CR LF, including the last.
    QVERIFY(saved.endsWith("\r\n"));
    QList<QByteArray> savedLines = saved.split('\n');
    savedLines.removeLast();
    for (QByteArray &line : savedLines) {
        QVERIFY(line.endsWith('\r'));
        line.chop(1);
    }
    // Both sides are sorted because only the set of lines is checked, not their order in the file.
    std::sort(savedLines.begin(), savedLines.end());
    QList<QByteArray> expected = odd + QList<QByteArray>{"abc", "\xbb\xb2"};
    std::sort(expected.begin(), expected.end());
    // The odd entries are written back as their original bytes, not re-encoded from the decoded
    // text.
    QCOMPARE(savedLines, expected);
    QCOMPARE(modeOf(hisPath()), mode_t(0600));
    // Read again, the same entries come back, and are written the same way again.
    m_form.reset();
    makeForm();
    s = open();
    QVERIFY(s);
    // Five entries: "abc", the three odd ones and the new search.
    QCOMPARE(s->ComboBoxIEStyle1->DropDownListCandidates.size(), 5);
    s->close();
    // A second load and save gives byte-identical output.
    QCOMPARE(readAll(hisPath()), saved);
}

void TestSearch::historyFullDiskKeepsOldFile()
{
    // An existing history the failed save must leave intact.
    writeFile(hisPath(), "\xbb\xb2\r\n");
    makeForm();
    TSearchForm *s = open();
    QVERIFY(s);
    search(QStringLiteral("ｻﾄｳ"));
    // No file of this process may grow: the disk is full from the first byte on.
    withFileSizeLimit(0, [&] { s->close(); });
    // The old content survives, so the failed write never truncated it.
    QCOMPARE(readAll(hisPath()), QByteArray("\xbb\xb2\r\n"));
    // Both files the close writes say so, each with its name and the reason.
    QStringList texts;
    for (const BoxCall &c : m_fake->boxes.calls)
        texts << c.text;
    // The INI comes first, then the history, each naming its path and the reason.
    QCOMPARE(texts, (QStringList{iniPath() + QStringLiteral(" に書き込めません\nファイルが大きすぎます."),
                                 QStringLiteral("検索履歴を保存できませんでした\n") + hisPath() +
                                     QStringLiteral("\nファイルが大きすぎます")}));
    QCOMPARE(m_fake->boxes.calls[1].icon, MbIcon::Error);
    // Kept in memory, written at the next close.
    m_form->R1->trigger();
    s->close();
    // The next close writes the old entry together with the search kept in memory.
    QCOMPARE(readAll(hisPath()), QByteArray("\xbb\xb2\r\n\xbb\xc4\xb3\r\n"));
}

void TestSearch::historyUnreadFileIsNotReplaced()
{
    // A folder where the file should be cannot be read as one.
    QVERIFY(QDir().mkdir(hisPath()));
    makeForm();
    TSearchForm *s = open();
    QVERIFY(s);
    search(QStringLiteral("ｻｲ"));
    s->close();
    // An unreadable file is never overwritten, because doing so would lose its entries. The box
    // gives that as the reason.
    QCOMPARE(m_fake->boxes.calls.size(), 1);
    QCOMPARE(m_fake->boxes.calls[0].text,
             QStringLiteral("検索履歴を保存できませんでした\n") + hisPath() +
                 QStringLiteral("\n履歴ファイルを読み込めないため、上書きしません"));
    // The folder is left where it was.
    QVERIFY(QFileInfo(hisPath()).isDir());
    // Readable at the next close: what it holds then joins the list, and nothing of either is lost.
    QVERIFY(QDir().rmdir(hisPath()));
    // A file with a different entry takes the folder's place before the next close.
    writeFile(hisPath(), "\xbb\xc4\xb3\r\n");
    m_form->R1->trigger();
    s->close();
    // The file's entry and the one kept in memory are merged into the saved file.
    QCOMPARE(readAll(hisPath()), QByteArray("\xbb\xb2\r\n\xbb\xc4\xb3\r\n"));
    // The entry read from the file also joins the list in memory.
    QCOMPARE(s->ComboBoxIEStyle1->DropDownListCandidates, (QStringList{"ｻｲ", "ｻﾄｳ"}));
}

// The grid's hint is shown as plain text, so markup and ampersands from member data appear
// literally.
void TestSearch::hintIsPlainText()
{
    TStringGridEx g;
    g.setColCount(2);
    g.setRowCount(2);
    g.resize(200, 100);
    g.show();
    QVERIFY(QTest::qWaitForWindowExposed(&g));
    g.setHintText(QStringLiteral("<b>R&D</b>\nｱｵｷ"));
    g.setShowHint(true);
    const QPoint at(5, 5);
    // A tooltip help event is sent straight to the viewport instead of waiting for a real hover
    // delay.
    QHelpEvent help(QEvent::ToolTip, at, g.viewport()->mapToGlobal(at));
    QCoreApplication::sendEvent(g.viewport(), &help);
    const QString shown = QToolTip::text();
    // The markup comes back escaped, so it is shown and not interpreted.
    QVERIFY2(shown.contains(QStringLiteral("&lt;b&gt;R&amp;D&lt;/b&gt;")), qPrintable(shown));
    QVERIFY2(!shown.contains(QStringLiteral("<b>")), qPrintable(shown));
    QToolTip::hideText();
}

void TestSearch::telephoneColumnFits()
{
    // A longer number than the seeded ones, to test the telephone column's width.
    QVERIFY(m_portal->seed(QJsonObject{
        {"users", QJsonArray{member(105, "ﾃﾞﾝﾜ ﾀﾛｳ", "Phone", "Sales", "090-1234-5678", "")}}}));
    makeForm();
    TSearchForm *s = open();
    QVERIFY(s);
    search("ﾃﾞﾝﾜ*");
    TStringGridEx &g = *s->Grid1;
    QCOMPARE(g.cell(3, 1), QStringLiteral("090-1234-5678"));
    // The width the text needs, plus a 10-pixel margin.
    const int needed = QFontMetrics(s->font()).horizontalAdvance(QStringLiteral("090-1234-5678")) + 10;
    QVERIFY2(g.colWidth(3) >= needed, qPrintable(QStringLiteral("%1 < %2").arg(g.colWidth(3)).arg(needed)));
    // The column must not be much wider either: at most the larger of 85 and needed + 16. If
    // needed is 100, the width must lie between 100 and 116.
    QVERIFY(g.colWidth(3) <= std::max(85, needed + 16));
    // Whole, so the hover rule has nothing to add.
    g.setShowHint(true);
    s->Grid1MouseMove(Qt::NoButton, g.cellRect(3, 1).center());
    // The number fits whole, so hovering over it shows no hint.
    QVERIFY(!g.showHint());
}

void TestSearch::darkPaletteStripes()
{
    // The dark palette applies for this case only and is restored when dark goes out of scope.
    const ScopedAppPalette dark(DarkPalette());
    makeForm();
    TSearchForm *s = open();
    QVERIFY(s);
    search("*ｻ*");
    TStringGridEx &g = *s->Grid1;
    QVERIFY(g.rowCount() >= 3);
    // The grid is rendered into an image so real painted colours can be checked.
    const QImage img = g.grab().toImage();
    // Samples 2 pixels in from a cell's top right corner, away from the text, to get the
    // background.
    const auto backAt = [&](int col, int row) {
        const QRect r = g.cellRect(col, row);
        return img.pixelColor(r.right() - 2, r.top() + 2);
    };
    const auto contrast = [&](int col, int row) {
        // TextContrast compares the cell's inner area with that background. 4.5 is the usual
        // minimum contrast ratio for body text.
        return TextContrast(img, g.cellRect(col, row).adjusted(2, 2, -2, -2), backAt(col, row));
    };
    // Row 2 is striped in the fixed money green; row 1 has the palette's dark base.
    QCOMPARE(backAt(2, 2), QColor(192, 220, 192));
    QVERIFY(contrast(2, 2) >= 4.5);
    QCOMPARE(backAt(2, 1), DarkPalette().color(QPalette::Base));
    QVERIFY(contrast(2, 1) >= 4.5);
    // The number column is painted as a fixed cell, in the palette's button colours.
    QCOMPARE(backAt(0, 2), DarkPalette().color(QPalette::Button));
    QVERIFY(contrast(0, 2) >= 4.5);
}

void TestSearch::accessibleNames()
{
    makeForm();
    TSearchForm *s = open();
    QVERIFY(s);
    // Reads the accessible name through Qt's accessibility interface, the way assistive tools see
    // it.
    const auto name = [](QObject *o) { return QAccessible::queryAccessibleInterface(o)->text(QAccessible::Name); };
    // The label is tied to the box, so its mnemonic moves focus there.
    QCOMPARE(s->Label1->buddy(), s->ComboBoxIEStyle1);
    // The text field inside the box is what takes the typing.
    QCOMPARE(name(s->ComboBoxIEStyle1->lineEdit()), QStringLiteral("ｶﾅ氏名"));
    // The grid and the button also carry names, so a screen reader can tell them apart.
    QCOMPARE(name(s->Grid1), QStringLiteral("検索結果"));
    QCOMPARE(name(s->BitBtn1), QStringLiteral("検索"));
}

// The grid keeps arrow keys for moving between rows, but Tab moves focus out of it instead of to
// the next cell.
void TestSearch::tabLeavesTheTable()
{
    makeForm();
    TSearchForm *s = open();
    QVERIFY(s);
    search("*ｻ*");
    TStringGridEx &g = *s->Grid1;
    g.setFocus();
    g.setCurrentRow(1);
    QVERIFY(g.hasFocus());
    // Down moves the current row from 1 to 2.
    QTest::keyClick(&g, Qt::Key_Down);
    QCOMPARE(g.currentRow(), 2);
    QTest::keyClick(&g, Qt::Key_Tab);
    QVERIFY(!g.hasFocus());
    // Leaving with Tab does not change the current row.
    QCOMPARE(g.currentRow(), 2);
}

// QTEST_MAIN creates the application object the widgets need and runs every private slot.
QTEST_MAIN(TestSearch)
#include "tst_search.moc"
