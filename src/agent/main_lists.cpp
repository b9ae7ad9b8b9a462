// The four notification lists, the manual checks of the tray menu and marking a message read.
#include "TMainForm.h"

#include "core/NotifyLists.h"
#include "notify/FusenUnit1.h"
#include "ui/LazyFields.h"

#include <QCheckBox>

namespace {

const QString kFailed = QStringLiteral("失敗しました\n");
const QString kMarkReadCaption = QStringLiteral("伝言メッセージ既読設定");

// Service errors carry their own message text, and any other exception is shown through what()
// read as UTF-8, so both kinds reach the same box.
QString messageOf(const std::exception &e)
{
    if (const auto *service = dynamic_cast<const EServiceError *>(&e)) return service->message();
    return QString::fromUtf8(e.what());
}

// Keeps the UTF-8 bytes as a member so the pointer from what() stays valid for as long as the
// exception lives, which a temporary from toUtf8() would not.
class EConvertError : public std::exception {
public:
    explicit EConvertError(const QString &message) : m_utf8(message.toUtf8()) {}
    const char *what() const noexcept override { return m_utf8.constData(); }

private:
    QByteArray m_utf8;
};

// Parses the field as a base-10 integer; empty text or text such as "1a" throws EConvertError,
// which every caller's catch of std::exception turns into its error box.
qint64 fieldValue(const TMaskField &edit)
{
    bool ok = false;
    const qint64 value = edit.text().toLongLong(&ok, 10);
    if (!ok) throw EConvertError(QStringLiteral("'%1' は整数値ではありません").arg(edit.text()));
    return value;
}

} // namespace

// The merge's result feeds the alarm decision of Poll (alarm = UpdateMailList(...) || alarm); the
// manual checks update the list but ignore the result.
bool TMainForm::UpdateMailList(const ArrayOfTMailHeader &Fetched)
{
    return MergeNotifyList(MailList, Fetched, HasNewMail);
}

bool TMainForm::UpdateScheduleList(const ArrayOfTSchedule &Fetched)
{
    return MergeNotifyList(ScheduleList, Fetched, HasNewSchedule);
}

bool TMainForm::UpdateMessageList(const ArrayOfTMsgComment &Fetched)
{
    return MergeNotifyList(MessageList, Fetched, HasNewMessage);
}

bool TMainForm::UpdateApprovalList(const ArrayOfTSanction &Fetched)
{
    return MergeNotifyList(ApprovalList, Fetched, HasNewApproval);
}

// Minutes are read before hours, so a bad minute field is the one reported; hours 1 and minutes 30
// give 30 + 60 * 1 = 90.
qint64 TMainForm::BeforeMinute() const
{
    const qint64 minutes = fieldValue(*MinuteEdit);
    const qint64 hours = fieldValue(*HourEdit);
    return minutes + 60 * hours;
}

// One window per QPointer slot; QPointer turns null once the window is destroyed, so the next call
// builds a fresh one and names it again.
TFusenForm &TMainForm::NotificationWindow(QPointer<TFusenForm> &form, const QString &name)
{
    if (!form) {
        form = new TFusenForm(*this);
        // The window reads its column widths under this name when it is filled.
        form->setObjectName(name);
    }
    return *form;
}

// The order matters: a running poll drops the command silently, a missing login shows a balloon,
// and only then is the server probed with its failure balloon.
bool TMainForm::CanCheckNow()
{
    // A poll is waiting inside a box or the alarm; the command is dropped.
    if (PollInProgress) return false;
    if (UserInfo.UniqID < 0) {
        ShowNotLoggedIn();
        return false;
    }
    return CheckServer(true);
}

// An empty answer closes the window of the stale list, so nothing out of date stays on screen.
void TMainForm::ShowNothingFound(QPointer<TFusenForm> &form, const QString &message)
{
    DestroyForm(form);
    ShowBalloon(windowTitle(), message, bitInfo, 10);
}

void TMainForm::MCHK1Click()
{
    if (!CanCheckNow()) return;
    try {
        const ArrayOfTMailHeader list =
            GetServiceProxy()->MailList(UserInfo.UniqID, Pop3Checker->isChecked());
        // The stored list is replaced before anything is shown, so a later tray click shows the
        // same items as this check.
        UpdateMailList(list);
        if (list.isEmpty())
            ShowNothingFound(MailForm, QStringLiteral("メールは届いていません。"));
        else
            NotificationWindow(MailForm, QStringLiteral("MailForm")).ShowMailList(list);
    } catch (const std::exception &e) {
        Box(kFailed + messageOf(e), QStringLiteral("メールチェック"), MbIcon::Error);
    }
}

void TMainForm::SCH1Click()
{
    if (!CanCheckNow()) return;
    try {
        // BeforeMinute runs inside the try, so a non-integer hour or minute field ends in this
        // check's error box instead of leaving the handler.
        const qint64 before = BeforeMinute();
        const ArrayOfTSchedule list = GetServiceProxy()->Schedule(UserInfo.UniqID, before);
        UpdateScheduleList(list);
        if (list.isEmpty())
            ShowNothingFound(SchedForm, QStringLiteral("通知すべきスケジュールはありませんでした。"));
        else
            NotificationWindow(SchedForm, QStringLiteral("SchedForm")).ShowScheduleList(list);
    } catch (const std::exception &e) {
        Box(kFailed + messageOf(e), QStringLiteral("スケジュールチェック"), MbIcon::Error);
    }
}

void TMainForm::BRD1Click()
{
    if (!CanCheckNow()) return;
    try {
        const ArrayOfTMsgComment list = GetServiceProxy()->MsgBoard(UserInfo.UniqID);
        UpdateMessageList(list);
        if (list.isEmpty())
            ShowNothingFound(MsgForm, QStringLiteral("伝言メッセージはありませんでした。"));
        else
            NotificationWindow(MsgForm, QStringLiteral("MsgForm")).ShowMessageList(list);
    } catch (const std::exception &e) {
        Box(kFailed + messageOf(e), QStringLiteral("伝言板チェック"), MbIcon::Error);
    }
}

void TMainForm::K1Click()
{
    if (!CanCheckNow()) return;
    try {
        const ArrayOfTSanction list = GetServiceProxy()->ApprovalRequest(UserInfo.UniqID);
        UpdateApprovalList(list);
        if (list.isEmpty())
            ShowNothingFound(ApproForm, QStringLiteral("承認依頼はありませんでした。"));
        else
            NotificationWindow(ApproForm, QStringLiteral("ApproForm")).ShowApprovalList(list);
    } catch (const std::exception &e) {
        Box(kFailed + messageOf(e), QStringLiteral("承認依頼チェック"), MbIcon::Error);
    }
}

// Returns true only when the service answers 0; a non-zero code shows an information box with that
// code, and any exception shows an error box and returns false.
bool TMainForm::MarkMessageRead(int MsgID)
{
    if (!CanCheckNow()) return false;
    try {
        // The proxy refuses a result outside 32 bits as a failed call.
        const int result = GetServiceProxy()->MsgDel(UserInfo.UniqID, qint64(MsgID));
        if (result != 0)
            Box(QStringLiteral("伝言メッセージの既読設定に失敗しました。(%1)").arg(result), kMarkReadCaption,
                MbIcon::Information);
        return result == 0;
    } catch (const std::exception &e) {
        Box(kFailed + messageOf(e), kMarkReadCaption, MbIcon::Error);
        return false;
    }
}
