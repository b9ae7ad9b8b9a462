/*
 * Implements the sync rules that need no window: the period and caption of each choice, and the
 * conversion between desktop appointments and portal entries both ways. An upload turns an
 * appointment into an entry through ScheduleOf. A download finds the appointment to overwrite
 * through TSnapshotIndex::match and builds the write with WriteOf. OriginMark then stamps the
 * written appointment so that UnchangedSinceDownload can recognise it later. The functions keep no
 * state, and the matching rules compare only wall-clock date, hour and minute.
 */
#include "SyncRules.h"

#include "protocol/DateTimes.h"
#include "protocol/VEZAZUR.h"

#include <QCryptographicHash>

namespace {

// CommentOfBody and BodyOfComment must use this same text for a comment to come back as it went
// out; a body that already holds it literally comes back with CR LF in its place.
const QString kLineBreak = QStringLiteral("#13#10");

bool isBlank(QChar c)
{
    // Code points up to 0x20 count as blank: the space and every C0 control character.
    return c.unicode() <= 0x20;
}

bool sameMinute(const QDateTime &a, const QDateTime &b)
{
    // Seconds and milliseconds are ignored, so 10:05:59 matches 10:05:00.
    return a.date() == b.date() && a.time().hour() == b.time().hour() &&
           a.time().minute() == b.time().minute();
}

// Minutes since a fixed day on the wall clock: equal exactly when date, hour and minute are.
qint64 wallMinute(const QDateTime &t)
{
    // At 10:30 on Julian day J this gives J*1440 + 630; seconds are dropped, so hash lookups agree
    // with sameMinute.
    return t.date().toJulianDay() * 1440 + t.time().hour() * 60 + t.time().minute();
}

QString daysKey(const QString &title, const QDate &first, const QDate &last)
{
    // Both numbers hold only digits and a possible minus sign, and the title comes last, so a '/'
    // in the title cannot shift the date fields.
    return QString::number(first.toJulianDay()) + QLatin1Char('/') + QString::number(last.toJulianDay()) +
           QLatin1Char('/') + title;
}

QString wallSeconds(const QDateTime &t)
{
    // No zone and no milliseconds: a move of one second changes the mark, a change of zone does
    // not.
    return t.toString(QStringLiteral("yyyyMMddTHHmmss"));
}

QByteArray contentDigest(const TAppointment &a)
{
    QCryptographicHash hash(QCryptographicHash::Sha1);
    hash.addData(a.Subject.toUtf8());
    // The 0x1f separators keep subject "ab" with body "c" apart from subject "a" with body "bc".
    hash.addData(QByteArrayView("\x1f"));
    hash.addData(a.Body.toUtf8());
    hash.addData(QByteArrayView("\x1f"));
    hash.addData(QByteArray::number(a.BusyStatus) + (a.AllDayEvent ? "D" : "T"));
    // Keeps the first 16 hex digits of the SHA-1, 64 bits, so the mark stays short.
    return hash.result().toHex().left(16);
}

} // namespace

QDate AddOneMonth(const QDate &date)
{
    return date.addMonths(1);
}

TSyncPeriod PeriodOf(int choice, const QDate &today, const QDate &picked1, const QDate &picked2)
{
    auto period = [](const QDate &first, const QDate &last) {
        return TSyncPeriod{QDateTime(first, QTime(0, 0)), QDateTime(last, QTime(23, 59))};
    };
    switch (choice) {
    case prToday:
        return period(today, today);
    case prRange:
        return period(std::min(picked1, picked2), std::max(picked1, picked2));
    case prWeek:
        return period(today, today.addDays(6));
    case prMonth:
        // A period starting on the 10th ends on the 9th of the next month; from the 31st,
        // AddOneMonth lands on the next month's last day.
        return period(today, AddOneMonth(today).addDays(-1));
    default:
        break;
    }
    // Any other choice, prNone included, gives both ends at this zero point.
    const QDateTime zero(QDate(1899, 12, 30), QTime(0, 0));
    return {zero, zero};
}

