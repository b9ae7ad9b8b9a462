// The notification window as the user meets it: note, table, tray icon, saved widths.
#include "Fakes.h"
#include "Palettes.h"
#include "PortalSim.h"
#include "agent/TMainForm.h"
#include "config/CipherKey.h"
#include "config/IniFile.h"
#include "notify/FusenUnit1.h"
#include "platform/RealPlatform.h"
#include "protocol/DateTimes.h"
#include "ui/FormKit.h"
#include "ui/StringGridEx.h"

#include <QAccessible>
#include <QAction>
#include <QApplication>
#include <QRadioButton>
#include <QFile>
#include <QGuiApplication>
#include <QHeaderView>
#include <QJsonArray>
#include <QJsonObject>
#include <QLabel>
#include <QMenu>
#include <QMessageBox>
#include <QTimer>
#include <QScreen>
#include <QTemporaryDir>
#include <QTest>
#include <QToolButton>

namespace {

// Converts a local date and minute to the double that DateTimeToDouble gives. Every fixture time
// goes through it, so the expected cell texts depend only on that conversion.
double at(int y, int mo, int d, int h, int mi)
{
    return DateTimeToDouble(QDateTime(QDate(y, mo, d), QTime(h, mi)));
}

// Every header built here has the same receipt time, so the time column reads the same for all
// mails. Only the id varies unless a subject or sender is passed.
std::optional<TMailHeader> mail(const QString &id, const QString &subject = QStringLiteral("件名"),
                                const QString &from = QStringLiteral("山田"))
{
    return TMailHeader{id, at(2008, 2, 11, 9, 5), from, subject};
}

// Builds n headers with ids "1" to "n" and the default subject and sender; n = 0 gives an empty
// list.
ArrayOfTMailHeader mails(int n)
{
    ArrayOfTMailHeader list;
    for (int i = 0; i < n; ++i)
        list << mail(QString::number(i + 1));
    return list;
}

// Truncates and rewrites the whole settings file, so keys written by an earlier call are gone
// afterwards. widthsFromSettings relies on this to show that each fill reads the file again.
void writeFile(const QString &path, const QByteArray &bytes)
{
    QFile f(path);
    QVERIFY(f.open(QIODevice::WriteOnly));
    f.write(bytes);
}

// What a screen reader hears a widget called.
QString accessibleName(QObject *o)
{
    // Returns a marker text when Qt has no accessible interface for the object, so the comparison
    // fails instead of dereferencing null.
    QAccessibleInterface *a = QAccessible::queryAccessibleInterface(o);
    return a ? a->text(QAccessible::Name) : QStringLiteral("<none>");
}

int screenWidth()
{
    // The primary screen's width. A window too wide for it is expected to be exactly this minus 10
    // (expandedSize).
    return QGuiApplication::primaryScreen()->geometry().width();
}

} // namespace

// Each slot gets a fresh temporary directory, fake platform and controller from init(). Windows
// made through window() belong to m_windows and are destroyed in cleanup() before the controller
// they were built on. Windows the controller holds itself (MailForm, SchedForm and so on) are
// created with plain new and left to the controller.
class TestFusen : public QObject {
    Q_OBJECT
private slots:
    void init();
    void cleanup();
    void captionAndHint_data();
    void captionAndHint();
    void cellTexts_data();
    void cellTexts();
    void expandedSize_data();
    void expandedSize();
    void widthsFromSettings();
    void headerReleaseSavesWidths();
    void openAndFold();
    void hideKeepsBlinking();
    void closeRemovesTrayIcon();
    void errorMarkers_data();
    void errorMarkers();
    void markerBoxesBounded();
    void boxDuringFill();
    void realBoxDuringFill_data();
    void realBoxDuringFill();
    void realRefusalBoxWindowDestroyed();
    void refillDuringBox_data();
    void refillDuringBox();
    void hoverHint_data();
    void hoverHint();
    void readRowsGrey();
    void markReadRefusals_data();
    void markReadRefusals();
    void markReadGreysRow();
    void arrangeWindows();
    void gridStripesAndCells();
    void darkPaletteKeepsTextReadable();
    void accessibleNames_data();
    void accessibleNames();
    void keys_data();
    void keys();
    void keysInTheTable();
    void timeColumnFitsTheFont_data();
    void timeColumnFitsTheFont();
    void boxesAndMenusInTheFormsFont();

private:
    // The object name picks the settings section the window reads its column widths from. The same
    // name is used as the section when widths are saved, as the ini texts in the data functions
    // show.
    TFusenForm &window(const QString &name = QStringLiteral("MailForm"));
    // Looks up, among every tray the fake platform has made, the one parented to the given window;
    // null if none is left.
    FakeTray *trayOf(TFusenForm &w);

    // Holds the settings file for one slot; init() replaces it, which removes the previous
    // directory.
    std::unique_ptr<QTemporaryDir> m_dir;
    // Records message boxes, trays and balloons, and drives the clock that the blink timers read.
    std::unique_ptr<FakePlatform> m_fake;
    std::unique_ptr<TMainForm> m_form;
    std::vector<std::unique_ptr<TFusenForm>> m_windows;
    // Path of the settings file inside m_dir. It does not exist until a test or the window writes
    // it, which headerReleaseSavesWidths checks.
    QString m_ini;
};

void TestFusen::init()
{
    m_dir = std::make_unique<QTemporaryDir>();
    m_fake = std::make_unique<FakePlatform>();
    m_ini = m_dir->filePath(QStringLiteral("ZelvoPop.ini"));
    // The controller is built with the StartLater flag on the fake platform and the temporary
    // settings path. markReadGreysRow calls LoadSettings on its own controller itself.
    m_form = std::make_unique<TMainForm>(m_fake->platform(), m_ini, nullptr, TMainForm::StartLater);
    // With UniqID at -1 the "in range" row of markReadRefusals expects a balloon from the
    // controller rather than a box. markReadGreysRow sets the seeded user's id instead.
    m_form->UserInfo.UniqID = -1;
}

void TestFusen::cleanup()
{
    // The windows go first because each was constructed with a reference to *m_form. The
    // controller goes next, before the fake platform it was given.
    m_windows.clear();
    m_form.reset();
    m_fake.reset();
}

TFusenForm &TestFusen::window(const QString &name)
{
    // unique_ptr elements keep each window at a fixed address when the vector grows, so references
    // handed out earlier stay valid.
    m_windows.push_back(std::make_unique<TFusenForm>(*m_form));
    m_windows.back()->setObjectName(name);
    return *m_windows.back();
}

FakeTray *TestFusen::trayOf(TFusenForm &w)
{
    // Trays that were destroyed leave null QPointers behind and are skipped.
    for (const QPointer<FakeTray> &t : m_fake->trays.made)
        if (t && t->parent() == &w) return t;
    return nullptr;
}

// The hint right-aligns the count in three characters. 3 gets two leading blanks, 25 gets one, and
// 1234, being wider, gets none. Each kind has its own fixed note colour.
void TestFusen::captionAndHint_data()
{
    QTest::addColumn<QString>("kind");
    QTest::addColumn<int>("count");
    QTest::addColumn<QString>("caption");
    QTest::addColumn<QString>("hint");
    QTest::addColumn<QColor>("colour");
    QTest::newRow("3 mails") << "mail" << 3 << "メール(3)"
                             << "  3件のメールが届いています" << QColor(255, 0, 255);
    QTest::newRow("1234 approvals") << "approval" << 1234 << "承認依頼(1234)"
                                    << "1234件の承認依頼があります" << QColor(0, 255, 0);
    QTest::newRow("25 schedule entries") << "schedule" << 25 << "スケジュール(25)"
                                         << " 25件のスケジュール設定があります" << QColor(0, 255, 255);
    QTest::newRow("1 message") << "message" << 1 << "伝言板(1)"
                               << "  1件の伝言メッセージがあります" << QColor(255, 255, 0);
}

