// The notification lists: their merges, the manual checks of the tray menu against the
// reference portal on loopback, and marking a message read.
#include "Fakes.h"
#include "PortalSim.h"

#include "agent/TMainForm.h"
#include "config/Cipher.h"
#include "config/CipherKey.h"
#include "core/NotifyLists.h"
#include "notify/FusenUnit1.h"
#include "ui/MaskEdit.h"
#include "ui/StringGridEx.h"

#include <QAction>
#include <QCheckBox>
#include <QFile>
#include <QLineEdit>
#include <QTemporaryDir>
#include <QTest>

#include <algorithm>

// Tests the notification lists and the four tray actions that fill them. The merge tests build
// stored and fetched lists from string keys. They check that MergeNotifyList, given each kind's
// HasNew function, reports new records correctly and leaves the stored list shaped like the fetch.
// The other tests start one PortalSim on loopback and reseed it before each test. They write a
// settings file that points at it, build a TMainForm on a FakePlatform and trigger a tray action.
// Then they check the portal's recorded SOAP calls, the stored list, the notification window, and
// the boxes and balloons the fake recorded. Kind values index the actions and windows in one fixed
// order.
Q_DECLARE_METATYPE(TSchedule)

namespace {

// Schedules seeded for the tests start one and two hours ahead.
const QString kLeadTime = QStringLiteral("SCHALERMH=01\r\nSCHALERMM=30\r\n");

// trigger, window and manualCheck index arrays with these values, and windowNamedBeforeFirstFill
// adds them to a width. So Mail through Approval must stay 0 to 3, in the same order as MCHK1,
// SCH1, BRD1 and K1.
enum Kind { Mail, Schedule, Message, Approval };

// These are the expected per-kind facts: the operation name the portal records, the window's
// object name, the balloon text when a check finds nothing, the caption of the failure box, and
// the tray action's text and tooltip.
struct KindInfo {
    const char *operation;
    const char *windowName;
    QString emptyMessage;
    QString failureCaption;
    QString menuCaption;
    QString menuHint;
};

// Approval leaves the switch with break, so the function always ends in a return. Any value
// outside the enum also gets the approval entry.
KindInfo info(Kind kind)
{
    switch (kind) {
    case Mail:
        return {"MailList",       "MailForm",    "メールは届いていません。",
                "メールチェック", "ﾒｰﾙﾁｪｯｸ(&M)", "自分宛のメールが無いかチェックします"};
    case Schedule:
        return {"Schedule",
                "SchedForm",
                "通知すべきスケジュールはありませんでした。",
                "スケジュールチェック",
                "ｽｹｼﾞｭｰﾙ(&S)",
                "ｽｹｼﾞｭｰﾙの確認を行います"};
    case Message:
        return {"MsgBoard",       "MsgForm",    "伝言メッセージはありませんでした。",
                "伝言板チェック", "伝言板(&D)", "伝言版に自分宛のメッセージが無いかチェックします"};
    case Approval:
        break;
    }
    return {"ApprovalRequest",  "ApproForm",    "承認依頼はありませんでした。",
            "承認依頼チェック", "承認依頼(&K)", "自分宛に決裁の依頼が無いかチェックします"};
}

void addKindRows()
{
    QTest::addColumn<int>("kind");
    QTest::newRow("mail") << int(Mail);
    QTest::newRow("schedule") << int(Schedule);
    QTest::newRow("message") << int(Message);
    QTest::newRow("approval") << int(Approval);
}

// Lists written as keys; "-" is an absent entry.
template <typename T>
QList<std::optional<T>> listOf(const QStringList &keys, void (*set)(T &, const QString &))
{
    // Keeping absent entries as std::nullopt keeps their positions, so checkMerge can compare
    // presence index by index.
    QList<std::optional<T>> list;
    for (const QString &key : keys) {
        if (key == QLatin1String("-")) {
            list.append(std::nullopt);
            continue;
        }
        // The record is value-initialised, so every field except the ID is the same in all records
        // and only the key can tell them apart.
        T record{};
        set(record, key);
        list.append(record);
    }
    return list;
}

template <typename T>
void checkMerge(const QStringList &stored, const QStringList &fetched, bool expected,
                void (*set)(T &, const QString &),
                bool (*hasNew)(const QList<std::optional<T>> &, const QList<std::optional<T>> &))
{
    // Stored in its own order and reversed: the answer does not depend on where a match sits.
    QStringList reversed = stored;
    std::reverse(reversed.begin(), reversed.end());
    // Only the stored order changes between the two passes; the fetch is rebuilt the same way both
    // times.
    for (const QStringList &order : {stored, reversed}) {
        auto list = listOf(order, set);
        const auto incoming = listOf(fetched, set);
        // After the merge the stored list must match the fetch in length and in where its absent
        // entries sit. It must match even when nothing new was found.
        QCOMPARE(MergeNotifyList(list, incoming, hasNew), expected);
        QCOMPARE(list.size(), incoming.size());
        for (qsizetype i = 0; i < list.size(); ++i)
            QCOMPARE(list[i].has_value(), incoming[i].has_value());
        // A failing QCOMPARE returns only from this helper. This check stops the reversed pass
        // from running and reporting a second failure.
        if (QTest::currentTestFailed()) return;
    }
}

// A fixed schedule. mergeSchedule_data changes one field of it at a time. Its times are plain
// doubles.
TSchedule meeting()
{
    TSchedule s;
    s.ID = 101;
    s.StartTime = 45291.375;
    s.EndTime = 45291.416666666664;
    s.Status = 1;
    s.Subject = QStringLiteral("定例会議");
    s.Comment = QStringLiteral("第3会議室");
    return s;
}

// The password 'pw' is the same text makeForm encrypts into the settings file.
QJsonObject user(int id, const QString &name)
{
    return QJsonObject{{"id", id}, {"name", name}, {"password", "pw"}, {"loggedIn", true}, {"present", true}};
}

} // namespace

