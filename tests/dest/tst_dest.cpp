// The destination dialog: its controls, the remembered destinations in the settings file,
// the three results and the keys of its two fields.
#include "config/IniFile.h"
#include "core/Cp932.h"
#include "presence/dest.h"

#include <QAbstractItemView>
#include <QComboBox>
#include <QFile>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>

#include <memory>

namespace {

// Returns every item text in index order, for comparing a combo box's list with an expected
// QStringList.
QStringList itemsOf(const QComboBox *c)
{
    QStringList items;
    for (int i = 0; i < c->count(); ++i)
        items << c->itemText(i);
    return items;
}

// Types text the way a keyboard does, one character at a time, whatever its script.
void type(QWidget *w, const QString &text)
{
    for (const QChar ch : text)
        QTest::sendKeyEvent(QTest::Click, w, Qt::Key_unknown, QString(ch), Qt::NoModifier);
}

void retype(QComboBox *c, const QString &text)
{
    // Selecting all and then deleting clears the editable text, so the typed text replaces the
    // text the combo box showed instead of being added to it.
    c->lineEdit()->selectAll();
    QTest::keyClick(c, Qt::Key_Backspace);
    type(c, text);
}

// Builds stem+first through stem+last inclusive; for example ("x", 1, 3) gives x1, x2, x3.
QStringList numbered(const QString &stem, int first, int last)
{
    QStringList out;
    for (int i = first; i <= last; ++i)
        out << stem + QString::number(i);
    return out;
}

} // namespace

// init and cleanup give each test row a fresh temporary folder, so a settings file written by one
// row never reaches the next.
class TestDest : public QObject {
    Q_OBJECT
private slots:
    void init();
    void cleanup();

    void controls_data();
    void controls();
    void window();
    void returnTimeItems();
    void opening_data();
    void opening();
    void addAndDelete_data();
    void addAndDelete();
    void results_data();
    void results();
    void keysDoNotEndDialog_data();
    void keysDoNotEndDialog();
    void downArrowOpensList_data();
    void downArrowOpensList();
    void moreThanHundred();
    void unwritableSettingsFile();

private:
    std::unique_ptr<TDestForm> openDialog();
    void writeIni(const QString &text);
    void storeItems(const QStringList &items, const QString &def = QString());
    QStringList stored() const; // "key=value" of the section, in file order

    // Owns the temporary folder; resetting it in cleanup deletes the folder and every file in it.
    std::unique_ptr<QTemporaryDir> m_dir;
    // The settings file path passed to each TDestForm; unwritableSettingsFile points it below a
    // regular file.
    QString m_path;
    // Messages passed to the dialog's report callback; most tests require it to stay empty.
    QStringList m_reports;
};

void TestDest::init()
{
    m_dir = std::make_unique<QTemporaryDir>();
    QVERIFY(m_dir->isValid());
    // Only the path is chosen and no file is created, so a test that writes nothing finds no
    // settings file.
    m_path = m_dir->filePath(QStringLiteral("ZelvoPop.ini"));
    m_reports.clear();
}

void TestDest::cleanup()
{
    m_dir.reset();
}

std::unique_ptr<TDestForm> TestDest::openDialog()
{
    // The callback appends each reported message to m_reports and captures this, so the dialog
    // must not outlive the test object.
    auto dlg = std::make_unique<TDestForm>(m_path, [this](const QString &m) { m_reports << m; });
    // open() shows the dialog window-modal and returns at once, so the test can click and type
    // into it without running exec().
    dlg->open();
    return dlg;
}