// The "message" branch ignores count and shows a single message, which matches the row's count of
// 1.
void TestFusen::captionAndHint()
{
    QFETCH(QString, kind);
    QFETCH(int, count);
    QFETCH(QString, caption);
    QFETCH(QString, hint);
    QFETCH(QColor, colour);
    TFusenForm &w = window();
    if (kind == "mail") {
        w.ShowMailList(mails(count));
    } else if (kind == "approval") {
        ArrayOfTSanction list;
        for (int i = 0; i < count; ++i)
            list << TSanction{QString::number(i), at(2008, 2, 11, 9, 0), QStringLiteral("稟議"), false};
        w.ShowApprovalList(list);
    } else if (kind == "schedule") {
        ArrayOfTSchedule list;
        for (int i = 0; i < count; ++i)
            list << TSchedule{i, at(2008, 2, 11, 9, 0), at(2008, 2, 11, 10, 0), 0, "会議", ""};
        w.ShowScheduleList(list);
    } else {
        w.ShowMessageList({TMsgComment{7, at(2008, 2, 11, 9, 0), "佐藤", "件名", "詳細", "鈴木"}});
    }
    QVERIFY(w.isVisible());
    // The folded note is always 150 by 40, whatever the count.
    QCOMPARE(w.size(), QSize(150, 40));
    QCOMPARE(w.CaptionText, caption);
    QCOMPARE(w.HintText, hint);
    QCOMPARE(w.AlarmCaption->text(), caption);
    QCOMPARE(w.palette().color(QPalette::Window), colour);
    FakeTray *tray = trayOf(w);
    QVERIFY(tray);
    QVERIFY(tray->visible);
    QCOMPARE(tray->toolTip, hint);
    // One header row plus one row per record, so 1234 approvals give 1235 rows.
    QCOMPARE(w.Grid1->rowCount(), count + 1);

    // While expanded, the caption label shows the hint; folding again restores the caption text
    // and the folded size.
    w.ToggleExpanded();
    QCOMPARE(w.AlarmCaption->text(), hint);
    w.ToggleExpanded();
    QCOMPARE(w.AlarmCaption->text(), caption);
    QCOMPARE(w.size(), QSize(150, 40));
}

// Here "kind" doubles as a schedule time span. An end on a later day shows the end date too, and
// an end equal to the start shows only the start time. In the message row, the record's sixth
// field lands in the second column and its third field in the last. In the approval rows, the
// proxy flag picks the third column's text.
void TestFusen::cellTexts_data()
{
    QTest::addColumn<QString>("kind");
    QTest::addColumn<QStringList>("row1");
    QTest::newRow("schedule within the hour's day")
        << "09:00-10:30" << QStringList{"2008/02/11 09:00 ～ 10:30", "会議", "第1会議室"};
    QTest::newRow("schedule over midnight")
        << "23:00-01:00" << QStringList{"2008/02/11 23:00 ～ 2008/02/12 01:00", "会議", "第1会議室"};
    QTest::newRow("schedule without length")
        << "09:00-09:00" << QStringList{"2008/02/11 09:00", "会議", "第1会議室"};
    QTest::newRow("mail, spelled-out breaks flattened")
        << "mail" << QStringList{"2008/02/11 09:05", "山田", "一行目 二行目 三"};
    QTest::newRow("message columns") << "message"
                                     << QStringList{"2008/03/01 14:30", "鈴木", "電話", "折り返し 願います",
                                                    "佐藤"};
    QTest::newRow("approval by proxy")
        << "approval" << QStringList{"2008/03/01 08:00", "購入申請", "代理承認"};
    QTest::newRow("approval normal") << "approval normal"
                                     << QStringList{"2008/03/01 08:00", "購入申請", "通常決裁"};
}

// The "approval" row passes the proxy flag as true. "approval normal" reaches the same final
// branch with the flag false.
void TestFusen::cellTexts()
{
    QFETCH(QString, kind);
    QFETCH(QStringList, row1);
    TFusenForm &w = window();
    const auto sched = [](double s, double e) {
        return ArrayOfTSchedule{TSchedule{1, s, e, 0, "会議", "第1会議室"}};
    };
    if (kind == "09:00-10:30")
        w.ShowScheduleList(sched(at(2008, 2, 11, 9, 0), at(2008, 2, 11, 10, 30)));
    else if (kind == "23:00-01:00")
        w.ShowScheduleList(sched(at(2008, 2, 11, 23, 0), at(2008, 2, 12, 1, 0)));
    else if (kind == "09:00-09:00")
        w.ShowScheduleList(sched(at(2008, 2, 11, 9, 0), at(2008, 2, 11, 9, 0)));
    else if (kind == "mail")
        w.ShowMailList({mail("5", "一行目#13#10二行目#9三")});
    else if (kind == "message")
        w.ShowMessageList(
            {TMsgComment{7, at(2008, 3, 1, 14, 30), "佐藤", "電話", "折り返し#13#10願います", "鈴木"}});
    else
        w.ShowApprovalList({TSanction{"A1", at(2008, 3, 1, 8, 0), "購入申請", kind == "approval"}});
    // Reads row 1 across all columns the grid has, so an extra or missing column also fails the
    // comparison.
    QStringList got;
    for (int c = 0; c < w.Grid1->colCount(); ++c)
        got << w.Grid1->cell(c, 1);
    QCOMPARE(got, row1);
}

// Rows are 22 pixels including the header, and the table stops at 300. For example, 3 mails give 4
// × 22 = 88, and 2 mails give 66. 13 mails give 14 × 22 = 308, which is capped to 300. Three saved
// widths of 1500 total 4500, wider than the screen.
void TestFusen::expandedSize_data()
{
    QTest::addColumn<int>("rows");
    QTest::addColumn<QByteArray>("ini");
    QTest::addColumn<bool>("capped");
    QTest::addColumn<int>("table");
    // 26 rows at 22 pixels would need 572.
    QTest::newRow("25 mails") << 25 << QByteArray() << false << 300;
    QTest::newRow("3 mails") << 3 << QByteArray() << false << 88;
    QTest::newRow("wider than the screen")
        << 2 << QByteArray("[MailForm]\r\n0=1500\r\n1=1500\r\n2=1500\r\n") << true << 66;
    QTest::newRow("13 rows, at the limit") << 13 << QByteArray() << false << 300;
}

// Folded size is fixed, so the table is unfolded before anything is measured.
void TestFusen::expandedSize()
{
    QFETCH(int, rows);
    QFETCH(QByteArray, ini);
    QFETCH(bool, capped);
    QFETCH(int, table);
    if (!ini.isEmpty()) writeFile(m_ini, ini);
    TFusenForm &w = window();
    w.ShowMailList(mails(rows));
    w.ToggleExpanded();
    // The time column's default follows the font (timeColumnFitsTheFont).
    const int sum = capped ? 4500 : w.Grid1->colWidth(0) + 120 + 200;
    if (capped) {
        QCOMPARE(w.width(), screenWidth() - 10);
        QCOMPARE(w.TableHeight(), table + w.HScrollExtra);
        QCOMPARE(w.height(), table + w.HScrollExtra + 40);
    } else {
        QCOMPARE(w.width(), sum + 5 + w.VScrollExtra);
        QCOMPARE(w.TableHeight(), table);
        QCOMPARE(w.height(), table + 40);
    }
    QCOMPARE(w.Grid1->height(), w.TableHeight());
    QCOMPARE(w.Grid1->y(), 40);
}