class TestLists : public QObject {
    Q_OBJECT
private slots:
    void initTestCase();
    void init();
    void cleanup();

    void mergeByKey_data();
    void mergeByKey();
    void mergeSchedule_data();
    void mergeSchedule();

    void manualCheck_data();
    void manualCheck();
    void windowNamedBeforeFirstFill_data();
    void windowNamedBeforeFirstFill();
    void emptyAnswerClosesWindow_data();
    void emptyAnswerClosesWindow();
    void notLoggedIn_data();
    void notLoggedIn();
    void whilePolling_data();
    void whilePolling();
    void failureBox_data();
    void failureBox();
    void blankLeadTimeField_data();
    void blankLeadTimeField();
    void demoShowsAllFourWindows();

    void markMessageRead_data();
    void markMessageRead();
    void markMessageReadSendsNothing_data();
    void markMessageReadSendsNothing();
    void markShownMessage_data();
    void markShownMessage();

private:
    std::unique_ptr<TMainForm> makeForm(PortalSim &portal, const QString &userName, bool loggedInAs = true,
                                        const QString &extraSettings = kLeadTime);
    void trigger(Kind kind);
    QPointer<TFusenForm> &window(Kind kind);
    qsizetype storedCount(Kind kind);
    QList<QJsonObject> soapCalls(PortalSim &portal);

    // Started once in initTestCase and kept for all tests. init resets and reseeds it.
    std::unique_ptr<PortalSim> m_portal;
    // A fresh folder for each test. makeForm writes its settings file here.
    std::unique_ptr<QTemporaryDir> m_dir;
    // Records the message boxes, tray balloons and icon changes the form asks for, instead of
    // showing them.
    std::unique_ptr<FakePlatform> m_fake;
    // Reset in cleanup, so each test builds its own form from a fresh settings file.
    std::unique_ptr<TMainForm> m_form;
};

void TestLists::initTestCase()
{
    // This is set before any makeForm call, because makeForm writes the password through
    // EncryptText.
    CipherKeyText = QStringLiteral("TESTPCzvPop6");
    m_portal = std::make_unique<PortalSim>();
    QVERIFY2(m_portal->start(), qPrintable(m_portal->errorString()));
}

void TestLists::init()
{
    // The portal outlives each test, so it is reset and reseeded here. taro (id 7) gets mail,
    // schedules, messages and an approval, and 'empty' (id 8) gets nothing.
    QVERIFY(m_portal->reset());
    QJsonObject taro = user(7, QStringLiteral("taro"));
    // Times are relative strings such as now-45m, so the data stays current. m-2 is marked pop3. A
    // mail check with Pop3Chk false should store only m-1, and with it true both, which gives the
    // 1 and 2 in manualCheck.
    taro["mail"] = QJsonArray{
        QJsonObject{{"id", "m-1"}, {"recvTime", "now-45m"}, {"from", "鈴木"}, {"subject", "資料"}},
        QJsonObject{
            {"id", "m-2"}, {"recvTime", "now-5m"}, {"from", "外部"}, {"subject", "POP3"}, {"pop3", true}}};
    // With the default lead time of 01:30, that is 90 minutes, the schedule at +60 minutes falls
    // inside and the one at +120 does not. So the schedule check stores one entry.
    taro["schedules"] = QJsonArray{
        QJsonObject{
            {"id", 101}, {"start", "now+60m"}, {"end", "now+90m"}, {"subject", "定例"}, {"comment", ""}},
        QJsonObject{
            {"id", 102}, {"start", "now+120m"}, {"end", "now+150m"}, {"subject", "後"}, {"comment", ""}}};
    // Message 32 has a non-empty request; 31 has none. Both are stored by a message check, so its
    // count is 2.
    taro["messages"] = QJsonArray{QJsonObject{{"id", 31},
                                              {"addTime", "now-30m"},
                                              {"from", "受付"},
                                              {"subject", "伝言"},
                                              {"comment", "電話"},
                                              {"request", ""}},
                                  QJsonObject{{"id", 32},
                                              {"addTime", "now-10m"},
                                              {"from", "田中"},
                                              {"subject", "会議"},
                                              {"comment", "変更"},
                                              {"request", "至急"}}};
    taro["approvals"] = QJsonArray{
        QJsonObject{{"id", "A-1"}, {"addTime", "now-1d"}, {"title", "出張申請"}, {"subMode", true}}};
    QVERIFY(m_portal->seed(QJsonObject{{"users", QJsonArray{taro, user(8, QStringLiteral("empty"))}}}));
    m_dir = std::make_unique<QTemporaryDir>();
    m_fake = std::make_unique<FakePlatform>();
}