void TestDest::writeIni(const QString &text)
{
    QFile f(m_path);
    QVERIFY(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
    QString crlf = text;
    // The test text uses \n, while the file gets \r\n line ends and CP932 bytes, so the reader is
    // tested on files in that form.
    crlf.replace(QLatin1Char('\n'), QStringLiteral("\r\n"));
    f.write(ToCp932(crlf));
}

void TestDest::storeItems(const QStringList &items, const QString &def)
{
    // Writes keys 1..n in list order and then a DEFAULT line even when def is empty; for example
    // {"a","b"} gives 1=a, 2=b, DEFAULT=.
    QString text = QStringLiteral("[DESTINATION]\n");
    for (int i = 0; i < items.size(); ++i)
        text += QStringLiteral("%1=%2\n").arg(i + 1).arg(items[i]);
    text += QStringLiteral("DEFAULT=%1\n").arg(def);
    writeIni(text);
}

QStringList TestDest::stored() const
{
    // A fresh TIniFile reads what is on disk now, so the result shows only what the dialog has
    // saved, not its in-memory list.
    const TIniFile ini(m_path);
    QStringList out;
    for (const QString &key : ini.ReadSection(QStringLiteral("DESTINATION")))
        out << key + QLatin1Char('=') + ini.ReadString(QStringLiteral("DESTINATION"), key, QString());
    return out;
}

void TestDest::controls_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("text");
    QTest::addColumn<QRect>("geometry"); // labels size themselves: only the position counts
    QTest::addColumn<QString>("toolTip");

    QTest::newRow("Label1") << "Label1"
                            << "行き先や電話番号など連絡先情報を指定してください。" << QRect(15, 9, 0, 0)
                            << "";
    QTest::newRow("Label2") << "Label2"
                            << "戻り予定情報" << QRect(15, 63, 0, 0) << "";
    QTest::newRow("CommentList") << "CommentList"
                                 << "" << QRect(15, 27, 352, 20) << "";
    QTest::newRow("ComeBackList") << "ComeBackList"
                                  << "" << QRect(93, 60, 274, 20) << "";
    QTest::newRow("GoButton") << "GoButton"
                              << "出発(&G)" << QRect(255, 93, 112, 28) << "";
    QTest::newRow("LogoutButton") << "LogoutButton"
                                  << "ログアウト(&X)" << QRect(255, 126, 112, 28) << "";
    QTest::newRow("CanButton") << "CanButton"
                               << "キャンセル(&C)" << QRect(255, 159, 112, 28) << "";
    // Trailing spaces in these captions are part of the text, and QCOMPARE checks them exactly.
    QTest::newRow("AddButton") << "AddButton"
                               << "この行き先を記録(&A)   " << QRect(96, 93, 154, 28)
                               << "現在設定している行き先をこれからも使用できるように保存します";
    QTest::newRow("DelButton") << "DelButton"
                               << "この行き先を削除(&D)   " << QRect(96, 126, 154, 28)
                               << "現在設定されている行き先を保存から削除します";
    QTest::newRow("DefAddButton") << "DefAddButton"
                                  << "ﾃﾞﾌｫﾙﾄ行き先にする(&F)" << QRect(96, 159, 154, 28)
                                  << "現在設定されている行き先を初期表示する行き先にします";
}

void TestDest::controls()
{
    QFETCH(QString, name);
    QFETCH(QString, text);
    QFETCH(QRect, geometry);
    QFETCH(QString, toolTip);

    // Built without open() or a report callback, since only properties set up by the constructor
    // are checked.
    TDestForm dlg(m_path);
    QWidget *w = dlg.findChild<QWidget *>(name);
    QVERIFY(w);
    // The widget's type decides which properties are compared; a widget that is neither a label
    // nor a button must be a combo box, or QVERIFY(c) fails.
    if (auto *l = qobject_cast<QLabel *>(w)) {
        QCOMPARE(l->text(), text);
        QCOMPARE(l->pos(), geometry.topLeft());
    } else if (auto *b = qobject_cast<QPushButton *>(w)) {
        QCOMPARE(b->text(), text);
        QCOMPARE(b->geometry(), geometry);
        // Buttons must have icons, and none is default or auto-default, so the dialog has no
        // default button for Enter to press.
        QVERIFY(!b->icon().isNull());
        QVERIFY(!b->isDefault());
        QVERIFY(!b->autoDefault());
    } else {
        auto *c = qobject_cast<QComboBox *>(w);
        QVERIFY(c);
        QCOMPARE(c->geometry(), geometry);
        // Editable with no completer and NoInsert: typing neither completes to an item nor adds
        // one on Enter, which keysDoNotEndDialog depends on.
        QVERIFY(c->isEditable());
        QVERIFY(!c->completer());
        QCOMPARE(c->insertPolicy(), QComboBox::NoInsert);
    }
    // Only the three buttons that edit the remembered list carry tooltips; every other control
    // must have an empty one.
    QCOMPARE(w->toolTip(), toolTip);
}