// The first file sets column 0 to 150 and column 1 to 0. So column 0 takes 150, column 1 falls
// back to 120, and the missing column 2 to 200.
void TestFusen::widthsFromSettings()
{
    // 0 and a missing key mean the default; every fill reads the file again.
    writeFile(m_ini, "[MailForm]\r\n0=150\r\n1=0\r\n");
    TFusenForm &w = window();
    w.ShowMailList(mails(2));
    QCOMPARE(w.Grid1->colWidth(0), 150);
    QCOMPARE(w.Grid1->colWidth(1), 120);
    QCOMPARE(w.Grid1->colWidth(2), 200);
    // The second file drops column 0 from MailForm. A window with an unsaved section shows what
    // the default is, and the refilled window must match it. The SchedForm key must not leak into
    // MailForm.
    writeFile(m_ini, "[MailForm]\r\n2=90\r\n[SchedForm]\r\n0=77\r\n");
    TFusenForm &unsaved = window(QStringLiteral("MailFormWithoutWidths"));
    unsaved.ShowMailList(mails(2));
    w.ShowMailList(mails(2));
    QCOMPARE(w.Grid1->colWidth(0), unsaved.Grid1->colWidth(0));
    QCOMPARE(w.Grid1->colWidth(2), 90);

    // The settings file is written after the window is made but before its fill, so the width 61
    // can only come from the fill reading it.
    TFusenForm &m = window(QStringLiteral("MsgForm"));
    writeFile(m_ini, "[MsgForm]\r\n4=61\r\n");
    m.ShowMessageList({TMsgComment{1, 0, "", "", "", ""}});
    // The message table has five columns, and column 3 keeps the 200 default.
    QCOMPARE(m.Grid1->colCount(), 5);
    QCOMPARE(m.Grid1->colWidth(3), 200);
    QCOMPARE(m.Grid1->colWidth(4), 61);
}

// 180 is the schedule table's own default for column 0, the partWidth given for schedules in
// timeColumnFitsTheFont_data.
void TestFusen::headerReleaseSavesWidths()
{
    TFusenForm &w = window(QStringLiteral("SchedForm"));
    w.ShowScheduleList({TSchedule{1, at(2008, 2, 11, 9, 0), at(2008, 2, 11, 9, 0), 0, "a", "b"}});
    w.ToggleExpanded();
    w.Grid1->setColWidth(1, 250);
    // A release over a body row leaves the file alone.
    QTest::mouseRelease(w.Grid1->viewport(), Qt::LeftButton, {},
                        w.Grid1->visualRect(w.Grid1->model()->index(0, 0)).center());
    QVERIFY(!QFile::exists(m_ini));
    // A release on the header's viewport writes all three widths under the window's name, not just
    // the changed one.
    QTest::mouseRelease(w.Grid1->horizontalHeader()->viewport(), Qt::LeftButton, {}, QPoint(20, 5));
    const TIniFile ini(m_ini);
    QCOMPARE(ini.ReadInteger("SchedForm", "0", -1), 180);
    QCOMPARE(ini.ReadInteger("SchedForm", "1", -1), 250);
    QCOMPARE(ini.ReadInteger("SchedForm", "2", -1), 200);
    // The window follows the new width.
    QCOMPARE(w.width(), 180 + 250 + 200 + 5 + w.VScrollExtra);
}

// Two mails give three rows, hence the 3 × 22 + 40 height expected when the list is opened from
// hidden.
void TestFusen::openAndFold()
{
    TFusenForm &w = window();
    w.ShowMailList(mails(2));
    // A double click on the caption label unfolds the note and swaps its text for the hint.
    QTest::mouseDClick(w.AlarmCaption, Qt::LeftButton);
    QVERIFY(w.IsExpanded());
    QCOMPARE(w.AlarmCaption->text(), w.HintText);
    // "Open the list" on an open window leaves it open; "notification state" folds it.
    w.O1->trigger();
    QVERIFY(w.IsExpanded());
    // Triggered twice, the fold leaves the note folded at 150 by 40 both times.
    w.N1->trigger();
    QVERIFY(!w.IsExpanded());
    QCOMPARE(w.size(), QSize(150, 40));
    w.N1->trigger();
    QVERIFY(!w.IsExpanded());
    // From hidden, "open the list" shows the window open.
    w.SpeedButton1Click();
    w.O1->trigger();
    QVERIFY(w.isVisible());
    QVERIFY(w.IsExpanded());
    QCOMPARE(w.height(), 3 * 22 + 40);
}

// Hiding the note keeps its tray icon shown and blinking. For approvals the icon alternates
// between index 3 and 4 every 3000 ms of the fake clock: 2999 ms changes nothing, one more ms
// flips it, and 3000 ms more flips it back.
void TestFusen::hideKeepsBlinking()
{
    TFusenForm &w = window(QStringLiteral("ApproForm"));
    w.ShowApprovalList({TSanction{"1", 0, "t", false}});
    QTest::mouseClick(w.SpeedButton1, Qt::LeftButton);
    QVERIFY(!w.isVisible());
    FakeTray *tray = trayOf(w);
    QVERIFY(tray->visible);
    QCOMPARE(w.CoolTrayIcon1->iconIndex(), 3);
    m_fake->clock.advance(2999);
    QCOMPARE(w.CoolTrayIcon1->iconIndex(), 3);
    m_fake->clock.advance(1);
    QCOMPARE(w.CoolTrayIcon1->iconIndex(), 4);
    m_fake->clock.advance(3000);
    QCOMPARE(w.CoolTrayIcon1->iconIndex(), 3);
    // A click on the window's own icon brings it back.
    emit tray->clicked();
    QVERIFY(w.isVisible());
}

void TestFusen::closeRemovesTrayIcon()
{
    TFusenForm &w = window();
    w.ShowMailList(mails(1));
    FakeTray *tray = trayOf(w);
    // The window's own popup menu is the tray icon's menu.
    QCOMPARE(tray->menu, w.PopupMenu1);
    // Closing answers like a click on the agent's icon: a sounding alarm stops.
    m_form->PatternSound->setChecked(true);
    m_form->StartAlarm();
    QVERIFY(m_form->SoundTimer->isEnabled());
    w.X1->trigger();
    QVERIFY(!m_form->SoundTimer->isEnabled());
    QVERIFY(!w.isVisible());
    QVERIFY(!tray->visible);
    // After the close, 9000 ms of fake clock (three blink periods) must change neither the icon
    // index nor the fake tray's count of icon changes.
    const int index = w.CoolTrayIcon1->iconIndex();
    const int changes = tray->iconChanges;
    m_fake->clock.advance(9000);
    QCOMPARE(w.CoolTrayIcon1->iconIndex(), index);
    QCOMPARE(tray->iconChanges, changes);
    // A new fill brings window and icon back, blinking.
    w.ShowMailList(mails(2));
    QVERIFY(w.isVisible());
    QVERIFY(tray->visible);
    // One blink period after the refill, the index is 4, as in hideKeepsBlinking.
    m_fake->clock.advance(3000);
    QCOMPARE(w.CoolTrayIcon1->iconIndex(), 4);
}

