// The calendar the sync reads and writes: the operations the transfers need of a desktop
// calendar, so that a further kind of store can join without touching the transfers.
#pragma once

#include <QByteArray>
#include <QDateTime>
#include <QList>
#include <QString>

#include <exception>
#include <optional>

// Free/busy states and sensitivities with the numbers desktop calendars exchange.
enum OlBusyStatus { olFree = 0, olTentative = 1, olBusy = 2, olOutOfOffice = 3 };
enum OlSensitivity { olNormal = 0, olPersonal = 1, olPrivate = 2, olConfidential = 3 };

// One appointment as read. Start and End are local date-times; an all-day appointment
// ends at 00:00 of the day after its last day.
struct TAppointment {
    QString EntryID;
    QString Subject;
    QString Body;
    QDateTime Start;
    QDateTime End;
    bool AllDayEvent = false;
    int BusyStatus = olBusy;
    int Sensitivity = olNormal;
    // Set by a download: the portal entry the appointment came from and what it held then.
    QString Origin;
    // Called off: never busy on the portal.
    bool Cancelled = false;
};

// What a transfer writes into an appointment; a property left empty keeps its value.
struct TAppointmentWrite {
    std::optional<QString> Subject;
    std::optional<QString> Body;
    std::optional<QDateTime> Start;
    std::optional<QDateTime> End;
    std::optional<bool> AllDayEvent;
    std::optional<int> BusyStatus;
    std::optional<QString> Origin;
};

class ECalendarError : public std::exception {
public:
    explicit ECalendarError(QString message) : m_message(std::move(message)), m_utf8(m_message.toUtf8()) {}
    const QString &message() const noexcept { return m_message; }
    const char *what() const noexcept override { return m_utf8.constData(); }

private:
    QString m_message;
    QByteArray m_utf8;
};

class TCalendarStore {
public:
    virtual ~TCalendarStore() = default;
    // Opens the user's calendar; throws ECalendarError when it cannot be used.
    virtual void Connect() = 0;
    // Every appointment, once each, in the calendar's own order; no recurrence is expanded.
    virtual QList<TAppointment> Items() = 0;
    // The appointment with this EntryID, if the calendar still holds it.
    virtual std::optional<TAppointment> Find(const QString &entryId) = 0;
    // Stores the written properties into the appointment entryId, or into a new one when
    // entryId is empty; answers the appointment's EntryID. Throws ECalendarError.
    virtual QString Save(const QString &entryId, const TAppointmentWrite &values) = 0;
    // What the calendar holds as taking place in the period (Start <= to, End > from), to be
    // told as busy time: each occurrence of a recurring series separately, cancelled ones
    // left out; an occurrence carries its series' EntryID. A store without recurring series
    // answers its overlapping items.
    virtual QList<TAppointment> Occurrences(const QDateTime &from, const QDateTime &to)
    {
        QList<TAppointment> out;
        for (const TAppointment &a : Items())
            if (!a.Cancelled && a.Start <= to && a.End > from) out.append(a);
        return out;
    }
    // Makes every save so far durable; a store that writes at once has nothing to do.
    virtual void Commit() {}
    // Reads the calendar again when another program changed it since it was read.
    virtual void Refresh() {}
    // Where the calendar is kept, for the user to see; empty when it has no place of its own.
    virtual QString Location() const { return {}; }
};
