// The display the agent runs on: which platform it picks under Wayland, and the one window
// that holds the notes where the compositor places every window itself.
#include "Fakes.h"
#include "agent/TMainForm.h"
#include "notify/FusenHolder.h"
#include "notify/FusenUnit1.h"
#include "platform/DisplayPlatform.h"
#include "protocol/DateTimes.h"
#include "ui/StringGridEx.h"

#include <QApplication>
#include <QTemporaryDir>
#include <QTest>

namespace {

// The desktop's notification service as the holder meets it: it records what it is given.
class RecordingNotifier : public Notifier {
public:
    bool isAvailable() const override { return true; }
    void show(const QString &title, const QString &text, int iconKind, int timeoutMs) override
    {
        shown.append({title, text, iconKind, timeoutMs});
    }
    void close() override {}
    QList<BalloonCall> shown;
};

// Converts a time of day on one fixed date into the double form the agent's lists carry, so rows
// differ only by hour and minute; at(9, 5) and at(9, 6) are one minute apart.
double at(int h, int mi)
{
    return DateTimeToDouble(QDateTime(QDate(2008, 2, 11), QTime(h, mi)));
}

} // namespace

// QTest runs init before and cleanup after every test function, the data-driven choice and
// commandLine ones included, so each one gets a fresh main form, recorder and temporary directory.
class TestDisplay : public QObject {
    Q_OBJECT
private slots:
    void choice_data();
    void choice();
    void commandLine_data();
    void commandLine();

    void init();
    void cleanup();
    void holderColumn();
    void holderFollowsHideExpandDestroy();
    void holderNoticeOnce();
    void holderClosedByDesktop();
    void separateWindowsWithoutHolder();

private:
    // Puts a new note into the main form's own QPointer slot and returns that slot, so a
    // Show...List call can be chained and the form's members point at the same note.
    QPointer<TFusenForm> &make(QPointer<TFusenForm> &slot, const char *name);
    void fillAll();

    std::unique_ptr<QTemporaryDir> m_dir;
    std::unique_ptr<FakePlatform> m_fake;
    std::unique_ptr<RecordingNotifier> m_notifier;
    std::unique_ptr<TMainForm> m_form;
};