QString PeriodCaption(int choice, const QDate &today)
{
    auto dated = [](const QString &format, const QDate &d) {
        // The numbers are not padded, so the fifth of July reads 7/5 after the year.
        return format.arg(d.year()).arg(d.month()).arg(d.day());
    };
    switch (choice) {
    case prToday:
        return dated(QStringLiteral("今日の予定のみ (%1/%2/%3)"), today);
    case prRange:
        return QStringLiteral("日付範囲を指定");
    case prWeek:
        return dated(QStringLiteral("今日から１週間 (～%1/%2/%3)"), today.addDays(6));
    case prMonth:
        return dated(QStringLiteral("今日から１ヶ月 (～%1/%2/%3)"), AddOneMonth(today).addDays(-1));
    default:
        return {};
    }
}

int ClampedChoice(int stored)
{
    // 7 becomes prMonth, -5 becomes prNone, and 2 stays 2.
    if (stored > prMonth) return prMonth;
    if (stored < 0) return prNone;
    return stored;
}

QDateTime FloorToTenMinutes(const QDateTime &time)
{
    const QTime t = time.time();
    // 10:37:45 becomes 10:30:00; QTime(h, m) leaves seconds at zero.
    return QDateTime(time.date(), QTime(t.hour(), t.minute() - t.minute() % 10));
}

qint64 StatusCodeOf(int busyStatus, bool allDay)
{
    // Any busy state other than the three below, olFree among them, gives 3; so
    // StatusCodeOf(olTentative, true) is 14 and StatusCodeOf(olFree, true) is 13.
    qint64 base = 3;
    switch (busyStatus) {
    case olBusy:
        base = 1;
        break;
    case olOutOfOffice:
        base = 2;
        break;
    case olTentative:
        base = 4;
        break;
    default:
        break;
    }
    return allDay ? base + 10 : base;
}

int BusyStatusOf(qint64 status)
{
    // Ten is taken off first, so 14 gives olTentative; 3, 13 and any unknown code give olFree.
    switch (status >= 10 ? status - 10 : status) {
    case 1:
        return olBusy;
    case 2:
        return olOutOfOffice;
    case 4:
        return olTentative;
    default:
        return olFree;
    }
}

QString CommentOfBody(const QString &body)
{
    QString comment = body;
    // CR LF goes first; otherwise the lone-LF pass would leave the CR in front of the marker.
    comment.replace(QStringLiteral("\r\n"), kLineBreak);
    comment.replace(QLatin1Char('\n'), kLineBreak);
    return comment;
}

QString BodyOfComment(const QString &comment)
{
    QString body = comment;
    return body.replace(kLineBreak, QStringLiteral("\r\n"));
}

QString UploadSubject(const QString &subject)
{
    // A subject with any non-blank character is sent as it is, leading blanks included; only an
    // all-blank or empty one is replaced.
    for (QChar c : subject)
        if (!isBlank(c)) return subject;
    return QStringLiteral("無題");
}

bool Overlaps(const QDateTime &start, const QDateTime &end, const TSyncPeriod &period)
{
    // An appointment that ends exactly at the period's start is outside it; one that starts
    // exactly at its end is inside.
    return start <= period.EndTime && end > period.StartTime;
}

TSchedule ScheduleOf(const TAppointment &a)
{
    TSchedule s;
    s.ID = 0;
    s.Subject = UploadSubject(a.Subject);
    s.Comment = CommentOfBody(a.Body);
    if (a.AllDayEvent) {
        s.StartTime = DateTimeToDouble(QDateTime(a.Start.date(), QTime(0, 0)));
        // All-day appointments end at midnight after their last day: day D 00:00 to D+1 00:00
        // becomes D 00:00 to D 23:59.
        s.EndTime = DateTimeToDouble(QDateTime(a.End.addDays(-1).date(), QTime(23, 59)));
    } else {
        // 09:05 to 09:55 becomes 09:00 to 09:50.
        s.StartTime = DateTimeToDouble(FloorToTenMinutes(a.Start));
        s.EndTime = DateTimeToDouble(FloorToTenMinutes(a.End));
    }
    s.Status = StatusCodeOf(a.BusyStatus, a.AllDayEvent);
    return s;
}

bool MatchesByDays(const TOLSchedule &snapshot, const TSchedule &entry)
{
    // Only all-day codes can match by days; the title must match exactly, case included.
    if (entry.Status < 10) return false;
    return snapshot.Title == entry.Subject &&
           snapshot.StartTime.date() == DoubleToDateTime(entry.StartTime).date() &&
           snapshot.EndTime.addDays(-1).date() == DoubleToDateTime(entry.EndTime).date();
}