// Only some ids count as error markers: "-1" and "-2" for mail, "-4" for schedules, "-1" for
// messages, and "-1" and "-12" for approvals. Mail "-3", a trailing blank, "0", a bare minus, and
// letters before or after the minus raise no box. The box text and caption come from different
// fields for each kind; the approval text keeps its spelled-out marker, and its caption is fixed.
void TestFusen::errorMarkers_data()
{
    QTest::addColumn<QString>("kind");
    QTest::addColumn<QString>("id");
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("caption");
    QTest::newRow("mail -1") << "mail"
                             << "-1"
                             << "接続 できません"
                             << "POP3";
    QTest::newRow("mail -2") << "mail"
                             << "-2"
                             << "接続 できません"
                             << "POP3";
    QTest::newRow("mail -3") << "mail"
                             << "-3"
                             << ""
                             << "";
    QTest::newRow("mail -1 with a blank") << "mail"
                                          << "-1 "
                                          << ""
                                          << "";
    QTest::newRow("schedule -4") << "schedule"
                                 << "-4"
                                 << "取得 失敗"
                                 << "予定";
    QTest::newRow("schedule 0") << "schedule"
                                << "0"
                                << ""
                                << "";
    QTest::newRow("message -1") << "message"
                                << "-1"
                                << "取得 失敗"
                                << "管理者 エラー";
    QTest::newRow("approval -1") << "approval"
                                 << "-1"
                                 << "取得 失敗#13#10"
                                 << "承認依頼取得エラー";
    QTest::newRow("approval -12") << "approval"
                                  << "-12"
                                  << "取得 失敗#13#10"
                                  << "承認依頼取得エラー";
    QTest::newRow("approval -") << "approval"
                                << "-"
                                << ""
                                << "";
    QTest::newRow("approval -A1") << "approval"
                                  << "-A1"
                                  << ""
                                  << "";
    QTest::newRow("approval A-1") << "approval"
                                  << "A-1"
                                  << ""
                                  << "";
}

// Each kind puts the error text in the field its table shows. Mail uses the subject with the
// sender as caption, schedules use the last field, and messages use the comment.
void TestFusen::errorMarkers()
{
    QFETCH(QString, kind);
    QFETCH(QString, id);
    QFETCH(QString, text);
    QFETCH(QString, caption);
    TFusenForm &w = window();
    if (kind == "mail")
        w.ShowMailList({mail(id, "接続#13#10できません", "POP3")});
    else if (kind == "schedule")
        w.ShowScheduleList({TSchedule{id.toLongLong(), 0, 0, 0, "予定", "取得#9失敗"}});
    else if (kind == "message")
        w.ShowMessageList({TMsgComment{id.toLongLong(), 0, "管理者", "エラー", "取得#13#10失敗", ""}});
    else
        w.ShowApprovalList({TSanction{id, 0, "取得 失敗#13#10", false}});
    const QList<BoxCall> &calls = m_fake->boxes.calls;
    if (text.isEmpty()) {
        QCOMPARE(calls.size(), 0);
    } else {
        QCOMPARE(calls.size(), 1);
        QCOMPARE(calls[0].text, text);
        QCOMPARE(calls[0].caption, caption);
        QCOMPARE(calls[0].icon, MbIcon::Error);
        // The box is owned by the window's grid, so it goes away with the grid; realBoxDuringFill
        // relies on this.
        QCOMPARE(calls[0].owner, w.Grid1);
    }
    // The row is there all the same.
    QCOMPARE(w.Grid1->rowCount(), 2);
    QVERIFY(!w.Grid1->cell(0, 1).isEmpty());
}

// Within one fill at most ten boxes appear. The tenth shows the subject with index 9, while all
// twelve rows are filled and row 12 holds the last subject. The next fill starts counting again
// and adds one box, making 11.
void TestFusen::markerBoxesBounded()
{
    // Twelve broken records give ten boxes and twelve rows; the next fill counts afresh.
    TFusenForm &w = window();
    ArrayOfTMailHeader list;
    for (int i = 0; i < 12; ++i)
        list.append(mail("-1", QStringLiteral("失敗%1").arg(i), "POP3"));
    w.ShowMailList(list);
    QCOMPARE(m_fake->boxes.calls.size(), 10);
    QCOMPARE(m_fake->boxes.calls.last().text, QStringLiteral("失敗9"));
    QCOMPARE(w.Grid1->rowCount(), 13);
    QCOMPARE(w.Grid1->cell(2, 12), QStringLiteral("失敗11"));
    w.ShowMailList({mail("-2", "再度", "POP3")});
    QCOMPARE(m_fake->boxes.calls.size(), 11);
}

void TestFusen::boxDuringFill()
{
    // While an error box is open a poll may replace the list it came from and destroy the window.
    m_form->MailForm = new TFusenForm(*m_form);
    m_form->MailForm->setObjectName(QStringLiteral("MailForm"));
    m_form->MailList = {mail("-1", "失敗"), mail("7", "元の二通目")};
    // The fake's onShow runs while the box is "open". Here it swaps the controller's mail list for
    // a new one.
    m_fake->boxes.onShow = [this](const BoxCall &) {
        m_form->MailList = {mail("8", "新"), mail("9", "新二")};
    };
    m_form->MailForm->ShowMailList(m_form->MailList);
    // The fill goes on with the records it was given: row 2 still shows the original second mail,
    // not the swapped-in list.
    QCOMPARE(m_form->MailForm->Grid1->cell(2, 2), QStringLiteral("元の二通目"));

    // The second fill's box destroys the window itself. The fill must stop there without touching
    // the window, leaving the controller's QPointer null after two boxes in total.
    m_fake->boxes.onShow = [this](const BoxCall &) { TMainForm::DestroyForm(m_form->MailForm); };
    m_form->MailForm->ShowMailList({mail("-2", "失敗"), mail("7", "二通目")});
    QVERIFY(m_form->MailForm.isNull());
    QCOMPARE(m_fake->boxes.calls.size(), 2);
}

void TestFusen::realBoxDuringFill_data()
{
    // What ends the marker's box: the user, the controller destroying the window meanwhile,
    // or the window deleted outright (its owner going).
    QTest::addColumn<QString>("end");
    QTest::addColumn<bool>("filled");
    QTest::newRow("answered") << "answer" << true;
    QTest::newRow("window destroyed by the controller") << "destroy" << false;
    QTest::newRow("window deleted outright") << "delete" << false;
}

// Uses real QMessageBox dialogs instead of the fake. Each box runs its own modal loop inside
// ShowMailList, so zero-delay timers queued before the fill fire while the box is open.
void TestFusen::realBoxDuringFill()
{
    QFETCH(QString, end);
    QFETCH(bool, filled);
    QtMessageBoxes realBoxes;
    Platform platform = m_fake->platform();
    platform.boxes = &realBoxes;
    TMainForm form(platform, m_ini, nullptr, TMainForm::StartLater);
    form.MailForm = new TFusenForm(form);
    form.MailForm->setObjectName(QStringLiteral("MailForm"));
    // A QPointer sees the window's deletion. The raw grid pointer is taken first so the timer can
    // search the grid even when the window is deleted in that same callback.
    const QPointer<TFusenForm> window = form.MailForm;
    QWidget *const grid = window->Grid1;

    QPointer<QMessageBox> box;
    QWidget *boxParent = nullptr;
    bool openAfterDestroy = false, referenceGone = false;
    // Runs inside the first box's modal loop. It finds the box as a child of the grid and ends it
    // in one of three ways according to the row.
    QTimer::singleShot(0, &form, [&] {
        box = grid->findChild<QMessageBox *>();
        if (!box) return;
        boxParent = box->parentWidget();
        if (end == "answer") {
            box->accept();
        } else if (end == "destroy") {
            TMainForm::DestroyForm(form.MailForm);
            referenceGone = form.MailForm.isNull();
            // Right after DestroyForm the box must still be showing and the window hidden but not
            // yet deleted; the deletion waits for the fill to return.
            openAfterDestroy = box && box->isVisible() && window && !window->isVisible();
            // The user reads it and answers after the poll has gone on.
            QTimer::singleShot(0, box, [&] { box->accept(); });
        } else {
            // Deleting the window deletes its grid and with it the box, which ends the box's modal
            // loop.
            delete window.data();
        }
    });
    // Never leave a box hanging, whatever happened above.
    QTimer::singleShot(10000, &form, [] {
        if (auto *b = qobject_cast<QMessageBox *>(QApplication::activeModalWidget())) b->reject();
    });
    window->ShowMailList({mail("-1", "接続できません", "POP3"), mail("7", "二通目")});

    QCOMPARE(boxParent, grid);
    // In every row the box has been deleted by the time the fill returns.
    QVERIFY(box.isNull());
    if (filled) {
        QVERIFY(window);
        QVERIFY(window->isVisible());
        QCOMPARE(window->Grid1->cell(2, 2), QStringLiteral("二通目"));
        return;
    }
    if (end == "destroy") {
        QVERIFY(referenceGone);
        QVERIFY(openAfterDestroy);
        // Freed once the code that waited on the box has returned.
        QTRY_VERIFY(window.isNull());
    } else {
        QVERIFY(window.isNull());
    }
    QVERIFY(form.MailForm.isNull());
}