void TestDisplay::choice_data()
{
    // qpa is the platform set in the environment and arg the one named on the command line; the
    // environment and command line are two separate sources, and the command line wins.
    QTest::addColumn<QByteArray>("qpa");
    QTest::addColumn<QByteArray>("arg"); // "-" for none on the command line
    QTest::addColumn<QByteArray>("wayland");
    QTest::addColumn<QByteArray>("x11");
    QTest::addColumn<QByteArray>("session");
    QTest::addColumn<QByteArray>("desktop");
    // The platform list the chooser sets, or none where it leaves the user's own choice alone.
    QTest::addColumn<QByteArray>("platform");
    // True when the notes must be gathered into one holder window because the compositor places
    // windows itself.
    QTest::addColumn<bool>("waylandOnly");

    // A null array means that variable is unset or that no platform is chosen.
    const QByteArray none;
    const QByteArray noArg("-");
    QTest::newRow("X11 desktop") << none << noArg << none << QByteArray(":0") << QByteArray("x11")
                                 << QByteArray("XFCE") << none << false;
    // Named desktops with an X display too get X first with Wayland as fallback, and the notes
    // stay separate windows.
    QTest::newRow("GNOME on Wayland with XWayland")
        << none << noArg << QByteArray("wayland-0") << QByteArray(":0") << QByteArray("wayland")
        << QByteArray("GNOME") << QByteArray("xcb;wayland") << false;
    QTest::newRow("Ubuntu's GNOME") << none << noArg << QByteArray("wayland-0") << QByteArray(":0")
                                    << QByteArray("wayland") << QByteArray("ubuntu:GNOME")
                                    << QByteArray("xcb;wayland") << false;
    QTest::newRow("Plasma on Wayland") << none << noArg << QByteArray("wayland-0") << QByteArray(":1")
                                       << QByteArray("wayland") << QByteArray("KDE") << QByteArray("xcb;wayland")
                                       << false;
    // A Wayland session type with no socket named but X present is treated like those desktops.
    QTest::newRow("session says Wayland, socket unnamed, X there")
        << none << noArg << none << QByteArray(":0") << QByteArray("wayland") << QByteArray("KDE")
        << QByteArray("xcb;wayland") << false;
    // Other compositors with an X display get Wayland first, and the notes are gathered.
    QTest::newRow("weston with XWayland") << none << noArg << QByteArray("wayland-1") << QByteArray(":1") << none
                                          << none << QByteArray("wayland;xcb") << true;
    QTest::newRow("sway with XWayland") << none << noArg << QByteArray("wayland-1") << QByteArray(":0")
                                        << QByteArray("wayland") << QByteArray("sway") << QByteArray("wayland;xcb")
                                        << true;
    // Without X only Wayland is offered, and gathering follows.
    QTest::newRow("GNOME without XWayland") << none << noArg << QByteArray("wayland-0") << none
                                            << QByteArray("wayland") << QByteArray("GNOME") << QByteArray("wayland")
                                            << true;
    QTest::newRow("Wayland socket only, session unnamed")
        << none << noArg << QByteArray("wayland-1") << none << none << none << QByteArray("wayland") << true;
    // A user's choice is never replaced; waylandOnly follows whether Wayland comes first in it.
    QTest::newRow("user's wayland kept") << QByteArray("wayland") << noArg << QByteArray("wayland-0")
                                         << QByteArray(":0") << QByteArray("wayland") << QByteArray("GNOME") << none
                                         << true;
    QTest::newRow("user's list with wayland first")
        << QByteArray("wayland;xcb") << noArg << QByteArray("wayland-0") << QByteArray(":0") << QByteArray("wayland")
        << QByteArray("KDE") << none << true;
    QTest::newRow("user's xcb kept") << QByteArray("xcb") << noArg << QByteArray("wayland-0") << QByteArray(":0")
                                     << QByteArray("wayland") << none << none << false;
    QTest::newRow("user's offscreen kept") << QByteArray("offscreen") << noArg << QByteArray("wayland-0") << none
                                           << QByteArray("wayland") << none << none << false;
    // The command line overrides the environment's xcb, so gathering follows the Wayland argument.
    QTest::newRow("command line before environment")
        << QByteArray("xcb") << QByteArray("wayland") << QByteArray("wayland-0") << QByteArray(":0")
        << QByteArray("wayland") << QByteArray("GNOME") << none << true;
    QTest::newRow("command line xcb under Wayland")
        << none << QByteArray("xcb") << QByteArray("wayland-0") << QByteArray(":0") << QByteArray("wayland") << none
        << none << false;
    // With neither socket nor X display nothing is chosen and nothing is gathered.
    QTest::newRow("no display at all") << none << noArg << none << none << QByteArray("tty") << none << none
                                       << false;
}

void TestDisplay::choice()
{
    QFETCH(QByteArray, qpa);
    QFETCH(QByteArray, arg);
    QFETCH(QByteArray, wayland);
    QFETCH(QByteArray, x11);
    QFETCH(QByteArray, session);
    QFETCH(QByteArray, desktop);
    QFETCH(QByteArray, platform);
    QFETCH(bool, waylandOnly);
    DisplayEnvironment env;
    env.qpaPlatform = qpa;
    // "-" in the arg column means the option was absent; otherwise its value is copied and flagged
    // as given.
    env.platformArgGiven = arg != "-";
    if (env.platformArgGiven) env.platformArg = arg;
    env.waylandDisplay = wayland;
    env.x11Display = x11;
    env.sessionType = session;
    env.desktop = desktop;
    // The chooser works only from the fields filled above, so no real display is needed for any
    // row.
    const DisplayChoice choice = ChooseDisplayPlatform(env);
    QCOMPARE(choice.platform, platform);
    QCOMPARE(choice.waylandOnly, waylandOnly);
}

