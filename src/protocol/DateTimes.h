// Date-times of the service: days since 1899-12-30 00:00 local time, time of day as fraction.
#pragma once

class QDateTime;

double DateTimeToDouble(const QDateTime &dt);
QDateTime DoubleToDateTime(double value);