void TestDest::window()
{
    auto dlg = openDialog();
    QCOMPARE(dlg->objectName(), QStringLiteral("DestForm"));
    QCOMPARE(dlg->windowTitle(), QStringLiteral("行き先は？"));
    QCOMPARE(dlg->size(), QSize(382, 198));
    // Equal minimum and maximum sizes fix the window at 382×198.
    QCOMPARE(dlg->minimumSize(), dlg->maximumSize());
    const Qt::WindowFlags flags = dlg->windowFlags();
    // WindowType_Mask removes the hint bits, so the window type is compared exactly as Qt::Tool.
    QCOMPARE(flags & Qt::WindowType_Mask, Qt::Tool);
    QVERIFY(flags & Qt::WindowStaysOnTopHint);
    QVERIFY(flags & Qt::WindowCloseButtonHint);
    QVERIFY(!(flags & (Qt::WindowMinimizeButtonHint | Qt::WindowMaximizeButtonHint)));
    QCOMPARE(dlg->font().pixelSize(), 12);
    // CommentList must have focus as soon as the dialog is open.
    QCOMPARE(dlg->focusWidget(), dlg->CommentList);

    QStringList order;
    // Follows the focus chain from CommentList, skipping widgets whose names contain neither List
    // nor Button, and records the eight named controls in tab order.
    QWidget *w = dlg->CommentList;
    for (int i = 0; i < 8; ++i, w = w->nextInFocusChain()) {
        while (!w->objectName().contains(QLatin1String("List")) &&
               !w->objectName().contains(QLatin1String("Button")))
            w = w->nextInFocusChain();
        order << w->objectName();
    }
    QCOMPARE(order, QStringList({"CommentList", "ComeBackList", "GoButton", "LogoutButton", "CanButton",
                                 "AddButton", "DelButton", "DefAddButton"}));
}

void TestDest::returnTimeItems()
{
    // One stored entry and default give a known file to compare after Go; choosing a return time
    // must not change it.
    storeItems({QStringLiteral("本社")}, QStringLiteral("本社"));
    // The thirteen fixed return-time entries, the same whatever the settings file holds.
    const QStringList fixed = {"直帰",    "退社",    "9:00～",  "10:00～", "11:00～",  "12:00～", "13:00～",
                               "14:00～", "15:00～", "16:00～", "17:00～", "定時以降", "深夜"};
    {
        // Kept in a block so the first dialog is destroyed before the file is read and a second
        // dialog is opened.
        auto dlg = openDialog();
        QCOMPARE(itemsOf(dlg->ComeBackList), fixed);
        // No entry is preselected: the editable text starts empty although the list is filled.
        QCOMPARE(dlg->ComeBackList->currentText(), QString());
        // Index 3 is the fourth fixed entry, 10:00～.
        dlg->ComeBackList->setCurrentIndex(3);
        QCOMPARE(dlg->ComeBackList->currentText(), QStringLiteral("10:00～"));
        QTest::mouseClick(dlg->GoButton, Qt::LeftButton);
        // Cast to int because QDialog::result() returns int.
        QCOMPARE(dlg->result(), int(TDestForm::mrGo));
    }
    // The return time is never stored, so the next use starts empty again.
    QCOMPARE(stored(), QStringList({"1=本社", "DEFAULT=本社"}));
    auto dlg = openDialog();
    QCOMPARE(dlg->ComeBackList->currentText(), QString());
    QCOMPARE(itemsOf(dlg->ComeBackList), fixed);
}