void TestLists::cleanup()
{
    m_form.reset();
}

// Writes a [SETTING] section with the portal URL, the user and the encrypted password 'pw', then
// extraSettings, and builds the form on that file. loggedInAs sets UniqID directly: 8 for 'empty',
// 7 for anyone else. Otherwise UniqID keeps the form's own value. Boxes, balloons and portal calls
// are cleared last, so nothing from construction is counted.
std::unique_ptr<TMainForm> TestLists::makeForm(PortalSim &portal, const QString &userName, bool loggedInAs,
                                               const QString &extraSettings)
{
    const QString ini = m_dir->filePath(QStringLiteral("ZelvoPop.ini"));
    QFile f(ini);
    if (f.open(QIODevice::WriteOnly))
        f.write(QStringLiteral("[SETTING]\r\nURL=%1\r\nUSR=%2\r\nPWD=%3\r\n%4")
                    .arg(portal.baseUrl(), userName, EncryptText(QStringLiteral("pw")), extraSettings)
                    .toUtf8());
    f.close();
    auto form = std::make_unique<TMainForm>(m_fake->platform(), ini);
    // The portal holds the session already; the controller only needs to know its identity.
    if (loggedInAs) form->UserInfo.UniqID = userName == QLatin1String("empty") ? 8 : 7;
    m_fake->boxes.calls.clear();
    m_fake->tray.balloons.clear();
    portal.clearCalls();
    return form;
}

void TestLists::trigger(Kind kind)
{
    // The array order follows Kind, so items[kind] is that kind's tray action.
    QAction *items[] = {m_form->MCHK1, m_form->SCH1, m_form->BRD1, m_form->K1};
    items[kind]->trigger();
}

// This returns a reference to the form's own QPointer. A test therefore sees a replaced window,
// and sees null once the form has deleted it.
QPointer<TFusenForm> &TestLists::window(Kind kind)
{
    QPointer<TFusenForm> *forms[] = {&m_form->MailForm, &m_form->SchedForm, &m_form->MsgForm,
                                     &m_form->ApproForm};
    return *forms[kind];
}

qsizetype TestLists::storedCount(Kind kind)
{
    switch (kind) {
    case Mail:
        return m_form->MailList.size();
    case Schedule:
        return m_form->ScheduleList.size();
    case Message:
        return m_form->MessageList.size();
    case Approval:
        break;
    }
    return m_form->ApprovalList.size();
}

// Each recorded call is a JSON object with the operation name and its params.
QList<QJsonObject> TestLists::soapCalls(PortalSim &portal)
{
    QList<QJsonObject> out;
    for (const QJsonValue &v : portal.calls())
        out << v.toObject();
    return out;
}

void TestLists::mergeByKey_data()
{
    QTest::addColumn<int>("kind");
    QTest::addColumn<QStringList>("stored");
    QTest::addColumn<QStringList>("fetched");
    QTest::addColumn<bool>("expected");
    // A fetch is new only when it holds a key found nowhere in the stored list. Dropping keys,
    // reordering them, repeating known keys and absent entries never count. For example, {1,2}
    // against {2,4,1} is true only because of 4. An absent stored entry does not match 1 or 2.
    for (Kind kind : {Mail, Message, Approval}) {
        const QString k = info(kind).operation;
        auto row = [&](const char *name) { return &QTest::newRow(qPrintable(k + ": " + name)); };
        *row("equal lists") << int(kind) << QStringList{"1", "2", "3"} << QStringList{"1", "2", "3"} << false;
        *row("same records in another order")
            << int(kind) << QStringList{"1", "2", "3"} << QStringList{"3", "1", "2"} << false;
        *row("fewer records") << int(kind) << QStringList{"1", "2", "3"} << QStringList{"2"} << false;
        *row("one new among known") << int(kind) << QStringList{"1", "2"} << QStringList{"2", "4", "1"}
                                    << true;
        *row("duplicates of a new key")
            << int(kind) << QStringList{"1"} << QStringList{"1", "5", "5"} << true;
        *row("duplicates of a known key")
            << int(kind) << QStringList{"1", "2"} << QStringList{"2", "2"} << false;
        *row("empty fetch") << int(kind) << QStringList{"1", "2"} << QStringList{} << false;
        *row("first fetch") << int(kind) << QStringList{} << QStringList{"1"} << true;
        *row("absent entries are never new")
            << int(kind) << QStringList{"1"} << QStringList{"-", "1", "-"} << false;
        *row("only absent entries") << int(kind) << QStringList{} << QStringList{"-", "-"} << false;
        *row("an absent stored entry matches nothing")
            << int(kind) << QStringList{"-", "1"} << QStringList{"1", "2"} << true;
    }
    // Mail and approval IDs are strings compared exactly. A difference in case, a trailing blank
    // or a full-width letter makes a different key.
    QTest::newRow("MailList: ID compared exactly")
        << int(Mail) << QStringList{"m-1"} << QStringList{"M-1"} << true;
    QTest::newRow("MailList: trailing blank counts")
        << int(Mail) << QStringList{"m-1"} << QStringList{"m-1 "} << true;
    QTest::newRow("ApprovalRequest: ID compared exactly")
        << int(Approval) << QStringList{"ａ"} << QStringList{"a"} << true;
    // Message keys are parsed with toLongLong. 4294967297 is 2^32 + 1. If only the low 32 bits
    // were compared it would equal the stored 1, so the row expects it to count as new.
    QTest::newRow("MsgBoard: all 64 bits of the ID")
        << int(Message) << QStringList{"1"} << QStringList{"4294967297"} << true;
    // 300 distinct keys, fetched in reverse. Order alone is not new. Appending "x" changes only
    // the second row's fetch, because the first row already holds its copy.
    QStringList many, manyReversed;
    for (int i = 0; i < 300; ++i)
        many << QString::number(i * 7919);
    manyReversed = many;
    std::reverse(manyReversed.begin(), manyReversed.end());
    QTest::newRow("MailList: 300 reversed") << int(Mail) << many << manyReversed << false;
    QTest::newRow("MailList: 300 reversed and one more")
        << int(Mail) << many << (manyReversed << "x") << true;
}