// The controller's message list is never filled here, so the trigger on row 1 must refuse with a
// "not found" box. While that box is open the window is destroyed; the box stays up, and the
// window is freed only after the box is answered.
void TestFusen::realRefusalBoxWindowDestroyed()
{
    // "既読にする" on a message a poll found gone; while its refusal is open the poll empties the
    // list and destroys the window.
    QtMessageBoxes realBoxes;
    Platform platform = m_fake->platform();
    platform.boxes = &realBoxes;
    TMainForm form(platform, m_ini, nullptr, TMainForm::StartLater);
    form.MsgForm = new TFusenForm(form);
    form.MsgForm->setObjectName(QStringLiteral("MsgForm"));
    const QPointer<TFusenForm> window = form.MsgForm;
    window->ShowMessageList({TMsgComment{31, 0, "受付", "伝言", "電話", ""}});
    window->Grid1->setCurrentRow(1);

    QString text;
    bool openAfter = false;
    QTimer::singleShot(0, &form, [&] {
        // Looks the box up under the grid, the owner errorMarkers shows for boxes.
        QMessageBox *box = window->Grid1->findChild<QMessageBox *>();
        if (!box) return;
        text = box->text();
        TMainForm::DestroyForm(form.MsgForm);
        openAfter = box->isVisible();
        // The answer is queued on the box so it comes after DestroyForm has returned within the
        // same modal loop.
        QTimer::singleShot(0, box, [box] { box->accept(); });
    });
    QTimer::singleShot(10000, &form, [] {
        if (auto *b = qobject_cast<QMessageBox *>(QApplication::activeModalWidget())) b->reject();
    });
    window->X2->trigger();

    QCOMPARE(text, QStringLiteral("選択された行の伝言メッセージが見つかりません。"));
    QVERIFY(openAfter);
    QVERIFY(form.MsgForm.isNull());
    QTRY_VERIFY(window.isNull());
}

void TestFusen::refillDuringBox_data()
{
    // While the first fill's box is open the window is filled again from another list.
    QTest::addColumn<int>("refillCount");
    QTest::newRow("longer list") << 5;
    QTest::newRow("shorter list") << 1;
}

// The first fill's box starts a second fill from a list with no markers. The guard makes only the
// first box refill, though no second box is expected anyway.
void TestFusen::refillDuringBox()
{
    QFETCH(int, refillCount);
    TFusenForm &w = window();
    ArrayOfTMailHeader refill;
    for (int i = 0; i < refillCount; ++i)
        refill << mail(QString::number(100 + i), QStringLiteral("新%1").arg(i));
    bool refilled = false;
    m_fake->boxes.onShow = [&](const BoxCall &) {
        if (refilled) return;
        refilled = true;
        w.ShowMailList(refill);
    };
    // The older fill must not go on writing its second mail over the newer rows. The rows, caption
    // and subjects all come from the refill, whether it is longer or shorter.
    w.ShowMailList({mail("-1", "失敗", "POP3"), mail("7", "古い二通目")});
    // The newer fill holds the window; the older one ended at its box.
    QCOMPARE(m_fake->boxes.calls.size(), 1);
    QCOMPARE(w.Grid1->rowCount(), refillCount + 1);
    QCOMPARE(w.CaptionText, QStringLiteral("メール(%1)").arg(refillCount));
    for (int i = 0; i < refillCount; ++i)
        QCOMPARE(w.Grid1->cell(2, i + 1), QStringLiteral("新%1").arg(i));
    QVERIFY(w.isVisible());
}

// With column 0 at 30 and column 2 at 80 pixels, a subject too long for its cell is hinted in
// full, and a short one is not. The truncated time in the narrow column 0 is hinted with its full
// text, but at its default width it fits and gets no hint.
void TestFusen::hoverHint_data()
{
    QTest::addColumn<QByteArray>("ini");
    QTest::addColumn<int>("col");
    QTest::addColumn<QString>("subject");
    QTest::addColumn<QString>("hint"); // none when empty
    const QString longSubject = QStringLiteral("来週の定例会議の議題と資料の準備についてのお知らせ");
    const QByteArray narrow("[MailForm]\r\n0=30\r\n2=80\r\n");
    QTest::newRow("long subject") << narrow << 2 << longSubject << longSubject;
    QTest::newRow("short subject") << narrow << 2 << QStringLiteral("連絡") << QString();
    // Our choice: the time column is hinted by the same rule as the others.
    QTest::newRow("time column narrowed") << narrow << 0 << longSubject << QStringLiteral("2008/02/11 09:05");
    QTest::newRow("time column at its default width") << QByteArray() << 0 << longSubject << QString();
}

void TestFusen::hoverHint()
{
    QFETCH(QByteArray, ini);
    QFETCH(int, col);
    QFETCH(QString, subject);
    QFETCH(QString, hint);
    if (!ini.isEmpty()) writeFile(m_ini, ini);
    TFusenForm &w = window();
    w.ShowMailList({mail("1", subject)});
    w.ToggleExpanded();
    // cellRect is in the grid's coordinates, so the centre is mapped into the viewport that
    // receives the mouse move.
    const QRect cell = w.Grid1->cellRect(col, 1);
    QTest::mouseMove(w.Grid1->viewport(), w.Grid1->viewport()->mapFrom(w.Grid1, cell.center()));
    QCOMPARE(w.Grid1->showHint(), !hint.isEmpty());
    if (!hint.isEmpty()) QCOMPARE(w.Grid1->hintText(), hint);
    // Over the header nothing is hinted.
    QTest::mouseMove(w.Grid1->horizontalHeader()->viewport(), QPoint(120, 5));
    QVERIFY(!w.Grid1->showHint());
}

// ReadRows holds body row numbers. Those rows are painted with the window palette's Dark colour,
// and the pixel is sampled 4 pixels in from the right edge of column 4 to miss the text.
void TestFusen::readRowsGrey()
{
    TFusenForm &w = window(QStringLiteral("MsgForm"));
    w.ShowMessageList({TMsgComment{1, 0, "a", "b", "c", "d"}, TMsgComment{2, 0, "a", "b", "c", "d"}});
    w.ToggleExpanded();
    w.ReadRows << 1;
    const QImage img = w.Grid1->grab().toImage();
    const QColor shadow = w.palette().color(QPalette::Dark);
    const auto pixel = [&](int row) {
        const QRect r = w.Grid1->cellRect(4, row);
        return img.pixelColor(r.right() - 4, r.center().y());
    };
    QCOMPARE(pixel(1).rgb(), shadow.rgb());
    // The message table has no stripes.
    QCOMPARE(pixel(2).rgb(), w.Grid1->palette().color(QPalette::Base).rgb());
    // Shown again, nothing is read any more.
    w.hide();
    w.CoolTrayIcon1Click();
    QVERIFY(w.ReadRows.isEmpty());
}

