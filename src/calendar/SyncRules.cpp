#include "SyncRules.h"

#include "protocol/DateTimes.h"
#include "protocol/VEZAZUR.h"

namespace {

const QString kLineBreak = QStringLiteral("#13#10");

bool isBlank(QChar c)
{
    return c.unicode() <= 0x20;
}

bool sameMinute(const QDateTime &a, const QDateTime &b)
{
    return a.date() == b.date() && a.time().hour() == b.time().hour() &&
           a.time().minute() == b.time().minute();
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
        return period(today, AddOneMonth(today).addDays(-1));
    default:
        break;
    }
    const QDateTime zero(QDate(1899, 12, 30), QTime(0, 0));
    return {zero, zero};
}

QString PeriodCaption(int choice, const QDate &today)
{
    auto dated = [](const QString &format, const QDate &d) {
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
    if (stored > prMonth) return prMonth;
    if (stored < 0) return prNone;
    return stored;
}

QDateTime FloorToTenMinutes(const QDateTime &time)
{
    const QTime t = time.time();
    return QDateTime(time.date(), QTime(t.hour(), t.minute() - t.minute() % 10));
}

qint64 StatusCodeOf(int busyStatus, bool allDay)
{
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
    for (QChar c : subject)
        if (!isBlank(c)) return subject;
    return QStringLiteral("無題");
}

bool Overlaps(const QDateTime &start, const QDateTime &end, const TSyncPeriod &period)
{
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
        s.EndTime = DateTimeToDouble(QDateTime(a.End.addDays(-1).date(), QTime(23, 59)));
    } else {
        s.StartTime = DateTimeToDouble(FloorToTenMinutes(a.Start));
        s.EndTime = DateTimeToDouble(FloorToTenMinutes(a.End));
    }
    s.Status = StatusCodeOf(a.BusyStatus, a.AllDayEvent);
    return s;
}

bool MatchesByDays(const TOLSchedule &snapshot, const TSchedule &entry)
{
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
    if (entry.Status >= 10) w.AllDayEvent = true;
    w.BusyStatus = BusyStatusOf(entry.Status);
    return w;
}