// Each case passes a setter that writes the key into the record's ID, plus that kind's HasNew
// function. Message IDs are numbers, so their keys are parsed.
void TestLists::mergeByKey()
{
    QFETCH(int, kind);
    QFETCH(QStringList, stored);
    QFETCH(QStringList, fetched);
    QFETCH(bool, expected);
    switch (Kind(kind)) {
    case Mail:
        return checkMerge<TMailHeader>(
            stored, fetched, expected, [](TMailHeader &r, const QString &k) { r.ID = k; }, HasNewMail);
    case Message:
        return checkMerge<TMsgComment>(
            stored, fetched, expected, [](TMsgComment &r, const QString &k) { r.ID = k.toLongLong(); },
            HasNewMessage);
    case Approval:
        return checkMerge<TSanction>(
            stored, fetched, expected, [](TSanction &r, const QString &k) { r.ID = k; }, HasNewApproval);
    case Schedule:
        break;
    }
    // Schedule records compare more than an ID, so they have their own test. No mergeByKey row
    // uses them.
    QFAIL("no such kind");
}

// A schedule counts as new when its ID, start, end or comment differs in any way. A change to the
// subject or the status alone does not.
void TestLists::mergeSchedule_data()
{
    QTest::addColumn<TSchedule>("stored");
    QTest::addColumn<TSchedule>("changed");
    QTest::addColumn<bool>("expected");
    TSchedule s = meeting();
    QTest::newRow("unchanged") << meeting() << s << false;
    s = meeting();
    // 1.0 / 1440 is one minute when times are counted in days, which matches the row name.
    s.StartTime += 1.0 / 1440;
    QTest::newRow("start a minute later") << meeting() << s << true;
    s = meeting();
    s.EndTime = 45291.41666666667; // the nearest other double
    QTest::newRow("end differs in the last bit") << meeting() << s << true;
    s = meeting();
    s.Comment = QStringLiteral("第4会議室");
    QTest::newRow("comment changed") << meeting() << s << true;
    s = meeting();
    s.Comment = QStringLiteral("第3会議室 ");
    QTest::newRow("comment with a trailing blank") << meeting() << s << true;
    s = meeting();
    s.ID = 102;
    QTest::newRow("other ID") << meeting() << s << true;
    s = meeting();
    s.Subject = QStringLiteral("定例会議 (変更)");
    QTest::newRow("subject changed") << meeting() << s << false;
    s = meeting();
    s.Status = 4;
    QTest::newRow("status changed") << meeting() << s << false;
    // The row expects no change. Start times are therefore compared as numbers: -0.0 == 0.0, even
    // though their bits differ.
    TSchedule zero = meeting();
    zero.StartTime = 0.0;
    s = zero;
    s.StartTime = -0.0;
    QTest::newRow("start at -0.0 against 0.0") << zero << s << false;
}

void TestLists::mergeSchedule()
{
    QFETCH(TSchedule, stored);
    QFETCH(TSchedule, changed);
    QFETCH(bool, expected);
    TSchedule other = meeting();
    other.ID = 900;
    other.Comment = QStringLiteral("別件");
    // Alone, and behind another entry in the other order, so that the match is looked up.
    QCOMPARE(HasNewSchedule(ArrayOfTSchedule{stored}, ArrayOfTSchedule{changed}), expected);
    // other is unchanged. It comes first in this stored list but second in the fetch, so the
    // changed entry cannot be found by position.
    ArrayOfTSchedule list{other, stored};
    QCOMPARE(HasNewSchedule(list, ArrayOfTSchedule{changed, other}), expected);
    // The merge keeps only what was fetched, so one entry remains. It carries the fetched subject
    // and status even in rows where those changes did not count as new.
    QCOMPARE(MergeNotifyList(list, ArrayOfTSchedule{changed}, HasNewSchedule), expected);
    QCOMPARE(list.size(), 1);
    QCOMPARE(list[0]->Subject, changed.Subject);
    QCOMPARE(list[0]->Status, changed.Status);
}

