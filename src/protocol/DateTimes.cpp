#include "DateTimes.h"

#include <QDate>
#include <QDateTime>
#include <QTime>

#include <cmath>
#include <optional>

namespace {
const QDate kEpoch(1899, 12, 30);
constexpr double kMsPerDay = 86400000.0;
constexpr qint64 kMsPerDayInt = 86400000;

struct DayAndTime {
    qint64 day;
    int ms;
};

std::optional<DayAndTime> Split(double value)
{
    // Checked before any cast: NaN and huge values must never reach an integer.
    if (!std::isfinite(value) || value <= FirstDateTimeDay - 1 || value >= LastDateTimeDay + 1)
        return std::nullopt;
    const double whole = std::trunc(value);
    qint64 day = qint64(whole);
    qint64 ms = std::llround(std::fabs(value - whole) * kMsPerDay);
    // Rounding reached the next midnight; the time of day runs forwards on both sides of
    // the epoch, so this is always the following day.
    if (ms >= kMsPerDayInt) {
        ms -= kMsPerDayInt;
        ++day;
    }
    if (day < qint64(FirstDateTimeDay) || day > qint64(LastDateTimeDay)) return std::nullopt;
    return DayAndTime{day, int(ms)};
}
} // namespace

double DateTimeToDouble(const QDateTime &dt)
{
    const qint64 days = kEpoch.daysTo(dt.date());
    const double frac = dt.time().msecsSinceStartOfDay() / kMsPerDay;
    // Before the epoch the day count is negative but the time of day still counts forwards.
    return days >= 0 ? days + frac : days - frac;
}

QDateTime DoubleToDateTime(double value)
{
    const std::optional<DayAndTime> split = Split(value);
    if (!split) return {};
    const QDate date = kEpoch.addDays(split->day);
    const QTime time = QTime::fromMSecsSinceStartOfDay(split->ms);
    const QDateTime local(date, time);
    if (local.isValid()) return local;
    // The clock jumped over this time. Read it with the offset in force before the jump:
    // a day earlier is safely before it.
    const qint64 asUtc = QDateTime(date, time, Qt::UTC).toMSecsSinceEpoch();
    const int offsetBefore = QDateTime::fromMSecsSinceEpoch(asUtc - kMsPerDayInt).offsetFromUtc();
    return QDateTime::fromMSecsSinceEpoch(asUtc - qint64(offsetBefore) * 1000);
}

bool IsValidDateTime(double value)
{
    // Within the range no rounding of the time of day can leave it; only the edges need a split.
    if (value >= FirstDateTimeDay && value < LastDateTimeDay) return true;
    return Split(value).has_value();
}