bool MatchesToTheMinute(const TOLSchedule &snapshot, const TSchedule &entry)
{
    return sameMinute(snapshot.StartTime, DoubleToDateTime(entry.StartTime)) &&
           sameMinute(snapshot.EndTime, DoubleToDateTime(entry.EndTime));
}

TAppointmentWrite WriteOf(const TSchedule &entry)
{
    TAppointmentWrite w;
    w.Subject = entry.Subject;
    w.Body = BodyOfComment(entry.Comment);
    w.Start = DoubleToDateTime(entry.StartTime);
    w.End = DoubleToDateTime(entry.EndTime);
    // Only when both ends are valid does an end before the start become the start.
    if (w.Start->isValid() && w.End->isValid() && *w.End < *w.Start) w.End = w.Start;
    if (entry.Status >= 10) w.AllDayEvent = true;
    w.BusyStatus = BusyStatusOf(entry.Status);
    return w;
}

// Takes the appointment's own values, not the entry's, so UnchangedSinceDownload can rebuild the
// mark from the appointment alone.
QString OriginMark(qint64 portalId, const TAppointment &written)
{
    // Letters, digits and '/' only: the mark goes through any calendar program unescaped.
    return QString::number(portalId) + QLatin1Char('/') + wallSeconds(written.Start) + QLatin1Char('/') +
           wallSeconds(written.End) + QLatin1Char('/') + QString::fromLatin1(contentDigest(written));
}

bool UnchangedSinceDownload(const TAppointment &a)
{
    if (a.Origin.isEmpty()) return false;
    bool ok = false;
    // The portal number is the text before the first '/'; a mark whose number does not parse
    // counts as changed.
    const qint64 id = a.Origin.section(QLatin1Char('/'), 0, 0).toLongLong(&ok);
    // The whole mark is rebuilt from the current values, so any change to subject, body, busy
    // state, all-day flag, or start or end by one second gives false.
    return ok && a.Origin == OriginMark(id, a);
}

bool SameContent(const TAppointment &a, const TAppointment &b)
{
    // Times are compared in full, seconds included, unlike the minute-based matching.
    return a.Subject == b.Subject && a.Body == b.Body && a.Start == b.Start && a.End == b.End &&
           a.AllDayEvent == b.AllDayEvent && a.BusyStatus == b.BusyStatus;
}

TSnapshotIndex::TSnapshotIndex(const QList<TOLSchedule> &snapshot)
{
    m_byMinute.reserve(snapshot.size());
    m_byDays.reserve(snapshot.size());
    for (qsizetype i = 0; i < snapshot.size(); ++i) {
        const TOLSchedule &s = snapshot[i];
        // The rules take the first appointment of equal ones.
        const QPair<qint64, qint64> minutes{wallMinute(s.StartTime), wallMinute(s.EndTime)};
        // Keeps the lowest index for each key, so equal appointments resolve to the first one.
        if (!m_byMinute.contains(minutes)) m_byMinute.insert(minutes, i);
        // The same day key that MatchesByDays checks, with the snapshot's end taken back one day.
        const QString days = daysKey(s.Title, s.StartTime.date(), s.EndTime.addDays(-1).date());
        if (!m_byDays.contains(days)) m_byDays.insert(days, i);
    }
}

qsizetype TSnapshotIndex::match(const TSchedule &entry) const
{
    const QDateTime start = DoubleToDateTime(entry.StartTime), end = DoubleToDateTime(entry.EndTime);
    // An entry whose times do not convert matches nothing.
    if (!start.isValid() || !end.isValid()) return -1;
    qsizetype found = m_byMinute.value({wallMinute(start), wallMinute(end)}, -1);
    if (entry.Status >= 10) {
        const qsizetype byDays = m_byDays.value(daysKey(entry.Subject, start.date(), end.date()), -1);
        // When both rules hit, the lower index wins: a minute hit at 5 and a days hit at 2 give 2,
        // as walking the snapshot would.
        if (byDays >= 0 && (found < 0 || byDays < found)) found = byDays;
    }
    return found;
}