void TestDest::opening_data()
{
    QTest::addColumn<QString>("file"); // null: no settings file at all
    QTest::addColumn<QStringList>("items");
    QTest::addColumn<QString>("shown");
    QTest::addColumn<QStringList>("storedAfterCancel");

    // Cancel still writes the section, so even with no file beforehand a bare DEFAULT= is there
    // afterward.
    QTest::newRow("no settings file") << QString() << QStringList() << "" << QStringList{"DEFAULT="};
    QTest::newRow("no section") << "[OTHER]\nKEEP=yes\n" << QStringList() << "" << QStringList{"DEFAULT="};
    QTest::newRow("numbered and default")
        << "[DESTINATION]\n1=東京本社\n2=Osaka 支店\n3=客先 (03-1234-5678)\nDEFAULT=Osaka 支店\n"
        << QStringList{"東京本社", "Osaka 支店", "客先 (03-1234-5678)"} << "Osaka 支店"
        << QStringList{"1=東京本社", "2=Osaka 支店", "3=客先 (03-1234-5678)", "DEFAULT=Osaka 支店"};
    // Items are read from key 1 upward and stop at the first missing number, so 4=d is neither
    // listed nor written back.
    QTest::newRow("gap after two keys")
        << "[DESTINATION]\n1=a\n2=b\n4=d\n"
        << QStringList{"a", "b"} << "" << QStringList{"1=a", "2=b", "DEFAULT="};
    // An empty value stops the list like a missing key; DEFAULT is read on its own, so c is shown
    // although it is not listed.
    QTest::newRow("empty value ends the list") << "[DESTINATION]\n1=a\n2=\n3=c\nDEFAULT=c\n"
                                               << QStringList{"a"} << "c" << QStringList{"1=a", "DEFAULT=c"};
    // With no key 1 nothing is listed, and 2 and 3 disappear when the section is rewritten.
    QTest::newRow("no key 1") << "[DESTINATION]\n2=b\n3=c\n"
                              << QStringList() << "" << QStringList{"DEFAULT="};
    // The default need not be an item: it is shown as the editable text without being added to the
    // list.
    QTest::newRow("default outside the list")
        << "[DESTINATION]\n1=a\nDEFAULT=外出中\n"
        << QStringList{"a"} << "外出中" << QStringList{"1=a", "DEFAULT=外出中"};
    // Section and key names match regardless of letter case and order; the rewrite uses upper-case
    // DEFAULT after keys in numeric order.
    QTest::newRow("keys out of order, other letter case")
        << "[destination]\ndefault=x\n2=b\n1=a\n"
        << QStringList{"a", "b"} << "x" << QStringList{"1=a", "2=b", "DEFAULT=x"};
}

void TestDest::opening()
{
    QFETCH(QString, file);
    QFETCH(QStringList, items);
    QFETCH(QString, shown);
    QFETCH(QStringList, storedAfterCancel);

    // Each file starts with an OTHER section so that the end of the test can check that rewriting
    // DESTINATION keeps other sections; a null file column writes no file.
    if (!file.isNull()) writeIni(QStringLiteral("[OTHER]\nKEEP=yes\n") + file);
    auto dlg = openDialog();
    QCOMPARE(itemsOf(dlg->CommentList), items);
    QCOMPARE(dlg->CommentList->currentText(), shown);
    // DefaultDestination holds the default read when the dialog opened, which here equals the text
    // shown.
    QCOMPARE(dlg->DefaultDestination, shown);

    QTest::mouseClick(dlg->CanButton, Qt::LeftButton);
    QVERIFY(!dlg->isVisible());
    QCOMPARE(dlg->result(), int(TDestForm::mrCancel));
    // Read back after Cancel, so this checks that the dialog saves its list even when cancelled.
    QCOMPARE(stored(), storedAfterCancel);
    if (!file.isNull())
        QCOMPARE(TIniFile(m_path).ReadString(QStringLiteral("OTHER"), QStringLiteral("KEEP"), QString()),
                 QStringLiteral("yes"));
    QVERIFY(m_reports.isEmpty());
}