// 2147483648 is one above the largest 32-bit signed value and -2147483649 one below the smallest.
// Both are refused with the id in the text. -2147483648 itself is accepted and passed on.
void TestFusen::markReadRefusals_data()
{
    QTest::addColumn<int>("row");
    QTest::addColumn<qint64>("id");
    QTest::addColumn<QString>("box");
    QTest::newRow("row past the list") << 2 << qint64(5) << "選択された行の伝言メッセージが見つかりません。";
    QTest::newRow("id above 32 bits")
        << 1 << qint64(2147483648LL) << "伝言メッセージの番号が範囲外です。(2147483648)";
    QTest::newRow("id below 32 bits")
        << 1 << qint64(-2147483649LL) << "伝言メッセージの番号が範囲外です。(-2147483649)";
    // Sent on: not logged in, the controller says so in its balloon.
    QTest::newRow("in range") << 1 << qint64(-2147483648LL) << "";
}

void TestFusen::markReadRefusals()
{
    QFETCH(int, row);
    QFETCH(qint64, id);
    QFETCH(QString, box);
    TFusenForm &w = window(QStringLiteral("MsgForm"));
    // The window shows two messages but the controller's list keeps only the first. Row 2
    // therefore names a message the controller no longer has.
    const ArrayOfTMsgComment shown{TMsgComment{id, 0, "a", "b", "c", "d"},
                                   TMsgComment{9, 0, "a", "b", "c", "d"}};
    w.ShowMessageList(shown);
    m_form->MessageList = {shown.first()};
    // Negative ids can raise marker boxes during the fill, so those are dropped before the trigger
    // is checked.
    m_fake->boxes.calls.clear();
    w.Grid1->setCurrentRow(row);
    w.X2->trigger();
    if (box.isEmpty()) {
        QCOMPARE(m_fake->boxes.calls.size(), 0);
        QCOMPARE(m_fake->tray.balloons.size(), 1);
    } else {
        QCOMPARE(m_fake->boxes.calls.size(), 1);
        QCOMPARE(m_fake->boxes.calls[0].text, box);
        QCOMPARE(m_fake->boxes.calls[0].caption, QStringLiteral("伝言メッセージ既読設定"));
        QCOMPARE(m_fake->tray.balloons.size(), 0);
    }
    // Whether refused or passed on while not logged in, no row is marked read.
    QVERIFY(w.ReadRows.isEmpty());
}

void TestFusen::markReadGreysRow()
{
    // The cipher key text is set before the simulated portal starts and before the controller
    // reads its settings.
    CipherKeyText = QStringLiteral("TESTPCzvPop6");
    PortalSim portal;
    // PortalSim is a local server the controller talks to. Its seed holds one logged-in user with
    // two unread messages, ids 31 and 32.
    QVERIFY2(portal.start(), qPrintable(portal.errorString()));
    const auto message = [](int id, const char *subject) {
        return QJsonObject{{"id", id},           {"addTime", "now-30m"}, {"from", "受付"},
                           {"subject", subject}, {"comment", "電話"},    {"request", ""}};
    };
    QVERIFY(portal.seed(QJsonObject{
        {"users", QJsonArray{QJsonObject{{"id", 7},
                                         {"name", "taro"},
                                         {"password", "pw"},
                                         {"loggedIn", true},
                                         {"messages", QJsonArray{message(31, "一"), message(32, "二")}}}}}}));
    // Points the controller at the simulator's URL under the seeded user's name.
    writeFile(m_ini, QStringLiteral("[SETTING]\r\nURL=%1\r\nUSR=taro\r\n").arg(portal.baseUrl()).toUtf8());
    // The windows are dropped before the controller is replaced, since each holds a reference to
    // the old one.
    m_windows.clear();
    m_form = std::make_unique<TMainForm>(m_fake->platform(), m_ini, nullptr, TMainForm::StartLater);
    m_form->LoadSettings();
    // The seeded user's id; with it the request is sent to the portal instead of being answered in
    // a balloon.
    m_form->UserInfo.UniqID = 7;
    const ArrayOfTMsgComment list{TMsgComment{31, 0, "受付", "一", "電話", ""},
                                  TMsgComment{32, 0, "受付", "二", "電話", ""}};
    m_form->MessageList = list;
    TFusenForm &w = window(QStringLiteral("MsgForm"));
    w.ShowMessageList(list);
    w.O1Click();
    // Row 2 holds message 32, so only that one may end up read on the portal.
    w.Grid1->setCurrentRow(2);
    w.X2->trigger();
    QCOMPARE(w.ReadRows, QList<int>{2});
    bool read32 = false, read31 = false;
    // Reads the portal's stored messages back: 32 must be marked read and 31 untouched.
    for (const QJsonValue &m : portal.messages(QStringLiteral("taro"))) {
        read31 = read31 || (m.toObject()["id"].toInteger() == 31 && m.toObject()["read"].toBool());
        read32 = read32 || (m.toObject()["id"].toInteger() == 32 && m.toObject()["read"].toBool());
    }
    QVERIFY(read32);
    QVERIFY(!read31);
    const QImage img = w.Grid1->grab().toImage();
    const QRect cell = w.Grid1->cellRect(4, 2);
    QCOMPARE(img.pixelColor(cell.right() - 4, cell.center().y()).rgb(),
             w.palette().color(QPalette::Dark).rgb());
    // Refilled, the row is no longer marked.
    w.ShowMessageList(list);
    QVERIFY(w.ReadRows.isEmpty());
}

// Notes stack at x = 5 from y = 5 in a fixed kind order (mail, schedule, message, approval) with a
// 5-pixel gap, whatever order they were filled in. Folded notes are 40 high, so they sit at 5, 50,
// 95 and 140.
void TestFusen::arrangeWindows()
{
    // The controller owns these and destroys them.
    auto make = [&](QPointer<TFusenForm> &slot, const char *name) {
        slot = new TFusenForm(*m_form);
        slot->setObjectName(QString::fromLatin1(name));
        return slot.data();
    };
    TFusenForm *mailW = make(m_form->MailForm, "MailForm");
    TFusenForm *schedW = make(m_form->SchedForm, "SchedForm");
    TFusenForm *msgW = make(m_form->MsgForm, "MsgForm");
    TFusenForm *approW = make(m_form->ApproForm, "ApproForm");
    approW->ShowApprovalList({TSanction{"1", 0, "t", false}});
    msgW->ShowMessageList({TMsgComment{1, 0, "a", "b", "c", "d"}});
    schedW->ShowScheduleList({TSchedule{1, 0, 0, 0, "s", "c"}, TSchedule{2, 0, 0, 0, "s", "c"}});
    mailW->ShowMailList(mails(1));
    QCOMPARE(mailW->pos(), QPoint(5, 5));
    QCOMPARE(schedW->pos(), QPoint(5, 50));
    QCOMPARE(msgW->pos(), QPoint(5, 95));
    QCOMPARE(approW->pos(), QPoint(5, 140));
    // Expanding the schedule (3 rows: 66 + 40) pushes the rest down; a hidden window takes no room.
    msgW->SpeedButton1Click();
    schedW->ToggleExpanded();
    QCOMPARE(schedW->pos(), QPoint(5, 50));
    // Two schedules give three rows: 66 + 40 = 106 high. The hidden message note is skipped, so
    // approval moves to 50 + 106 + 5 = 161.
    QCOMPARE(approW->pos(), QPoint(5, 50 + 106 + 5));
    // Without a mail window the schedule moves to the top.
    delete mailW;
    ArrangeWindows(*m_form);
    QCOMPARE(schedW->pos(), QPoint(5, 5));
    QCOMPARE(approW->pos(), QPoint(5, 116));
}