// param is the request field checked for each kind, and value is what it must hold. count is how
// many records the list stores afterwards.
void TestLists::manualCheck_data()
{
    QTest::addColumn<int>("kind");
    QTest::addColumn<bool>("pop3");
    QTest::addColumn<QString>("param");
    QTest::addColumn<QJsonValue>("value");
    QTest::addColumn<int>("count");
    QTest::newRow("mail without POP3") << int(Mail) << false << "Pop3Chk" << QJsonValue(false) << 1;
    QTest::newRow("mail with POP3") << int(Mail) << true << "Pop3Chk" << QJsonValue(true) << 2;
    // 01 hours 30 minutes goes out as BeforeMinute 90, that is 1 × 60 + 30.
    QTest::newRow("schedule, 01 hours 30 minutes")
        << int(Schedule) << false << "BeforeMinute" << QJsonValue(90) << 1;
    QTest::newRow("message board") << int(Message) << false << "UniqID" << QJsonValue(7) << 2;
    QTest::newRow("approval requests") << int(Approval) << false << "UniqID" << QJsonValue(7) << 1;
}

void TestLists::manualCheck()
{
    QFETCH(int, kind);
    QFETCH(bool, pop3);
    QFETCH(QString, param);
    QFETCH(QJsonValue, value);
    QFETCH(int, count);
    const KindInfo k = info(Kind(kind));
    m_form = makeForm(*m_portal, QStringLiteral("taro"));
    // Manual checks run whatever the automatic checks say; POP3 is the only setting they read.
    m_form->TimerEnabler->setChecked(false);
    m_form->SchedChk->setChecked(false);
    m_form->Pop3Checker->setChecked(pop3);
    m_form->HourEdit->setText(QStringLiteral("01"));
    m_form->MinuteEdit->setText(QStringLiteral("30"));
    QAction *items[] = {m_form->MCHK1, m_form->SCH1, m_form->BRD1, m_form->K1};
    QCOMPARE(items[kind]->text(), k.menuCaption);
    QCOMPARE(items[kind]->toolTip(), k.menuHint);
    // Icon changes are counted from here, so only the triggers below can change the count, and
    // they must not change it.
    const int iconChanges = m_fake->tray.iconChanges;

    trigger(Kind(kind));

    const auto calls = soapCalls(*m_portal);
    // Each manual check makes exactly one SOAP call, whatever the kind.
    QCOMPARE(calls.size(), 1);
    QCOMPARE(calls[0]["operation"].toString(), QString::fromLatin1(k.operation));
    const QJsonObject params = calls[0]["params"].toObject();
    // UniqID 7 comes from makeForm's loggedInAs, not from a login.
    QCOMPARE(params["UniqID"].toInteger(), 7);
    QCOMPARE(params[param], value);
    QCOMPARE(storedCount(Kind(kind)), count);
    QPointer<TFusenForm> form = window(Kind(kind));
    QVERIFY(form);
    QCOMPARE(form->objectName(), QString::fromLatin1(k.windowName));
    QVERIFY(!form->parent());
    QVERIFY(form->isVisible());
    // When records are found, the check only shows the window: no box, no balloon and no icon
    // change.
    QVERIFY(m_fake->boxes.calls.isEmpty());
    QVERIFY(m_fake->tray.balloons.isEmpty());
    QCOMPARE(m_fake->tray.iconChanges, iconChanges);

    // Nothing new the second time; the same window is filled again.
    trigger(Kind(kind));
    // A QPointer compares equal only while it points to the same live object. So the second check
    // refilled the old window instead of opening a new one.
    QCOMPARE(window(Kind(kind)), form);
    QCOMPARE(storedCount(Kind(kind)), count);
}

void TestLists::windowNamedBeforeFirstFill_data()
{
    addKindRows();
}

void TestLists::windowNamedBeforeFirstFill()
{
    QFETCH(int, kind);
    // The first fill reads the column widths from the section named after the window.
    const int width = 77 + kind;
    m_form =
        makeForm(*m_portal, QStringLiteral("taro"), true,
                 kLeadTime + QStringLiteral("[%1]\r\n0=%2\r\n").arg(info(Kind(kind)).windowName).arg(width));
    trigger(Kind(kind));
    QVERIFY(window(Kind(kind)));
    QCOMPARE(window(Kind(kind))->Grid1->colWidth(0), width);
}

void TestLists::emptyAnswerClosesWindow_data()
{
    addKindRows();
}