void TestDest::addAndDelete_data()
{
    QTest::addColumn<QStringList>("before");
    QTest::addColumn<QString>("button");
    QTest::addColumn<QString>("text");
    QTest::addColumn<QStringList>("after");
    QTest::addColumn<QString>("defaultAfter");

    const QStringList two = {"Tokyo", "大阪"};
    QTest::newRow("add a new text") << two << "AddButton"
                                    << "名古屋" << QStringList{"Tokyo", "大阪", "名古屋"} << "";
    QTest::newRow("add into an empty list") << QStringList() << "AddButton"
                                            << "Tokyo" << QStringList{"Tokyo"} << "";
    QTest::newRow("add the same text") << two << "AddButton"
                                       << "大阪" << two << "";
    // Add compares regardless of letter case, so TOKYO is not added beside Tokyo.
    QTest::newRow("add in other letter case") << two << "AddButton"
                                              << "TOKYO" << two << "";
    // Full-width Latin letters also match across letter case.
    QTest::newRow("add in other full-width letter case") << QStringList{"ＡＢＣ商事"} << "AddButton"
                                                         << "ａｂｃ商事" << QStringList{"ＡＢＣ商事"} << "";
    // Text made only of spaces, like empty text, adds nothing.
    QTest::newRow("add a blank text") << two << "AddButton"
                                      << "  " << two << "";
    QTest::newRow("add an empty text") << two << "AddButton"
                                       << "" << two << "";
    QTest::newRow("delete in other letter case") << two << "DelButton"
                                                 << "tokyo" << QStringList{"大阪"} << "";
    // Delete removes only the first item that matches regardless of case, in list order, so X
    // remains.
    QTest::newRow("delete only the first match") << QStringList{"a", "x", "X"} << "DelButton"
                                                 << "x" << QStringList{"a", "X"} << "";
    QTest::newRow("delete an unknown text") << two << "DelButton"
                                            << "京都" << two << "";
    // A listed text becomes the default as typed, in its own letter case, without adding a second
    // item.
    QTest::newRow("default of a listed text") << two << "DefAddButton"
                                              << "tokyo" << two << "tokyo";
    // An unlisted text is appended to the list as well as becoming the default.
    QTest::newRow("default of a new text") << two << "DefAddButton"
                                           << "福岡" << QStringList{"Tokyo", "大阪", "福岡"} << "福岡";
}

void TestDest::addAndDelete()
{
    QFETCH(QStringList, before);
    QFETCH(QString, button);
    QFETCH(QString, text);
    QFETCH(QStringList, after);
    QFETCH(QString, defaultAfter);

    storeItems(before);
    auto dlg = openDialog();
    retype(dlg->CommentList, text);
    // The combo box must keep the text as typed rather than swap it for a matching item.
    QCOMPARE(dlg->CommentList->currentText(), text);
    QTest::mouseClick(dlg->findChild<QPushButton *>(button), Qt::LeftButton);
    QCOMPARE(itemsOf(dlg->CommentList), after);
    // After each button the typed text stays in the editor, even when its item was deleted or
    // matched in another case.
    QCOMPARE(dlg->CommentList->currentText(), text);
    QCOMPARE(dlg->DefaultDestination, defaultAfter);
    // These buttons change the list without ending the dialog.
    QVERIFY(dlg->isVisible());

    // Cancelling keeps the change.
    QTest::mouseClick(dlg->CanButton, Qt::LeftButton);
    // The expected file lists the items renumbered from 1 in order and then DEFAULT, the same
    // layout storeItems writes.
    QStringList expected;
    for (int i = 0; i < after.size(); ++i)
        expected << QStringLiteral("%1=%2").arg(i + 1).arg(after[i]);
    expected << QStringLiteral("DEFAULT=") + defaultAfter;
    QCOMPARE(stored(), expected);
    QVERIFY(m_reports.isEmpty());
}