void TestDisplay::commandLine_data()
{
    QTest::addColumn<QByteArrayList>("args");
    QTest::addColumn<bool>("given");
    QTest::addColumn<QByteArray>("value");
    // Index 0 is the program name, which the last row relies on: "-platform" there is not read as
    // an option.
    QTest::newRow("none") << QByteArrayList{"ZelvoPop"} << false << QByteArray();
    QTest::newRow("-platform") << QByteArrayList{"ZelvoPop", "-platform", "wayland"} << true << QByteArray("wayland");
    QTest::newRow("--platform") << QByteArrayList{"ZelvoPop", "--platform", "xcb"} << true << QByteArray("xcb");
    QTest::newRow("last counts") << QByteArrayList{"ZelvoPop", "-platform", "xcb", "-platform", "wayland"} << true
                                 << QByteArray("wayland");
    // A trailing -platform with no name counts as not given and leaves the value empty.
    QTest::newRow("name missing") << QByteArrayList{"ZelvoPop", "-platform"} << false << QByteArray();
    QTest::newRow("among other options") << QByteArrayList{"ZelvoPop", "--status", "-platform", "xcb", "-x"} << true
                                         << QByteArray("xcb");
    QTest::newRow("program name alone is no option") << QByteArrayList{"-platform", "xcb"} << false << QByteArray();
}

void TestDisplay::commandLine()
{
    QFETCH(QByteArrayList, args);
    QFETCH(bool, given);
    QFETCH(QByteArray, value);
    // The pointers point into args, which outlives the call; the trailing null follows main's argv
    // form, and the count excludes it.
    std::vector<const char *> argv;
    for (const QByteArray &a : args)
        argv.push_back(a.constData());
    argv.push_back(nullptr);
    const DisplayEnvironment env = ReadDisplayEnvironment(int(args.size()), argv.data());
    QCOMPARE(env.platformArgGiven, given);
    QCOMPARE(env.platformArg, value);
}

void TestDisplay::init()
{
    // Forces the holder mode whatever display the test runs on; cleanup clears this override with
    // nullopt.
    TFusenHolder::SetGathering(true);
    m_dir = std::make_unique<QTemporaryDir>();
    m_fake = std::make_unique<FakePlatform>();
    m_notifier = std::make_unique<RecordingNotifier>();
    Platform platform = m_fake->platform();
    // Notices then land in m_notifier, where the holder tests read them.
    platform.notifier = m_notifier.get();
    // The settings file lives in the temporary directory, so each test starts without saved
    // settings.
    m_form = std::make_unique<TMainForm>(platform, m_dir->filePath(QStringLiteral("ZelvoPop.ini")), nullptr,
                                         TMainForm::StartLater);
    // holderNoticeOnce expects the notice title to equal this window title.
    m_form->setWindowTitle(QStringLiteral("Zelvoﾎﾟｯﾌﾟｱｯﾌﾟｴｰｼﾞｪﾝﾄ"));
}

void TestDisplay::cleanup()
{
    // The form goes first because its Platform points at the notifier and the fake platform's
    // parts.
    m_form.reset();
    m_notifier.reset();
    m_fake.reset();
    TFusenHolder::SetGathering(std::nullopt);
}

QPointer<TFusenForm> &TestDisplay::make(QPointer<TFusenForm> &slot, const char *name)
{
    slot = new TFusenForm(*m_form);
    slot->setObjectName(QString::fromLatin1(name));
    return slot;
}

void TestDisplay::fillAll()
{
    // Filled in the reverse order, as a poll may: the column keeps its own order.
    make(m_form->ApproForm, "ApproForm")->ShowApprovalList({TSanction{"1", at(9, 0), "出張申請", false}});
    make(m_form->MsgForm, "MsgForm")->ShowMessageList({TMsgComment{1, at(9, 0), "山田", "件名", "詳細", "鈴木"}});
    make(m_form->SchedForm, "SchedForm")->ShowScheduleList({TSchedule{1, at(9, 0), at(10, 0), 0, "会議", ""}});
    make(m_form->MailForm, "MailForm")
        ->ShowMailList({TMailHeader{"1", at(9, 5), "山田", "件名"}, TMailHeader{"2", at(9, 6), "佐藤", "件名"}});
}