// Row 0 is the header: setCell on row 0 sets header data, and cell(col, row) takes the column
// first. Even body rows get the fixed light stripe, odd ones the palette base. The pixel sampled 4
// in from the cell's right edge avoids text.
void TestFusen::gridStripesAndCells()
{
    TStringGridEx grid;
    grid.setColCount(2);
    grid.setRowCount(4);
    grid.setCell(0, 0, "h0");
    grid.setCell(1, 2, "b");
    grid.resize(200, 150);
    grid.show();
    QCOMPARE(grid.colWidth(1), TStringGridEx::DefaultColWidth);
    QCOMPARE(grid.cell(1, 2), QStringLiteral("b"));
    QCOMPARE(grid.model()->headerData(0, Qt::Horizontal).toString(), QStringLiteral("h0"));
    QCOMPARE(grid.editTriggers(), QAbstractItemView::NoEditTriggers);
    const QImage img = grid.grab().toImage();
    const auto back = [&](int row) {
        const QRect r = grid.cellRect(0, row);
        return img.pixelColor(r.right() - 4, r.center().y());
    };
    QCOMPARE(back(1), grid.palette().color(QPalette::Base));
    QCOMPARE(back(2), QColor(240, 251, 255));
    QCOMPARE(back(3), grid.palette().color(QPalette::Base));
    int col = -1, row = -1;
    QVERIFY(grid.mouseToCell(grid.cellRect(1, 3).center(), col, row));
    QCOMPARE(QPoint(col, row), QPoint(1, 3));
    // mouseToCell also answers for a point in the header row, giving row 0.
    QVERIFY(grid.mouseToCell(grid.cellRect(1, 0).center(), col, row));
    QCOMPARE(QPoint(col, row), QPoint(1, 0));
    // Below the last row there is no cell.
    QVERIFY(!grid.mouseToCell(QPoint(10, grid.cellRect(0, 3).bottom() + 10), col, row));
    // A new column is left-aligned at the default width.
    grid.setColCount(3);
    QCOMPARE(grid.colWidth(2), TStringGridEx::DefaultColWidth);
    QCOMPARE(grid.colAlignment(2), Qt::Alignment(Qt::AlignLeft));
    // Each spelled-out pair is replaced by one blank, and so is a single spelled-out tab. Real
    // line breaks and other markers such as "#1" are kept.
    QCOMPARE(FlattenText("a#13#10b#9c\r\nd#1"), QStringLiteral("a b c\r\nd#1"));
}

void TestFusen::darkPaletteKeepsTextReadable()
{
    // Restores the previous application palette when the slot ends, even if an assertion fails.
    const ScopedAppPalette dark(DarkPalette());
    TFusenForm &w = window();
    w.ShowMailList({mail("1", "一通目の件名"), mail("2", "二通目の件名"), mail("3", "三通目の件名")});
    // The caption on the note's fixed fuchsia, left of the hide button. White text with its
    // white shadow reaches 3.1 there.
    const QImage note = w.grab().toImage();
    // The note keeps its fixed fuchsia under any palette, so the caption text, measured over the
    // left 100 pixels, must reach 4.5 against it.
    QVERIFY(TextContrast(note, QRect(0, 0, 100, 40), QColor(255, 0, 255)) >= 4.5);

    w.ToggleExpanded();
    // The stripe colour stays light while the dark palette's base is dark. The text in each row
    // has to read on both, so both rows are measured.
    QImage grid = w.Grid1->grab().toImage();
    // Shrinking each cell by 2 pixels keeps grid lines out of the contrast measure.
    const auto inside = [&](int col, int row) { return w.Grid1->cellRect(col, row).adjusted(2, 2, -2, -2); };
    const auto back = [&](const QImage &img, int col, int row) {
        const QRect r = w.Grid1->cellRect(col, row);
        return img.pixelColor(r.right() - 2, r.top() + 2);
    };
    // Row 2 is striped in the fixed light colour; row 1 has the palette's dark base.
    QCOMPARE(back(grid, 2, 2), QColor(240, 251, 255));
    QVERIFY(TextContrast(grid, inside(2, 2), QColor(240, 251, 255)) >= 4.5);
    QCOMPARE(back(grid, 2, 1), DarkPalette().color(QPalette::Base));
    QVERIFY(TextContrast(grid, inside(2, 1), DarkPalette().color(QPalette::Base)) >= 4.5);

    // A read message stands out from the unread ones, whose background is the palette's base
    // (this palette's shadow colour is nearly that too), and its text reads on it.
    TFusenForm &m = window(QStringLiteral("MsgForm"));
    m.ShowMessageList({TMsgComment{1, at(2008, 2, 11, 9, 0), "佐藤", "件名", "詳細", "鈴木"},
                       TMsgComment{2, at(2008, 2, 11, 9, 0), "佐藤", "件名", "詳細", "鈴木"}});
    m.ToggleExpanded();
    m.ReadRows << 1;
    grid = m.Grid1->grab().toImage();
    const QRect cell = m.Grid1->cellRect(2, 1), unread = m.Grid1->cellRect(2, 2);
    const QColor read = grid.pixelColor(cell.right() - 2, cell.top() + 2);
    QCOMPARE(grid.pixelColor(unread.right() - 2, unread.top() + 2), DarkPalette().color(QPalette::Base));
    // The read row's colour has to stand 1.5 apart from the dark base and still carry text at 4.5.
    QVERIFY(ColourContrast(read, DarkPalette().color(QPalette::Base)) >= 1.5);
    QVERIFY(TextContrast(grid, cell.adjusted(2, 2, -2, -2), read) >= 4.5);
}

void TestFusen::accessibleNames_data()
{
    QTest::addColumn<QString>("kind");
    QTest::addColumn<int>("count");
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("description");
    QTest::addColumn<QString>("table");
    QTest::newRow("3 mails") << "mail" << 3 << "メール(3)" << "3件のメールが届いています" << "メールの一覧";
    QTest::newRow("12 approvals") << "approval" << 12 << "承認依頼(12)" << "12件の承認依頼があります"
                                  << "承認依頼の一覧";
}

// The window's accessible name is its caption, and its description is the hint without the padding
// blanks. The hide button and the table have fixed names per kind.
void TestFusen::accessibleNames()
{
    QFETCH(QString, kind);
    QFETCH(int, count);
    QFETCH(QString, name);
    QFETCH(QString, description);
    QFETCH(QString, table);
    TFusenForm &w = window();
    if (kind == "mail") {
        w.ShowMailList(mails(count));
    } else {
        ArrayOfTSanction list;
        for (int i = 0; i < count; ++i)
            list << TSanction{QString::number(i), at(2008, 2, 11, 9, 0), QStringLiteral("稟議"), false};
        w.ShowApprovalList(list);
    }
    QCOMPARE(accessibleName(&w), name);
    QCOMPARE(QAccessible::queryAccessibleInterface(&w)->text(QAccessible::Description), description);
    QCOMPARE(accessibleName(w.SpeedButton1), QStringLiteral("非表示"));
    QCOMPARE(accessibleName(w.Grid1), table);
}

// Enter, keypad Enter and Space toggle between folded and open. Escape only hides, keeping both
// the open state and the icon. Ctrl+W leaves the note folded, hidden and without its icon. Any
// other key changes nothing.
void TestFusen::keys_data()
{
    QTest::addColumn<bool>("expandedBefore");
    QTest::addColumn<int>("key");
    QTest::addColumn<int>("modifiers");
    QTest::addColumn<bool>("expanded");
    QTest::addColumn<bool>("visible");
    QTest::addColumn<bool>("trayIcon");
    QTest::newRow("Enter opens") << false << int(Qt::Key_Return) << 0 << true << true << true;
    QTest::newRow("keypad Enter folds") << true << int(Qt::Key_Enter) << int(Qt::KeypadModifier) << false << true
                                        << true;
    QTest::newRow("Space opens") << false << int(Qt::Key_Space) << 0 << true << true << true;
    QTest::newRow("Space folds") << true << int(Qt::Key_Space) << 0 << false << true << true;
    QTest::newRow("Escape hides, the icon stays") << true << int(Qt::Key_Escape) << 0 << true << false << true;
    QTest::newRow("Ctrl+W closes") << false << int(Qt::Key_W) << int(Qt::ControlModifier) << false << false
                                   << false;
    QTest::newRow("other keys do nothing") << false << int(Qt::Key_A) << 0 << false << true << true;
}