void TestDest::results_data()
{
    QTest::addColumn<QString>("way");
    QTest::addColumn<int>("result");

    // Go gives 1, Cancel 2 and Logout 3; the window's close box counts as Cancel.
    QTest::newRow("出発") << "GoButton" << 1;
    QTest::newRow("キャンセル") << "CanButton" << 2;
    QTest::newRow("ログアウト") << "LogoutButton" << 3;
    QTest::newRow("close box") << "close" << 2;
    QTest::newRow("Enter on the focused 出発") << "enter GoButton" << 1;
    QTest::newRow("Space on the focused ログアウト") << "space LogoutButton" << 3;
}

void TestDest::results()
{
    QFETCH(QString, way);
    QFETCH(int, result);

    storeItems({QStringLiteral("本社")}, QStringLiteral("本社"));
    // Run with exec() below, so all driving happens in posted callbacks inside its event loop.
    TDestForm dlg(m_path, [this](const QString &m) { m_reports << m; });
    // The outer spaces test that Comment() returns the text untrimmed, while the stored item below
    // is trimmed.
    const QString comment = QStringLiteral(" 客先 ＡＢＣ ");
    const QString comeBack = QStringLiteral("15:00～ ");
    // exec() blocks until the dialog ends, so a zero-delay timer runs these steps once its loop is
    // running.
    QTimer::singleShot(0, &dlg, [&] {
        retype(dlg.CommentList, comment);
        QTest::mouseClick(dlg.AddButton, Qt::LeftButton);
        // Free text that is not one of the fixed return-time entries.
        dlg.ComeBackList->setFocus();
        type(dlg.ComeBackList, comeBack);
        if (way == QLatin1String("close")) {
            dlg.close();
        } else if (way.contains(QLatin1Char(' '))) {
            // The word after the space names the button to focus before the key press.
            auto *b = dlg.findChild<QPushButton *>(way.section(QLatin1Char(' '), 1));
            b->setFocus();
            if (way.startsWith(QLatin1String("enter")))
                QTest::keyClick(b, Qt::Key_Return);
            else
                QTest::keyClick(b, Qt::Key_Space);
        } else {
            QTest::mouseClick(dlg.findChild<QPushButton *>(way), Qt::LeftButton);
        }
    });
    // Ends a stuck run instead of hanging it.
    QTimer::singleShot(10000, &dlg, [&] { dlg.done(-1); });
    // A stuck run ends with -1, which fails this compare for every row.
    QCOMPARE(dlg.exec(), result);

    // The texts stand as typed, and the remembered list is stored whatever the result.
    QCOMPARE(dlg.Comment(), comment);
    QCOMPARE(dlg.ComeBack(), comeBack);
    // Only the comment is added, trimmed of outer spaces; the return time is never stored.
    QCOMPARE(stored(), QStringList({"1=本社", "2=客先 ＡＢＣ", "DEFAULT=本社"}));
    QVERIFY(m_reports.isEmpty());
}

void TestDest::keysDoNotEndDialog_data()
{
    QTest::addColumn<QString>("target");
    QTest::addColumn<int>("key");

    QTest::newRow("Return in CommentList") << "CommentList" << int(Qt::Key_Return);
    QTest::newRow("keypad Enter in CommentList") << "CommentList" << int(Qt::Key_Enter);
    // Escape, which normally rejects a QDialog, must leave this dialog open in either list and on
    // a button.
    QTest::newRow("Escape in CommentList") << "CommentList" << int(Qt::Key_Escape);
    // Return sent straight to the inner line edit, bypassing the combo box's own key handling.
    QTest::newRow("Return in CommentList's editor") << "CommentList editor" << int(Qt::Key_Return);
    QTest::newRow("Return in ComeBackList") << "ComeBackList" << int(Qt::Key_Return);
    QTest::newRow("Escape in ComeBackList") << "ComeBackList" << int(Qt::Key_Escape);
    QTest::newRow("Escape on a button") << "AddButton" << int(Qt::Key_Escape);
}

