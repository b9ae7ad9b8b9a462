// Date-times of the service: days since 1899-12-30 00:00 local time, time of day as fraction.
#pragma once

class QDateTime;

// Day numbers of 0100-01-01 and 9999-12-31, the first and last day a date-time may name.
inline constexpr double FirstDateTimeDay = -657434;
inline constexpr double LastDateTimeDay = 2958465;

double DateTimeToDouble(const QDateTime &dt);
// Local time. A time the clock skips when daylight saving starts comes out as late as it
// lay in the gap (02:30 on a day that jumps from 02:00 to 03:00 reads as 03:30). A value
// that is not a valid date-time gives a null QDateTime.
QDateTime DoubleToDateTime(double value);
// Finite and, rounded to the millisecond, within the years 100 to 9999.
bool IsValidDateTime(double value);
