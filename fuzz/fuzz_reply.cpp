// The reply reader on hostile bytes. The first byte picks the operation, the rest is the reply.
// Besides the sanitizers it checks what holds for any reply: only EServiceError leaves the
// reader, a fault never reads as a result, and every date-time it hands out is usable.
#include "FuzzSupport.h"

#include "protocol/SoapXml.h"

#include <cmath>
#include <cstddef>
#include <cstdint>

namespace {

// Days from 1899-12-30 to 0100-01-01 and to 10000-01-01. Before 1899 the fraction still
// counts forward from midnight, so a time on the first day lies below its day number.
constexpr double FirstDay = -657434;
constexpr double EndDay = 2958466;

void CheckTime(double t, const char *what)
{
    if (fuzz::Skipped("dates")) return;
    FUZZ_CHECK(std::isfinite(t) && t > FirstDay - 1 && t < EndDay,
               QStringLiteral("%1 = %2").arg(QLatin1String(what)).arg(t, 0, 'g', 17));
}

void Check(qint64) {}
void Check(const TUserInfo &) {}
void Check(const TMailHeader &r)
{
    CheckTime(r.RecvTime, "TMailHeader.RecvTime");
}
void Check(const TSchedule &r)
{
    CheckTime(r.StartTime, "TSchedule.StartTime");
    CheckTime(r.EndTime, "TSchedule.EndTime");
}
void Check(const TMsgComment &r)
{
    CheckTime(r.AddTime, "TMsgComment.AddTime");
}
void Check(const TSanction &r)
{
    CheckTime(r.AddTime, "TSanction.AddTime");
}
void Check(const TSearchUser &) {}
template <class R> void Check(const QList<std::optional<R>> &items)
{
    for (const std::optional<R> &item : items)
        if (item) Check(*item);
}

template <class T> void Read(const QByteArray &reply, const char *operation)
{
    qint64 events = 0;
    soap::ReplyEvents ev;
    ev.OnUnhandledNode = [&](const QString &, const QString &) { ++events; };
    ev.OnMemberDataNotReceived = [&](const QString &, const QString &) { ++events; };
    const std::optional<QString> fault = soap::FindFault(reply);
    try {
        const T result = soap::ReadReply<T>(reply, QString::fromLatin1(operation), ev);
        FUZZ_CHECK(!fault, QStringLiteral("a fault reply (%1) read as a result of %2")
                               .arg(fuzz::Show(*fault), QLatin1String(operation)));
        Check(result);
    } catch (const EServiceError &) {
        // The call fails as a whole: an answer, not a finding.
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size < 1) return 0;
    const QByteArray reply(reinterpret_cast<const char *>(data + 1), qsizetype(size - 1));
    switch (data[0] % 11) {
    case 0:
        Read<TUserInfo>(reply, "Login");
        break;
    case 1:
        Read<qint64>(reply, "SetLives");
        break;
    case 2:
        Read<qint64>(reply, "NotLives");
        break;
    case 3:
        Read<ArrayOfTMailHeader>(reply, "MailList");
        break;
    case 4:
        Read<ArrayOfTSchedule>(reply, "Schedule");
        break;
    case 5:
        Read<ArrayOfTMsgComment>(reply, "MsgBoard");
        break;
    case 6:
        Read<qint64>(reply, "MsgDel");
        break;
    case 7:
        Read<ArrayOfTSanction>(reply, "ApprovalRequest");
        break;
    case 8:
        Read<qint64>(reply, "AppointmentReg");
        break;
    case 9:
        Read<ArrayOfTSchedule>(reply, "AppointmentGet");
        break;
    case 10:
        Read<ArrayOfTUser>(reply, "UserList");
        break;
    }
    return 0;
}