void TestLists::emptyAnswerClosesWindow()
{
    QFETCH(int, kind);
    m_form = makeForm(*m_portal, QStringLiteral("taro"));
    trigger(Kind(kind));
    QPointer<TFusenForm> opened = window(Kind(kind));
    QVERIFY(opened);
    QVERIFY(storedCount(Kind(kind)) > 0);

    m_form->UserInfo.UniqID = 8; // a user the portal holds nothing for
    trigger(Kind(kind));
    // The window that was opened is deleted, not just hidden, so the QPointer reads null.
    QVERIFY(!opened);
    QVERIFY(!window(Kind(kind)));
    QCOMPARE(storedCount(Kind(kind)), 0);
    // Instead of a window there is one balloon: the main form's title, the kind's empty message,
    // the info icon and a 10000 ms timeout.
    QCOMPARE(m_fake->tray.balloons.size(), 1);
    const BalloonCall b = m_fake->tray.balloons[0];
    QCOMPARE(b.title, m_form->windowTitle());
    QCOMPARE(b.text, info(Kind(kind)).emptyMessage);
    QCOMPARE(b.iconKind, int(bitInfo));
    QCOMPARE(b.timeoutMs, 10000);
    QVERIFY(m_fake->boxes.calls.isEmpty());
}

void TestLists::notLoggedIn_data()
{
    addKindRows();
}

void TestLists::notLoggedIn()
{
    QFETCH(int, kind);
    m_form = makeForm(*m_portal, QStringLiteral("taro"), false);
    // -1 is the value the form itself holds when no ID has been set.
    QCOMPARE(m_form->UserInfo.UniqID, -1);
    // A probe would refuse this address with a box of its own.
    m_form->URLEdit->clear();
    // The balloon is the only response: no box, no portal call and no window.
    trigger(Kind(kind));
    QCOMPARE(m_fake->tray.balloons.size(), 1);
    QCOMPARE(m_fake->tray.balloons[0].text,
             QStringLiteral("ログインされていません\n設定画面でZelvoサーバへの接続を確認してください"));
    QCOMPARE(m_fake->tray.balloons[0].iconKind, int(bitError));
    QVERIFY(m_fake->boxes.calls.isEmpty());
    QVERIFY(m_portal->calls().isEmpty());
    QVERIFY(!window(Kind(kind)));
}

void TestLists::whilePolling_data()
{
    addKindRows();
}

void TestLists::whilePolling()
{
    QFETCH(int, kind);
    m_form = makeForm(*m_portal, QStringLiteral("taro"));
    // While a poll is running, a manual check does nothing at all. The cleared URL would raise a
    // box if a connection were attempted, and none appears.
    m_form->PollInProgress = true;
    m_form->URLEdit->clear();
    trigger(Kind(kind));
    QVERIFY(m_fake->tray.balloons.isEmpty());
    QVERIFY(m_fake->boxes.calls.isEmpty());
    QVERIFY(m_portal->calls().isEmpty());
    QVERIFY(!window(Kind(kind)));
    QCOMPARE(storedCount(Kind(kind)), 0);
}

void TestLists::failureBox_data()
{
    addKindRows();
}

void TestLists::failureBox()
{
    QFETCH(int, kind);
    m_form = makeForm(*m_portal, QStringLiteral("taro"));
    trigger(Kind(kind));
    QPointer<TFusenForm> opened = window(Kind(kind));
    const qsizetype stored = storedCount(Kind(kind));
    QVERIFY(opened);

    // For the next check, the portal answers with a fault carrying this message. The box text is a
    // fixed first line followed by the server's fault string, which wraps the message.
    QVERIFY(m_portal->misbehave(QStringLiteral("fault"), 1,
                                QJsonObject{{"message", "データベースに接続できません"}}));
    trigger(Kind(kind));
    QCOMPARE(m_fake->boxes.calls.size(), 1);
    const BoxCall box = m_fake->boxes.calls[0];
    QCOMPARE(box.text, QStringLiteral("失敗しました\nServer was unable to process request. ---> "
                                      "データベースに接続できません"));
    QCOMPARE(box.caption, info(Kind(kind)).failureCaption);
    QCOMPARE(box.icon, MbIcon::Error);
    QCOMPARE(box.buttons, MbButtons::Ok);
    // The box is owned by the main form, not by the notification window.
    QCOMPARE(box.owner, m_form.get());
    // The list and the window stay as they were.
    QCOMPARE(window(Kind(kind)), opened);
    QCOMPARE(storedCount(Kind(kind)), stored);
    QVERIFY(m_fake->tray.balloons.isEmpty());
}

void TestLists::blankLeadTimeField_data()
{
    QTest::addColumn<QString>("hours");
    QTest::addColumn<QString>("minutes");
    QTest::addColumn<QString>("message");
    // A blank field fails integer parsing before any request is sent. The message quotes the empty
    // text.
    QTest::newRow("hours blank") << ""
                                 << "30"
                                 << "'' は整数値ではありません";
    QTest::newRow("minutes blank") << "01"
                                   << ""
                                   << "'' は整数値ではありません";
}