void TestFusen::keys()
{
    QFETCH(bool, expandedBefore);
    QFETCH(int, key);
    QFETCH(int, modifiers);
    QFETCH(bool, expanded);
    QFETCH(bool, visible);
    QFETCH(bool, trayIcon);
    TFusenForm &w = window();
    w.ShowMailList(mails(2));
    if (expandedBefore) w.ToggleExpanded();
    // Brought up from its tray icon, the note has the keyboard.
    w.CoolTrayIcon1Click();
    QTRY_VERIFY(w.isActiveWindow());
    w.setFocus();
    QVERIFY(w.hasFocus());
    QTest::keyClick(&w, Qt::Key(key), Qt::KeyboardModifiers(modifiers));
    QCOMPARE(w.IsExpanded(), expanded);
    QCOMPARE(w.isVisible(), visible);
    QCOMPARE(trayOf(w)->visible, trayIcon);
}

// Inside the table, Down moves the current row and Space leaves the open note as it is. Tab moves
// focus out of the table without changing the row. Return and Escape still fold and hide from
// there.
void TestFusen::keysInTheTable()
{
    TFusenForm &w = window();
    w.ShowMailList(mails(3));
    // Opened directly rather than toggled, so the note is expanded before the table takes focus.
    w.O1Click();
    QTRY_VERIFY(w.isActiveWindow());
    w.Grid1->setFocus();
    w.Grid1->setCurrentRow(1);
    // The arrows and the space bar work the table; Tab goes back to the note.
    QTest::keyClick(w.Grid1, Qt::Key_Down);
    QCOMPARE(w.Grid1->currentRow(), 2);
    QTest::keyClick(w.Grid1, Qt::Key_Space);
    QVERIFY(w.IsExpanded());
    QTest::keyClick(w.Grid1, Qt::Key_Tab);
    QVERIFY(!w.Grid1->hasFocus());
    QCOMPARE(w.Grid1->currentRow(), 2);
    // Enter folds from anywhere in the note, Escape hides from anywhere.
    w.Grid1->setFocus();
    QTest::keyClick(w.Grid1, Qt::Key_Return);
    QVERIFY(!w.IsExpanded());
    w.ToggleExpanded();
    w.Grid1->setFocus();
    QTest::keyClick(w.Grid1, Qt::Key_Escape);
    QVERIFY(!w.isVisible());
    QVERIFY(trayOf(w)->visible);
}

// partWidth is the column's width in each kind's table. A saved width is kept as it is, narrower
// or wider. The "saved wider" row is an approval list read from the MailForm section, because
// window() names every window MailForm by default.
void TestFusen::timeColumnFitsTheFont_data()
{
    QTest::addColumn<QString>("kind");
    QTest::addColumn<QByteArray>("ini");
    QTest::addColumn<QString>("text");   // the widest time the column shows
    QTest::addColumn<int>("partWidth");  // the column's width in the kind's table
    QTest::addColumn<int>("savedWidth"); // 0: none saved
    QTest::newRow("mail") << "mail" << QByteArray() << "2026/12/15 19:00" << 100 << 0;
    QTest::newRow("schedule, one day") << "schedule" << QByteArray() << "2026/12/15 19:00 ～ 20:30" << 180 << 0;
    QTest::newRow("message") << "message" << QByteArray() << "2026/12/15 19:00" << 100 << 0;
    QTest::newRow("approval") << "approval" << QByteArray() << "2026/12/15 19:00" << 100 << 0;
    QTest::newRow("saved narrower, kept") << "mail" << QByteArray("[MailForm]\r\n0=70\r\n") << "2026/12/15 19:00"
                                          << 100 << 70;
    QTest::newRow("saved wider, kept") << "approval" << QByteArray("[MailForm]\r\n0=240\r\n")
                                       << "2026/12/15 19:00" << 100 << 240;
}

void TestFusen::timeColumnFitsTheFont()
{
    QFETCH(QString, kind);
    QFETCH(QByteArray, ini);
    QFETCH(QString, text);
    QFETCH(int, partWidth);
    QFETCH(int, savedWidth);
    if (!ini.isEmpty()) writeFile(m_ini, ini);
    TFusenForm &w = window();
    const double start = at(2026, 12, 15, 19, 0);
    if (kind == "mail")
        w.ShowMailList({TMailHeader{"1", start, "山田", "件名"}});
    else if (kind == "schedule")
        w.ShowScheduleList({TSchedule{1, start, at(2026, 12, 15, 20, 30), 0, "会議", ""}});
    else if (kind == "message")
        w.ShowMessageList({TMsgComment{1, start, "佐藤", "件名", "詳細", "鈴木"}});
    else
        w.ShowApprovalList({TSanction{"1", start, "稟議", false}});
    w.ToggleExpanded();
    QCOMPARE(w.Grid1->cell(0, 1), text);
    const int width = w.Grid1->colWidth(0);
    if (savedWidth) {
        QCOMPARE(width, savedWidth);
        return;
    }
    // Whole in the table's font, with the room the hover rule leaves; never narrower than the
    // kind's table, and not much wider than needed.
    const int needed = QFontMetrics(w.Grid1->font()).horizontalAdvance(text) + 10;
    QVERIFY2(width >= needed, qPrintable(QStringLiteral("%1 < %2").arg(width).arg(needed)));
    QVERIFY(width >= partWidth);
    QVERIFY(width <= std::max(partWidth, needed + 16));
    // So the cell needs no hint.
    QTest::mouseMove(w.Grid1->viewport(), w.Grid1->viewport()->mapFrom(w.Grid1, w.Grid1->cellRect(0, 1).center()));
    QVERIFY(!w.Grid1->showHint());
}

void TestFusen::boxesAndMenusInTheFormsFont()
{
    // The family the form font resolves to on this system; menus and boxes must resolve to the
    // same one.
    const QString family = QFontInfo(FormFont()).family();
    TFusenForm &w = window();
    for (QMenu *menu : {w.PopupMenu1, w.PopupMenu2, m_form->PopupMenu1})
        QCOMPARE(QFontInfo(menu->font()).family(), family);
    // The controller's popup menu is also held at 12 pixels.
    QCOMPARE(QFontInfo(m_form->PopupMenu1->font()).pixelSize(), 12);
    QtMessageBoxes realBoxes;
    QString boxFamily;
    // Runs inside the box's modal loop, reads the resolved font family and answers the box.
    QTimer::singleShot(0, &w, [&] {
        if (auto *box = qobject_cast<QMessageBox *>(QApplication::activeModalWidget())) {
            boxFamily = QFontInfo(box->font()).family();
            box->accept();
        }
    });
    // Never leave a box hanging.
    QTimer::singleShot(10000, &w, [] {
        if (auto *b = qobject_cast<QMessageBox *>(QApplication::activeModalWidget())) b->reject();
    });
    // A real box with no owner widget, shown through the same box service the windows use.
    realBoxes.show(nullptr, QStringLiteral("接続できません"), QStringLiteral("ZelvoPop"), MbIcon::Error, MbButtons::Ok);
    QCOMPARE(boxFamily, family);
}

QTEST_MAIN(TestFusen)
#include "tst_fusen.moc"