void TestDisplay::holderColumn()
{
    fillAll();
    // The one holder belonging to this main form; later calls return the same object.
    TFusenHolder &holder = TFusenHolder::Of(*m_form);
    // One window on the desktop: the notes are parts of it.
    QVERIFY(holder.isVisible());
    QVERIFY(holder.isWindow());
    for (TFusenForm *note : {m_form->MailForm.data(), m_form->SchedForm.data(), m_form->MsgForm.data(),
                             m_form->ApproForm.data()}) {
        QVERIFY(!note->isWindow());
        QCOMPARE(note->window(), &holder);
        QVERIFY(note->isVisible());
        // A collapsed note is 150 by 40.
        QCOMPARE(note->size(), QSize(150, 40));
    }
    // 5 pixels from the edge and between notes: 5, 5+40+5, ...
    QCOMPARE(m_form->MailForm->pos(), QPoint(5, 5));
    QCOMPARE(m_form->SchedForm->pos(), QPoint(5, 50));
    QCOMPARE(m_form->MsgForm->pos(), QPoint(5, 95));
    QCOMPARE(m_form->ApproForm->pos(), QPoint(5, 140));
    // 150 plus 5 on each side gives 160; 5 + 4×40 + 3×5 gaps + 5 gives 185.
    QCOMPARE(holder.size(), QSize(160, 185));
}

void TestDisplay::holderFollowsHideExpandDestroy()
{
    fillAll();
    TFusenHolder &holder = TFusenHolder::Of(*m_form);

    // Hidden by its button: the notes below move up, the holder shrinks by 45.
    m_form->SchedForm->SpeedButton1Click();
    QCOMPARE(m_form->MsgForm->pos(), QPoint(5, 50));
    QCOMPARE(m_form->ApproForm->pos(), QPoint(5, 95));
    // One note of 40 plus its 5-pixel gap leaves the column, so 185 − 45 = 140.
    QCOMPARE(holder.size(), QSize(160, 140));

    // The mail note opened: three rows of 22 pixels under the 40 of the caption, columns
    // time (sized to the font) + 120 + 200 + 5 + the vertical bar's room.
    TFusenForm &mailNote = *m_form->MailForm;
    mailNote.ToggleExpanded();
    const int mailWidth = mailNote.Grid1->columnWidth(0) + 325 + mailNote.VScrollExtra;
    // 40 for the caption plus 3 rows of 22 gives 106.
    QCOMPARE(mailNote.size(), QSize(mailWidth, 106));
    // The mail note starts at 5 and is 106 tall, and the schedule note is still hidden, so 5 + 106
    // + 5 = 116.
    QCOMPARE(m_form->MsgForm->pos(), QPoint(5, 116));
    QCOMPARE(m_form->ApproForm->pos(), QPoint(5, 161));
    // The widest note sets the width (mailWidth + 2×5); the height is 5 + 106 + 5 + 40 + 5 + 40 +
    // 5 = 206.
    QCOMPARE(holder.size(), QSize(mailWidth + 10, 206));

    // Brought back from its tray icon, in its place in the column.
    m_form->SchedForm->CoolTrayIcon1Click();
    // It returns between mail and messages, not at the end, so the notes below shift down by 45 to
    // 251 in all.
    QCOMPARE(m_form->SchedForm->pos(), QPoint(5, 116));
    QCOMPARE(m_form->MsgForm->pos(), QPoint(5, 161));
    QCOMPARE(holder.size(), QSize(mailWidth + 10, 251));

    // The controller destroys the mail note (its list became empty).
    TMainForm::DestroyForm(m_form->MailForm);
    // With the wide mail note gone, the width falls back to 160 and the three collapsed notes give
    // 140 again.
    QCOMPARE(m_form->SchedForm->pos(), QPoint(5, 5));
    QCOMPARE(m_form->ApproForm->pos(), QPoint(5, 95));
    QCOMPARE(holder.size(), QSize(160, 140));

    // The last ones closed from their menus: nothing left to hold, nothing on the desktop.
    m_form->SchedForm->X1Click();
    m_form->MsgForm->X1Click();
    m_form->ApproForm->SpeedButton1Click();
    // Once no note is shown, the holder itself is hidden.
    QVERIFY(!holder.isVisible());
}