void TestDest::keysDoNotEndDialog()
{
    QFETCH(QString, target);
    QFETCH(int, key);

    storeItems({QStringLiteral("Tokyo")}, QStringLiteral("Tokyo"));
    // The raw bytes before the dialog opens, used at the end to check that no key caused a save.
    const QByteArray before = [this] {
        QFile f(m_path);
        return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
    }();
    auto dlg = openDialog();
    // Texts that match an item only without letter case, which a plain combo box would replace.
    retype(dlg->CommentList, QStringLiteral("tokyo"));
    // The trailing space makes this differ from the fixed entry 深夜.
    retype(dlg->ComeBackList, QStringLiteral("深夜 "));

    QWidget *w = target == QLatin1String("CommentList editor")
                     ? static_cast<QWidget *>(dlg->CommentList->lineEdit())
                     : dlg->findChild<QWidget *>(target);
    QVERIFY(w);
    w->setFocus();
    QTest::keyClick(w, Qt::Key(key));

    QVERIFY(dlg->isVisible());
    // result() stays 0 because the dialog was never ended.
    QCOMPARE(dlg->result(), 0);
    QCOMPARE(dlg->CommentList->currentText(), QStringLiteral("tokyo"));
    QCOMPARE(dlg->ComeBackList->currentText(), QStringLiteral("深夜 "));
    QCOMPARE(itemsOf(dlg->CommentList), QStringList{"Tokyo"});
    // Still the thirteen fixed entries: Return did not insert the typed text.
    QCOMPARE(dlg->ComeBackList->count(), 13);
    QFile f(m_path);
    QVERIFY(f.open(QIODevice::ReadOnly));
    // The file must be byte for byte unchanged.
    QCOMPARE(f.readAll(), before);
}

void TestDest::downArrowOpensList_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<int>("key");
    QTest::addColumn<bool>("opens");

    QTest::newRow("Down in CommentList") << "CommentList" << int(Qt::Key_Down) << true;
    QTest::newRow("Down in ComeBackList") << "ComeBackList" << int(Qt::Key_Down) << true;
    // Up and F5 must leave the list closed.
    QTest::newRow("Up in CommentList") << "CommentList" << int(Qt::Key_Up) << false;
    QTest::newRow("F5 in ComeBackList") << "ComeBackList" << int(Qt::Key_F5) << false;
}

void TestDest::downArrowOpensList()
{
    QFETCH(QString, name);
    QFETCH(int, key);
    QFETCH(bool, opens);

    storeItems({QStringLiteral("a"), QStringLiteral("b")});
    auto dlg = openDialog();
    auto *c = dlg->findChild<QComboBox *>(name);
    QVERIFY(c);
    // Typed text first, to check that opening the list does not replace it with an item.
    retype(c, QStringLiteral("typed"));
    c->setFocus();

    QTest::keyPress(c, Qt::Key(key));
    QVERIFY(!c->view()->isVisible()); // the list opens when the key is released
    QTest::keyRelease(c, Qt::Key(key));
    QCOMPARE(c->view()->isVisible(), opens);
    if (opens) QCOMPARE(c->currentText(), QStringLiteral("typed"));
    // Closes the list in every row; the dialog must still be open after the popup.
    c->hidePopup();
    QVERIFY(dlg->isVisible());
}