void TestLists::blankLeadTimeField()
{
    QFETCH(QString, hours);
    QFETCH(QString, minutes);
    QFETCH(QString, message);
    m_form = makeForm(*m_portal, QStringLiteral("taro"));
    m_form->HourEdit->setText(hours);
    m_form->MinuteEdit->setText(minutes);
    m_form->SCH1->trigger();
    QCOMPARE(m_fake->boxes.calls.size(), 1);
    QCOMPARE(m_fake->boxes.calls[0].text, QStringLiteral("失敗しました\n") + message);
    QCOMPARE(m_fake->boxes.calls[0].caption, QStringLiteral("スケジュールチェック"));
    QCOMPARE(m_fake->boxes.calls[0].icon, MbIcon::Error);
    // Because parsing fails first, the portal sees no call and no schedule window opens.
    QVERIFY(m_portal->calls().isEmpty());
    QVERIFY(!m_form->SchedForm);
}

void TestLists::demoShowsAllFourWindows()
{
    PortalSim::Options options;
    options.demo = true;
    // A separate portal in demo mode, used by this test alone. The settings file gets no lead-time
    // keys, and 'demo' is both the user and the password.
    PortalSim demo(options);
    QVERIFY2(demo.start(), qPrintable(demo.errorString()));
    m_form = makeForm(demo, QStringLiteral("demo"), false, QString());
    m_form->PwdEdit->setText(QStringLiteral("demo"));
    m_form->FormHide();
    // The test expects hiding the settings form to log in with the typed password and store the
    // demo user's ID, 1.
    QCOMPARE(m_form->UserInfo.UniqID, 1);
    // The settings as a first start has them: no POP3, schedules 00 hours 10 minutes ahead.
    QVERIFY(!m_form->Pop3Checker->isChecked());
    // With no lead-time keys in the file, the lead time is 10 minutes.
    QCOMPARE(m_form->BeforeMinute(), 10);
    for (Kind kind : {Mail, Schedule, Message, Approval}) {
        trigger(kind);
        QVERIFY2(window(kind) && window(kind)->isVisible(), info(kind).windowName);
    }
    // These counts are the demo portal's data.
    QCOMPARE(m_form->MailList.size(), 2);
    QCOMPARE(m_form->ScheduleList.size(), 1);
    QCOMPARE(m_form->MessageList.size(), 2);
    QCOMPARE(m_form->ApprovalList.size(), 2);
}

// mischief names the portal's misbehaviour (empty for none). answer is MarkMessageRead's result.
// text and icon describe the expected box; empty text means no box.
void TestLists::markMessageRead_data()
{
    QTest::addColumn<int>("msgId");
    QTest::addColumn<QString>("mischief");
    QTest::addColumn<QJsonObject>("extra");
    QTest::addColumn<bool>("answer");
    QTest::addColumn<QString>("text");
    QTest::addColumn<int>("icon");
    QTest::newRow("confirmed") << 31 << "" << QJsonObject{} << true << "" << 0;
    // A reply code other than the confirmation is shown in brackets with the information icon.
    // Transport and parse failures use the error icon and the fixed first line instead.
    QTest::newRow("code 5") << 31 << "out-of-range" << QJsonObject{{"value", 5}} << false
                            << "伝言メッセージの既読設定に失敗しました。(5)" << int(MbIcon::Information);
    // The sign is kept on the way out; the portal knows no such message and answers -3.
    QTest::newRow("negative ID") << -31 << "" << QJsonObject{} << false
                                 << "伝言メッセージの既読設定に失敗しました。(-3)"
                                 << int(MbIcon::Information);
    // The reply's value does not fit in 32 bits (4294967296 is 2^32), so reading the result fails
    // with an error box instead of a code.
    QTest::newRow("result beyond 32 bits")
        << 31 << "out-of-range" << QJsonObject{} << false
        << "失敗しました\nInteger overflow: 4294967296 is outside the 32-bit range" << int(MbIcon::Error);
    QTest::newRow("fault") << 31 << "fault" << QJsonObject{{"message", "停止中"}} << false
                           << "失敗しました\nServer was unable to process request. ---> 停止中"
                           << int(MbIcon::Error);
}

void TestLists::markMessageRead()
{
    QFETCH(int, msgId);
    QFETCH(QString, mischief);
    QFETCH(QJsonObject, extra);
    QFETCH(bool, answer);
    QFETCH(QString, text);
    QFETCH(int, icon);
    m_form = makeForm(*m_portal, QStringLiteral("taro"));
    if (!mischief.isEmpty()) QVERIFY(m_portal->misbehave(mischief, 1, extra));

    QCOMPARE(m_form->MarkMessageRead(msgId), answer);

    const auto calls = soapCalls(*m_portal);
    QCOMPARE(calls.size(), 1);
    QCOMPARE(calls[0]["operation"].toString(), QStringLiteral("MsgDel"));
    QCOMPARE(calls[0]["params"].toObject()["UniqID"].toInteger(), 7);
    // The ID goes out exactly as given, sign included.
    QCOMPARE(calls[0]["params"].toObject()["MsgID"].toInteger(), msgId);
    bool read31 = false;
    for (const QJsonValue &m : m_portal->messages(QStringLiteral("taro")))
        if (m.toObject()["id"].toInteger() == 31) read31 = m.toObject()["read"].toBool();
    // With a doctored reply the portal did mark it; only a clean confirmation is believed.
    QCOMPARE(read31, answer || (msgId == 31 && mischief != QLatin1String("fault")));
    if (text.isEmpty()) {
        QVERIFY(m_fake->boxes.calls.isEmpty());
        return;
    }
    QCOMPARE(m_fake->boxes.calls.size(), 1);
    QCOMPARE(m_fake->boxes.calls[0].text, text);
    QCOMPARE(m_fake->boxes.calls[0].caption, QStringLiteral("伝言メッセージ既読設定"));
    QCOMPARE(int(m_fake->boxes.calls[0].icon), icon);
    QCOMPARE(m_fake->boxes.calls[0].owner, m_form.get());
}