void TestDisplay::holderNoticeOnce()
{
    QVERIFY(m_notifier->shown.isEmpty());
    // The first note gathered into the holder brings one notice through the desktop service.
    make(m_form->MailForm, "MailForm")->ShowMailList({TMailHeader{"1", at(9, 5), "山田", "件名"}});
    QCOMPARE(m_notifier->shown.size(), 1);
    const BalloonCall &notice = m_notifier->shown.first();
    QCOMPARE(notice.title, QStringLiteral("Zelvoﾎﾟｯﾌﾟｱｯﾌﾟｴｰｼﾞｪﾝﾄ"));
    QVERIFY(notice.text.contains(QStringLiteral("Wayland")));
    QVERIFY(notice.text.contains(QStringLiteral("常に手前に表示")));
    // The notice uses the information icon kind.
    QCOMPARE(notice.iconKind, int(bitInfo));
    // More notes, hidden and shown again, refilled: said once.
    make(m_form->SchedForm, "SchedForm")->ShowScheduleList({TSchedule{1, at(9, 0), at(10, 0), 0, "会議", ""}});
    m_form->MailForm->SpeedButton1Click();
    m_form->SchedForm->SpeedButton1Click();
    // Both notes hidden leaves the holder hidden as well.
    QVERIFY(!TFusenHolder::Of(*m_form).isVisible());
    m_form->MailForm->ShowMailList({TMailHeader{"2", at(9, 6), "佐藤", "件名"}});
    QVERIFY(TFusenHolder::Of(*m_form).isVisible());
    // Showing the holder again, and a second note, bring no further notice.
    QCOMPARE(m_notifier->shown.size(), 1);
}

void TestDisplay::holderClosedByDesktop()
{
    fillAll();
    TFusenHolder &holder = TFusenHolder::Of(*m_form);
    // Counted first, to show that closing makes no new tray icons but keeps the existing ones.
    const int traysBefore = int(m_fake->trays.made.size());
    // Closed the way the desktop's own close button would close it.
    holder.close();
    // Hidden as by their own buttons: the notes' tray icons stay and bring them back.
    QVERIFY(!holder.isVisible());
    QVERIFY(m_form->MailForm && m_form->MailForm->isHidden());
    int visibleTrays = 0;
    for (const QPointer<FakeTray> &t : m_fake->trays.made)
        if (t && t->visible) ++visibleTrays;
    // One visible icon per note, four in all, through which each note can come back.
    QCOMPARE(visibleTrays, 4);
    QCOMPARE(int(m_fake->trays.made.size()), traysBefore);
    m_form->MsgForm->CoolTrayIcon1Click();
    QVERIFY(holder.isVisible());
    // Only the messages note is back, at the top, so the holder is 5 + 40 + 5 = 50 tall.
    QCOMPARE(m_form->MsgForm->pos(), QPoint(5, 5));
    QCOMPARE(holder.size(), QSize(160, 50));
}

void TestDisplay::separateWindowsWithoutHolder()
{
    // Where the notes can be placed (X11, XWayland), each is a window of its own again.
    TFusenHolder::SetGathering(false);
    make(m_form->MailForm, "MailForm")->ShowMailList({TMailHeader{"1", at(9, 5), "山田", "件名"}});
    QVERIFY(m_form->MailForm->isWindow());
    // A separate note keeps itself above other windows by its own flag.
    QVERIFY(m_form->MailForm->windowFlags().testFlag(Qt::WindowStaysOnTopHint));
    // No holder means there is nothing to announce.
    QVERIFY(m_notifier->shown.isEmpty());
}

QTEST_MAIN(TestDisplay)
#include "tst_display.moc"
