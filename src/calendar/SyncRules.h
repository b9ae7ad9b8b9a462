// The rules of the calendar sync that need no window: the period of a choice, the
// captions of the choices, and the mapping between appointments and portal entries.
#pragma once

#include "CalendarStore.h"

#include <QDateTime>
#include <QHash>
#include <QList>
#include <QString>

struct TSchedule;

// Indexes of the period choices; -1 is no choice.
enum PeriodChoice { prToday = 0, prRange = 1, prWeek = 2, prMonth = 3, prNone = -1 };

struct TSyncPeriod {
    QDateTime StartTime, EndTime;
};

// The same day number a month later, or that month's last day when it is shorter.
QDate AddOneMonth(const QDate &date);
// Start at 00:00 of the first day, end at 23:59 of the last; the two picked dates count
// in either order. No choice gives the date-time zero point for both.
TSyncPeriod PeriodOf(int choice, const QDate &today, const QDate &picked1, const QDate &picked2);
// The caption of a choice for today's date.
QString PeriodCaption(int choice, const QDate &today);
// A stored choice as the dialog applies it: above the last choice the last, below 0 none.
int ClampedChoice(int stored);

// The same date and hour, minutes cut down to a multiple of ten, no seconds.
QDateTime FloorToTenMinutes(const QDateTime &time);

// The portal's status code of a busy state (plus 10 all day), and back.
qint64 StatusCodeOf(int busyStatus, bool allDay);
int BusyStatusOf(qint64 status);
// Line breaks as the portal keeps them ("#13#10") and back as CR LF.
QString CommentOfBody(const QString &body);
QString BodyOfComment(const QString &comment);
// "無題" for a subject that is empty once blanks and control characters are trimmed.
QString UploadSubject(const QString &subject);

// Overlap of an appointment with the period: it starts by the end and ends after the start.
bool Overlaps(const QDateTime &start, const QDateTime &end, const TSyncPeriod &period);
// The portal entry an appointment becomes on upload.
TSchedule ScheduleOf(const TAppointment &appointment);

// A snapshot of an appointment taken before a download writes anything.
struct TOLSchedule {
    QString ID;
    QString Title;
    QDateTime StartTime, EndTime;
};
// Whether a downloaded entry overwrites the snapshot's appointment: an all-day entry with the
// same title on the same days, or any entry with the same start and end to the minute.
bool MatchesByDays(const TOLSchedule &snapshot, const TSchedule &entry);
bool MatchesToTheMinute(const TOLSchedule &snapshot, const TSchedule &entry);
// What a download writes into an appointment. An entry that ends before it starts is
// written as lasting no time.
TAppointmentWrite WriteOf(const TSchedule &entry);

// The mark a downloaded appointment carries: the portal entry's number and the start, end
// and a digest of the text and state the appointment got from it.
QString OriginMark(qint64 portalId, const TAppointment &written);
// Whether the appointment still holds exactly what a download wrote into it: uploading it
// would only give the portal its own entry back, off the ten-minute grid or doubled.
bool UnchangedSinceDownload(const TAppointment &appointment);
// Whether two readings of an appointment hold the same times, text and state.
bool SameContent(const TAppointment &a, const TAppointment &b);

// The snapshot of a download, looked up by the two matching rules at once: the first
// appointment in walking order that the entry overwrites, or -1.
class TSnapshotIndex {
public:
    explicit TSnapshotIndex(const QList<TOLSchedule> &snapshot);
    qsizetype match(const TSchedule &entry) const;

private:
    QHash<QPair<qint64, qint64>, qsizetype> m_byMinute;
    QHash<QString, qsizetype> m_byDays;
};
