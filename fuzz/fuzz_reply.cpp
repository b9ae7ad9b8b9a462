// The reply reader on hostile bytes. The first byte picks the operation, the rest is the reply.
// Besides the sanitizers it checks what holds for any reply: only EServiceError leaves the
// reader, a fault never reads as a result, every date-time it hands out is usable, a reply
// makes at most the allowed number of reports, a forbidden character reference costs
// nothing but that character, and a list read in two halves reads as in one pass.
#include "FuzzSupport.h"

#include "protocol/SoapXml.h"

#include <cctype>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <type_traits>
#include <utility>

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

// Text of a result, to tell whether two replies read the same.
QString Dump(qint64 v)
{
    return QString::number(v);
}
QString Dump(double v)
{
    return QString::number(v, 'g', 17);
}
QString Dump(bool v)
{
    return v ? QStringLiteral("true") : QStringLiteral("false");
}
QString Dump(const QString &v)
{
    return v.isNull() ? QStringLiteral("null") : fuzz::Show(v, v.size());
}
template <class... F> QString Fields(const F &...f)
{
    return ((Dump(f) + QLatin1Char(',')) + ...);
}
QString Dump(const TUserInfo &r)
{
    return Fields(r.UniqID, r.Name, r.Email, r.Contact, r.Info);
}
QString Dump(const TMailHeader &r)
{
    return Fields(r.ID, r.RecvTime, r.From, r.Subject);
}
QString Dump(const TSchedule &r)
{
    return Fields(r.ID, r.StartTime, r.EndTime, r.Status, r.Subject, r.Comment);
}
QString Dump(const TMsgComment &r)
{
    return Fields(r.ID, r.AddTime, r.From, r.Subject, r.Comment, r.Request);
}
QString Dump(const TSanction &r)
{
    return Fields(r.ID, r.AddTime, r.Title, r.SubMode);
}
QString Dump(const TSearchUser &r)
{
    return Fields(r.ID, r.GroupName, r.KanaName, r.KanjiName, r.TelNo, r.MailAddr, r.Destination, r.ComeBack);
}
template <class R> QString Dump(const QList<std::optional<R>> &items)
{
    QString out;
    for (const std::optional<R> &item : items)
        out += (item ? Dump(*item) : QStringLiteral("nil")) + QLatin1Char('\n');
    return out;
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

// How a reply reads: the result's text, or that the call failed. `exactly`, when given, gets
// the result and its reports to the letter, or the error's text.
template <class T> QString Outcome(const QByteArray &reply, const char *operation, QString *exactly = nullptr)
{
    const std::optional<QString> fault = soap::FindFault(reply);
    int reports = 0;
    QString said;
    soap::ReplyEvents ev;
    ev.OnUnhandledNode = [&](const QString &name, const QString &xml) {
        said += name + u'|' + xml + u'\n';
        ++reports;
        // A flood of unknown elements must not cost more than a bounded excerpt each.
        FUZZ_CHECK(xml.size() <= soap::MaxNodeXmlChars + 16, QStringLiteral("%1 characters").arg(xml.size()));
    };
    ev.OnMemberDataNotReceived = [&](const QString &name, const QString &member) {
        said += name + u'.' + member + u'\n';
        ++reports;
    };
    try {
        const T result = soap::ReadReply<T>(reply, QString::fromLatin1(operation), ev);
        if (exactly) *exactly = Dump(result) + said;
        FUZZ_CHECK(!fault, QStringLiteral("a fault reply (%1) read as a result of %2")
                               .arg(fuzz::Show(*fault), QLatin1String(operation)));
        FUZZ_CHECK(reports <= soap::MaxReports, QStringLiteral("%1 reports from one reply").arg(reports));
        Check(result);
        return QStringLiteral("%1 reports\n").arg(reports) + Dump(result);
    } catch (const EServiceError &e) {
        // The call fails as a whole: an answer, not a finding.
        if (exactly) *exactly = QStringLiteral("error: ") + e.message();
        return QStringLiteral("failed");
    }
}

bool Forbidden(uint c)
{
    return c < 0x20 ? c != 0x9 && c != 0xA && c != 0xD
                    : (c >= 0xD800 && c <= 0xDFFF) || c == 0xFFFE || c == 0xFFFF || c > 0x10FFFF;
}

// The reply with every reference to a character XML forbids taken out of text and attribute
// values, or replaced by "&#xFFFD;". Empty when the reply is not plain UTF-8, has markup where
// a reference is no reference (comments, CDATA, declarations), a stray "&", or no such reference.
std::pair<QByteArray, QByteArray> WithoutForbiddenRefs(const QByteArray &reply)
{
    const qsizetype decl = reply.startsWith("<?xml") ? 0 : -1;
    if (reply.contains("<!") || reply.indexOf("<?", decl + 1) >= 0) return {};
    // Only valid UTF-8: taking a reference out must not join the halves of a broken character.
    const QByteArray lower = reply.toLower();
    if ((lower.contains("encoding") && !lower.contains("utf-8")) ||
        QString::fromUtf8(reply).toUtf8() != reply)
        return {};
    QByteArray dropped, replaced;
    bool any = false;
    char quote = 0;
    bool inTag = false;
    for (qsizetype i = 0; i < reply.size();) {
        const char c = reply[i];
        if (inTag) {
            if (quote ? c == quote : (c == '"' || c == '\''))
                quote = quote ? 0 : c;
            else if (!quote && c == '>')
                inTag = false;
        } else if (c == '<') {
            inTag = true;
        }
        if (c != '&') {
            dropped += c;
            replaced += c;
            ++i;
            continue;
        }
        const qsizetype semi = reply.indexOf(';', i);
        if (semi < 0 || semi - i > 16) return {};
        const QByteArray ref = reply.mid(i + 1, semi - i - 1);
        const bool hex = ref.startsWith("#x");
        const QByteArray digits = ref.mid(hex ? 2 : 1);
        bool ok = !ref.isEmpty();
        uint value = 0;
        if (ref.startsWith('#')) {
            bool plain = true; // the number parser would also take blanks and signs
            for (char d : digits)
                plain = plain && (hex ? std::isxdigit(uchar(d)) : std::isdigit(uchar(d)));
            value = digits.toUInt(&ok, hex ? 16 : 10);
            ok = ok && plain;
        }
        if (!ok || (inTag && !quote)) return {};
        const QByteArray whole = reply.mid(i, semi + 1 - i);
        if (ref.startsWith('#') && Forbidden(value)) {
            any = true;
            replaced += "&#xFFFD;";
        } else {
            dropped += whole;
            replaced += whole;
        }
        i = semi + 1;
    }
    return any ? std::make_pair(dropped, replaced) : std::pair<QByteArray, QByteArray>{};
}

template <class T> struct IsList : std::false_type {};
template <class R> struct IsList<QList<std::optional<R>>> : std::true_type {};

template <class T> void Read(const QByteArray &reply, const char *operation)
{
    QString onePass;
    const QString outcome = Outcome<T>(reply, operation, &onePass);
    if constexpr (IsList<T>::value) {
        // Every list, however short, is cut where it can be.
        soap::SetHalvingFrom(1);
        QString halves;
        Outcome<T>(reply, operation, &halves);
        soap::SetHalvingFrom(std::numeric_limits<qint64>::max());
        FUZZ_CHECK(halves == onePass, QStringLiteral("in halves: %1\n    in one pass: %2")
                                          .arg(fuzz::Show(halves.left(300)), fuzz::Show(onePass.left(300))));
    }
    // A server writes control characters as references to characters XML forbids: they are
    // dropped (or read as U+FFFD), the rest reads as if they were not there.
    const auto [dropped, replaced] = WithoutForbiddenRefs(reply);
    if (dropped.isEmpty() && replaced.isEmpty()) return;
    const QString withoutRefs = Outcome<T>(dropped, operation);
    FUZZ_CHECK(outcome == withoutRefs || outcome == Outcome<T>(replaced, operation),
               QStringLiteral("with references: %1\n    without them: %2")
                   .arg(outcome.left(300), withoutRefs.left(300)));
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size < 1) return 0;
    // Lists are read in one pass unless a check asks for halves.
    soap::SetHalvingFrom(std::numeric_limits<qint64>::max());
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
