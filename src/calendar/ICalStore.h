// The calendar store on an iCalendar file, the file Thunderbird, KOrganizer and Evolution
// can all keep a calendar in. It lives in a module of its own with libical, loaded when the
// first sync starts.
#pragma once

#include "CalendarStore.h"

#include <QHash>
#include <QStandardPaths>
#include <QStringList>

#include <memory>

class TICalStore : public TCalendarStore {
public:
    // A calendar file larger than this is refused rather than read into memory.
    static constexpr qint64 MaxFileBytes = 64 * 1024 * 1024;
    // A recurring series yields at most this many occurrences in one period, and its rule is
    // followed for at most MaxRecurrenceSteps times, so that no rule can hold the sync up.
    static constexpr int MaxOccurrences = 1000;
    static constexpr int MaxRecurrenceSteps = 20000;

    // lockWaitMs: how long a commit waits for another writer's lock beside the file.
    explicit TICalStore(QString path, int lockWaitMs = 5000);
    ~TICalStore() override;

    // ZelvoPop/calendar.ics in the user's data folder.
    static QString DefaultPath()
    {
        return QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation) +
               QStringLiteral("/ZelvoPop/calendar.ics");
    }
    // The file named in the settings (section CALENDAR, key FILE), else DefaultPath().
    static QString PathFromSettings(const QString &settingsPath);
    const QString &path() const { return m_path; }

    // Creates the folder and an empty calendar when the file is missing, then reads it.
    void Connect() override;
    QList<TAppointment> Items() override;
    std::optional<TAppointment> Find(const QString &entryId) override;
    QString Save(const QString &entryId, const TAppointmentWrite &values) override;
    // A recurring series as its occurrences in the period: EXDATE left out, an occurrence that
    // has an event of its own (RECURRENCE-ID) given by that event.
    QList<TAppointment> Occurrences(const QDateTime &from, const QDateTime &to) override;
    // Writes what was saved since the last commit. Everything else in the file stays as it
    // is, byte for byte; a file another program changed since it was read is read again
    // first, so that its change stays. The file is replaced in one step, under a lock.
    void Commit() override;
    void Refresh() override;
    QString Location() const override { return m_path; }

    struct Model;

private:
    void load(const QByteArray &bytes);
    // Reads the file unless it is read already.
    void ensureRead();
    QByteArray readFile(QByteArray *fingerprint) const;
    void rebuildItems();

    QString m_path;
    int m_lockWaitMs;
    std::unique_ptr<Model> m_model;
    QByteArray m_fingerprint;
    QList<TAppointment> m_items;
    QHash<QString, qsizetype> m_itemIndex;
    // Saved since the last commit, merged per appointment, in the order first saved.
    QStringList m_changedOrder, m_newOrder;
    QHash<QString, TAppointmentWrite> m_changes;
};

// What an appointment reads like after the write: line breaks as LF, an all-day
// appointment on whole days.
TAppointment AppliedWrite(TAppointment appointment, const TAppointmentWrite &values);

inline constexpr char kCalendarModule[] = "zelvopop-calendar";
inline constexpr char kCreateICalStore[] = "zelvopop_create_ical_store";
// The module's one entry point, looked up by name; the caller owns the store.
using CreateICalStore = TCalendarStore *(*)(const QString &path);
extern "C" TCalendarStore *zelvopop_create_ical_store(const QString &path);