void TestLists::markMessageReadSendsNothing_data()
{
    QTest::addColumn<bool>("loggedIn");
    QTest::addColumn<bool>("polling");
    QTest::addColumn<int>("balloons");
    // Not logged in gives one balloon. While polling, the call is dropped without a word.
    QTest::newRow("not logged in") << false << false << 1;
    QTest::newRow("while polling") << true << true << 0;
}

void TestLists::markMessageReadSendsNothing()
{
    QFETCH(bool, loggedIn);
    QFETCH(bool, polling);
    QFETCH(int, balloons);
    m_form = makeForm(*m_portal, QStringLiteral("taro"), loggedIn);
    m_form->PollInProgress = polling;
    // Both cases refuse before any SOAP call and show no box.
    QVERIFY(!m_form->MarkMessageRead(31));
    QVERIFY(m_portal->calls().isEmpty());
    QVERIFY(m_fake->boxes.calls.isEmpty());
    QCOMPARE(m_fake->tray.balloons.size(), balloons);
}

void TestLists::markShownMessage_data()
{
    // The window shows 31, 32, 33 (oldest first). Before the click a poll stores 40, 31, 32:
    // one older message came in at the top and 33 went.
    QTest::addColumn<int>("row");
    QTest::addColumn<int>("readId"); // 0: nothing is sent
    QTest::newRow("row of 32") << 2 << 32;
    QTest::newRow("row of 31") << 1 << 31;
    QTest::newRow("row of 33, gone") << 3 << 0;
}

void TestLists::markShownMessage()
{
    QFETCH(int, row);
    QFETCH(int, readId);
    const auto message = [](int id, const char *addTime) {
        return QJsonObject{{"id", id},          {"addTime", addTime}, {"from", "受付"},
                           {"subject", "伝言"}, {"comment", "電話"},  {"request", ""}};
    };
    const auto seedMessages = [&](const QJsonArray &messages) {
        QVERIFY(m_portal->reset());
        QJsonObject taro = user(7, QStringLiteral("taro"));
        taro["messages"] = messages;
        QVERIFY(m_portal->seed(QJsonObject{{"users", QJsonArray{taro}}}));
    };
    seedMessages({message(31, "now-30m"), message(32, "now-20m"), message(33, "now-10m")});
    m_form = makeForm(*m_portal, QStringLiteral("taro"), true, QStringLiteral("AUTOCHK=1\r\nSCHALERM=0\r\n"));
    m_form->ShowPresence(true);
    trigger(Message);
    QVERIFY(m_form->MsgForm);
    TFusenForm &w = *m_form->MsgForm;
    // Three messages give rowCount 4, so the messages sit in rows 1 to 3.
    QCOMPARE(w.Grid1->rowCount(), 4);

    seedMessages({message(40, "now-40m"), message(31, "now-30m"), message(32, "now-20m")});
    // The poll changes the stored list but keeps the same window, whose rows still show the
    // earlier messages.
    m_form->Timer1Timer();
    QCOMPARE(m_form->MessageList.size(), 3);
    QCOMPARE(m_form->MessageList.at(0)->ID, 40);
    QCOMPARE(m_form->MsgForm.data(), &w);
    m_fake->boxes.calls.clear();
    m_portal->clearCalls();

    // Row 2 shows 32. If rows were mapped to list position row - 1, row 2 would now give 31,
    // because index 1 holds 31 after the poll. The row expects 32, the ID the row shows. Row 3's
    // 33 is no longer stored, so nothing is sent.
    w.Grid1->setCurrentRow(row);
    w.X2->trigger();
    QList<qint64> read;
    for (const QJsonValue &m : m_portal->messages(QStringLiteral("taro")))
        if (m.toObject()["read"].toBool()) read << m.toObject()["id"].toInteger();
    if (readId == 0) {
        QVERIFY(m_portal->calls().isEmpty());
        QVERIFY(read.isEmpty());
        QCOMPARE(m_fake->boxes.calls.size(), 1);
        QCOMPARE(m_fake->boxes.calls[0].text,
                 QStringLiteral("選択された行の伝言メッセージが見つかりません。"));
        // ReadRows lists the grid rows marked as read. It stays empty when nothing was sent and
        // holds only the clicked row when the mark succeeds.
        QVERIFY(w.ReadRows.isEmpty());
    } else {
        QCOMPARE(read, QList<qint64>{readId});
        QVERIFY(m_fake->boxes.calls.isEmpty());
        QCOMPARE(w.ReadRows, QList<int>{row});
    }
}

QTEST_MAIN(TestLists)
#include "tst_lists.moc"