void TestDest::moreThanHundred()
{
    // 105 stored items, with item 3 as the default.
    storeItems(numbered(QStringLiteral("行き先"), 1, 105), QStringLiteral("行き先3"));
    {
        auto dlg = openDialog();
        // Only the first 100 stored items are loaded into the list.
        QCOMPARE(itemsOf(dlg->CommentList), numbered(QStringLiteral("行き先"), 1, 100));
        QCOMPARE(dlg->CommentList->currentText(), QStringLiteral("行き先3"));

        // A full list still takes new entries, without a word.
        retype(dlg->CommentList, QStringLiteral("新規"));
        QTest::mouseClick(dlg->AddButton, Qt::LeftButton);
        // Add still works past 100 items and reports nothing; the 100-item cap applies only when
        // loading.
        QCOMPARE(dlg->CommentList->count(), 101);
        QCOMPARE(dlg->CommentList->itemText(100), QStringLiteral("新規"));
        // For a listed text DefAddButton only sets the default, so the count stays 101.
        QTest::mouseClick(dlg->DefAddButton, Qt::LeftButton);
        QCOMPARE(dlg->CommentList->count(), 101);
        QCOMPARE(dlg->DefaultDestination, QStringLiteral("新規"));
        retype(dlg->CommentList, QStringLiteral("もう一件"));
        QTest::mouseClick(dlg->AddButton, Qt::LeftButton);
        QCOMPARE(dlg->CommentList->count(), 102);
        QCOMPARE(m_reports, QStringList());
        QTest::mouseClick(dlg->CanButton, Qt::LeftButton);
    }
    // The listed entries first, then those that were not listed.
    const QStringList all = numbered(QStringLiteral("行き先"), 1, 100) + QStringList{"新規", "もう一件"} +
                            numbered(QStringLiteral("行き先"), 101, 105);
    QStringList expected;
    for (int i = 0; i < all.size(); ++i)
        expected << QStringLiteral("%1=%2").arg(i + 1).arg(all[i]);
    expected << QStringLiteral("DEFAULT=新規");
    QCOMPARE(stored(), expected);

    auto dlg = openDialog();
    // Reopening again loads only the first 100 of the 107.
    QCOMPARE(itemsOf(dlg->CommentList), all.mid(0, 100));
    QCOMPARE(dlg->CommentList->currentText(), QStringLiteral("新規"));
    QTest::mouseClick(dlg->GoButton, Qt::LeftButton);
    // Go without changes writes the same content back.
    QCOMPARE(stored(), expected);
}

void TestDest::unwritableSettingsFile()
{
    // A regular file where the settings file's folder should be: reads find nothing, writes fail.
    const QString blocker = m_dir->filePath(QStringLiteral("not-a-folder"));
    {
        QFile f(blocker);
        QVERIFY(f.open(QIODevice::WriteOnly));
    }
    // The folder part is a regular file, so the settings file can never exist or be created.
    m_path = blocker + QStringLiteral("/ZelvoPop.ini");

    TDestForm dlg(m_path, [this](const QString &m) { m_reports << m; });
    // An unreadable settings file is treated like a missing one: empty list and empty text.
    QCOMPARE(dlg.CommentList->count(), 0);
    QCOMPARE(dlg.CommentList->currentText(), QString());
    QTimer::singleShot(0, &dlg, [&] {
        retype(dlg.CommentList, QStringLiteral("外出"));
        QTest::mouseClick(dlg.AddButton, Qt::LeftButton);
        // Go follows in the same callback, so the dialog ends right after the failed Add.
        QTest::mouseClick(dlg.GoButton, Qt::LeftButton);
    });
    QTimer::singleShot(10000, &dlg, [&] { dlg.done(-1); });

    // The user still goes out; the failure is told once.
    QCOMPARE(dlg.exec(), int(TDestForm::mrGo));
    QVERIFY(!dlg.isVisible());
    QCOMPARE(dlg.CommentList->currentText(), QStringLiteral("外出"));
    // Exactly one message, made of the path and a fixed text, reaches the report callback.
    QCOMPARE(m_reports, QStringList{m_path + QStringLiteral(" に書き込めません\nフォルダがありません")});
}

QTEST_MAIN(TestDest)
#include "tst_dest.moc"
