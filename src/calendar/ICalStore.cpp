/*
 * Keeps a calendar in one iCalendar file and changes that file as little as it can. A reading
 * checks the file's size, its UTF-8 text and its line structure, parses it with libical and gives
 * each VEVENT a stable identity and its byte range in the file. rebuildItems turns that into the
 * cached appointment list. Save only records merged writes in memory, and every reader calls
 * ensureRead first. Commit takes the lock, reads the file again when another program changed it,
 * and rewrites only the touched property lines of each event, adding new events before the
 * calendar's end line. It then drops the model, so the next call reads the file afresh.
 * Occurrences expands recurring series into single busy periods.
 */
#include "ICalStore.h"

#include "core/SafeWrite.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLockFile>
#include <QSet>
#include <QStandardPaths>
#include <QUuid>

#include <libical/ical.h>

#include <QStringDecoder>

#include <cerrno>
#include <cstdlib>

namespace {

// Extension properties this store reads and writes; they are looked up by name without regard to
// case.
const char kBusyName[] = "X-MICROSOFT-CDO-BUSYSTATUS";
const char kAllDayName[] = "X-MICROSOFT-CDO-ALLDAYEVENT";
const char kOriginName[] = "X-ZELVO-ORIGIN";
// Written when the agent's own calendar file is first made, and taken in place of a file that
// holds nothing.
const QByteArray kEmptyCalendar =
    "BEGIN:VCALENDAR\r\nPRODID:-//ZelvoPop//Calendar sync//JA\r\nVERSION:2.0\r\n"
    "END:VCALENDAR\r\n";

QString unreadable(const QString &path)
{
    return QStringLiteral("予定表ファイルを読み込めません: %1").arg(QDir::toNativeSeparators(path));
}

QString unwritable(const QString &path, const ESafeWriteError &e)
{
    return QStringLiteral("予定表ファイルに書き込めません: %1\n%2")
        .arg(QDir::toNativeSeparators(path), e.reason());
}

// UTF-8 byte order mark; the line scan and the parser both start after it.
const QByteArray kBom = "\xEF\xBB\xBF";

// Takes the lock beside the calendar. Only a lock held by someone else means another
// program is writing; a lock that cannot be made at all says why.
void takeLock(QLockFile &lock, const QString &path, int waitMs)
{
    // A lock file older than a minute is taken as left behind and may be removed by QLockFile.
    lock.setStaleLockTime(60 * 1000);
    // Cleared so that the errno read after a failed tryLock comes from that attempt, not from some
    // earlier call.
    errno = 0;
    if (lock.tryLock(waitMs)) return;
    const int err = errno;
    if (lock.error() == QLockFile::LockFailedError)
        throw ECalendarError(QStringLiteral("予定表ファイルは他のプログラムが書き込み中です: %1")
                                 .arg(QDir::toNativeSeparators(path)));
    // Only a few system errors reach the message as they are; any other becomes EIO. Disk full
    // stays ENOSPC, while ENOENT would be told as EIO.
    int reason = EIO;
    if (lock.error() == QLockFile::PermissionError)
        reason = EACCES;
    else if (err == ENOSPC || err == EDQUOT || err == EFBIG || err == EROFS || err == EACCES || err == EPERM)
        reason = err;
    throw ECalendarError(QStringLiteral("予定表ファイルのロックファイルを作成できません: %1\n%2")
                             .arg(QDir::toNativeSeparators(path + QStringLiteral(".lock")),
                                  ESafeWriteError::FailureReason(reason)));
}

// Takes the heap string that libical's _r functions hand over, copies it and frees it; null gives
// an empty array.
QByteArray owned(char *text)
{
    QByteArray out(text ? text : "");
    std::free(text);
    return out;
}

QString textOf(const char *text)
{
    return text ? QString::fromUtf8(text) : QString();
}

// iCalendar text holds line breaks as LF; a CR on its own has no place there.
QString lfLines(QString text)
{
    // CRLF must go first: in the other order "a\r\nb" would become "a\n\nb".
    text.replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
    text.replace(QLatin1Char('\r'), QLatin1Char('\n'));
    return text;
}

QByteArray nameOf(const icalproperty *p)
{
    // Upper-cased so that it compares with the names linesOf produces, which are upper-cased too.
    return QByteArray(icalproperty_get_property_name(p)).toUpper();
}

icalproperty *xProperty(icalcomponent *ev, const char *name)
{
    // The first X property of that name wins; any others are left alone.
    for (icalproperty *p = icalcomponent_get_first_property(ev, ICAL_X_PROPERTY); p;
         p = icalcomponent_get_next_property(ev, ICAL_X_PROPERTY))
        if (qstricmp(icalproperty_get_x_name(p), name) == 0) return p;
    return nullptr;
}

icalproperty *property(icalcomponent *ev, icalproperty_kind kind)
{
    return icalcomponent_get_first_property(ev, kind);
}

QDateTime toLocal(const icaltimetype &t)
{
    // A null time becomes an invalid QDateTime, which read takes as "no end".
    if (icaltime_is_null_time(t)) return {};
    const QDate date(t.year, t.month, t.day);
    if (t.is_date) return QDateTime(date, QTime(0, 0));
    // A time with a zone, UTC included, is an absolute instant and comes back in the computer's
    // local time.
    if (t.zone) return QDateTime::fromSecsSinceEpoch(icaltime_as_timet_with_zone(t, t.zone));
    // Floating: the same wall-clock time wherever the computer is.
    return QDateTime(date, QTime(t.hour, t.minute, t.second));
}

icaltimetype dateValue(const QDate &d)
{
    // Starts from a null date so that is_date stays set and the value is written as a date.
    icaltimetype t = icaltime_null_date();
    t.year = d.year();
    t.month = d.month();
    t.day = d.day();
    return t;
}

// `when` as a date-time in a zone: UTC with Z, zone-local wall-clock time (the zone named by
// the property's TZID), or floating in the computer's own time.
icaltimetype timeValue(const QDateTime &when, const icaltimezone *zone)
{
    icaltimetype t = icaltime_null_time();
    const icaltimezone *utc = icaltimezone_get_utc_timezone();
    // A zoned value is built from UTC and converted below; a floating one is the computer's own
    // wall-clock time.
    const QDateTime l = zone ? when.toUTC() : when.toLocalTime();
    t.year = l.date().year();
    t.month = l.date().month();
    t.day = l.date().day();
    t.hour = l.time().hour();
    t.minute = l.time().minute();
    t.second = l.time().second();
    if (!zone) return t;
    // For UTC the zone stays set, so libical writes the value with Z.
    t.zone = utc;
    if (zone == utc) return t;
    icaltimezone_convert_time(&t, const_cast<icaltimezone *>(utc), const_cast<icaltimezone *>(zone));
    // Marked with no zone, the value is written as the wall-clock time its TZID gives it.
    t.zone = nullptr;
    return t;
}

icaltimetype utcNow()
{
    return icaltime_from_timet_with_zone(QDateTime::currentSecsSinceEpoch(), 0,
                                         icaltimezone_get_utc_timezone());
}

// Any number other than the three named ones is written as BUSY.
const char *busyWord(int busy)
{
    switch (busy) {
    case olFree:
        return "FREE";
    case olTentative:
        return "TENTATIVE";
    case olOutOfOffice:
        return "OOF";
    default:
        return "BUSY";
    }
}

// The extension property decides when it holds a known word. Otherwise a tentative STATUS means
// tentative, a transparent TRANSP means free, and anything else means busy.
int busyOf(icalcomponent *ev)
{
    if (icalproperty *p = xProperty(ev, kBusyName)) {
        const QByteArray word = QByteArray(icalproperty_get_x(p)).trimmed().toUpper();
        if (word == "FREE") return olFree;
        if (word == "TENTATIVE") return olTentative;
        if (word == "OOF") return olOutOfOffice;
        if (word == "BUSY") return olBusy;
    }
    if (icalproperty *p = property(ev, ICAL_STATUS_PROPERTY))
        if (icalproperty_get_status(p) == ICAL_STATUS_TENTATIVE) return olTentative;
    if (icalproperty *p = property(ev, ICAL_TRANSP_PROPERTY)) {
        const icalproperty_transp transp = icalproperty_get_transp(p);
        if (transp == ICAL_TRANSP_TRANSPARENT || transp == ICAL_TRANSP_TRANSPARENTNOCONFLICT) return olFree;
    }
    return olBusy;
}

// The event's UID with its RECURRENCE-ID; empty for an event without a UID.
QString baseKeyOf(icalcomponent *ev)
{
    // An event without a UID gets an empty key here; load then makes it unique with a digest.
    const char *uid = icalcomponent_get_uid(ev);
    if (!uid || !*uid) return {};
    QString key = QString::fromUtf8(uid);
    if (icalproperty *rid = property(ev, ICAL_RECURRENCEID_PROPERTY))
        key += QLatin1Char('\n') + QString::fromUtf8(owned(icalproperty_get_value_as_string_r(rid)));
    return key;
}

bool isCancelled(icalcomponent *ev)
{
    icalproperty *p = property(ev, ICAL_STATUS_PROPERTY);
    return p && icalproperty_get_status(p) == ICAL_STATUS_CANCELLED;
}

// An event without DTSTART gives no appointment. It keeps its place in the model but never shows
// up in Items or Find.
std::optional<TAppointment> read(icalcomponent *ev, const QString &key)
{
    const icaltimetype start = icalcomponent_get_dtstart(ev);
    if (icaltime_is_null_time(start)) return std::nullopt;
    TAppointment a;
    a.EntryID = key;
    a.Subject = textOf(icalcomponent_get_summary(ev));
    a.Body = textOf(icalcomponent_get_description(ev));
    a.AllDayEvent = start.is_date;
    a.Start = toLocal(start);
    // The end is asked for only when DTEND or DURATION is there; otherwise it stays null and the
    // defaults below apply.
    const bool hasEnd = property(ev, ICAL_DTEND_PROPERTY) || property(ev, ICAL_DURATION_PROPERTY);
    const icaltimetype end = hasEnd ? icalcomponent_get_dtend(ev) : icaltime_null_time();
    a.End = toLocal(end);
    // An event without an end lasts a day when it has a date, else no time at all.
    if (!a.End.isValid()) a.End = a.AllDayEvent ? a.Start.addDays(1) : a.Start;
    // Ends before it starts, or an all-day event of no days: the least it can mean.
    if (a.End < a.Start || (a.AllDayEvent && a.End <= a.Start))
        a.End = a.AllDayEvent ? a.Start.addDays(1) : a.Start;
    a.BusyStatus = busyOf(ev);
    if (icalproperty *p = xProperty(ev, kOriginName)) a.Origin = textOf(icalproperty_get_x(p));
    a.Cancelled = isCancelled(ev);
    // PRIVATE and CONFIDENTIAL both become olPrivate; every other class leaves olNormal.
    if (icalproperty *p = property(ev, ICAL_CLASS_PROPERTY)) {
        const icalproperty_class c = icalproperty_get_class(p);
        if (c == ICAL_CLASS_PRIVATE || c == ICAL_CLASS_CONFIDENTIAL) a.Sensitivity = olPrivate;
    }
    return a;
}

// One content line with its continuation lines, as bytes of the file.
struct Line {
    // Offsets into the file bytes: from the line's first byte to just past the LF of its last
    // continuation line.
    qsizetype begin, end;
    QByteArray name; // upper case, up to ';' or ':'
    QByteArray value;
};

QList<Line> linesOf(const QByteArray &bytes)
{
    QList<Line> lines;
    // Offsets stay relative to the whole file, BOM included, so they can be used to cut bytes out
    // of it.
    qsizetype pos = bytes.startsWith(kBom) ? kBom.size() : 0;
    const qsizetype n = bytes.size();
    while (pos < n) {
        qsizetype end = bytes.indexOf('\n', pos);
        // end points past the LF; a last line without LF ends at the end of the bytes.
        end = end < 0 ? n : end + 1;
        // A folded line only widens the previous line's range. Name and value come from the first
        // physical line alone.
        if (!lines.isEmpty() && (bytes[pos] == ' ' || bytes[pos] == '\t')) {
            lines.back().end = end;
        } else {
            Line line{pos, end, {}, {}};
            // Trimming drops the CR of a CRLF line, so names and values are the same for either
            // kind of line end.
            const QByteArray text = bytes.mid(pos, end - pos).trimmed();
            qsizetype cut = 0;
            while (cut < text.size() && text[cut] != ';' && text[cut] != ':')
                ++cut;
            line.name = text.left(cut).toUpper();
            const qsizetype colon = text.indexOf(':');
            // Values are upper-cased, so "begin:vevent" is matched as BEGIN:VEVENT.
            if (colon >= 0) line.value = text.mid(colon + 1).trimmed().toUpper();
            lines.append(line);
        }
        pos = end;
    }
    return lines;
}

QByteArray withEol(QByteArray text, const QByteArray &eol)
{
    // libical writes CRLF; a file that uses bare LF gets LF in the lines written into it.
    if (eol != "\r\n") text.replace("\r\n", eol);
    return text;
}

} // namespace

// One reading of the file: the bytes, the libical tree that owns every event component, and the
// events in file order with their byte ranges and keys. byKey maps a key to its index in events.
// calendarEnd is where the END:VCALENDAR line begins and where new events go. eol is the line end
// used for new text.
struct TICalStore::Model {
    struct Event {
        qsizetype begin, end;
        icalcomponent *comp;
        QString key;
        std::optional<TAppointment> appointment;
    };
    QByteArray bytes;
    icalcomponent *root = nullptr;
    QList<Event> events;
    QHash<QString, qsizetype> byKey;
    qsizetype calendarEnd = -1;
    QByteArray eol = "\r\n";

    Model() = default;
    // Copying is deleted because both copies would free the same root.
    Model(const Model &) = delete;
    ~Model()
    {
        // Freeing the root frees every event component too, so Event::comp is valid only while its
        // Model lives.
        if (root) icalcomponent_free(root);
    }
};

namespace {

// Writes `target` into the event where it differs from what the event holds; answers the
// names of the properties it set.
QSet<QByteArray> writeInto(icalcomponent *ev, const TAppointment &current, const TAppointment &target)
{
    QSet<QByteArray> touched;
    // Finds the first property of the kind, or adds one made by make, and marks its name as
    // touched even if the value then written equals the old one.
    auto ensure = [&](icalproperty_kind kind, icalproperty *(*make)()) {
        icalproperty *p = property(ev, kind);
        if (!p) {
            p = make();
            icalcomponent_add_property(ev, p);
        }
        touched.insert(nameOf(p));
        return p;
    };
    auto ensureX = [&](const char *name) {
        icalproperty *p = xProperty(ev, name);
        if (!p) {
            p = icalproperty_new_x("");
            icalproperty_set_x_name(p, name);
            icalcomponent_add_property(ev, p);
        }
        touched.insert(QByteArray(name));
        return p;
    };

    // current is the event as read and target is that plus the writes, so a write that repeats a
    // read value touches nothing.
    if (target.Subject != current.Subject)
        icalproperty_set_summary(ensure(ICAL_SUMMARY_PROPERTY, [] { return icalproperty_new_summary(""); }),
                                 target.Subject.toUtf8().constData());
    if (target.Body != current.Body) {
        icalproperty *p = ensure(ICAL_DESCRIPTION_PROPERTY, [] { return icalproperty_new_description(""); });
        icalproperty_set_description(p, target.Body.toUtf8().constData());
    }
    if (target.Start != current.Start || target.End != current.End ||
        target.AllDayEvent != current.AllDayEvent) {
        // Each time keeps the form it had: its own zone, UTC, or floating; a new end takes the
        // start's form.
        const icaltimetype oldStart = icalcomponent_get_dtstart(ev);
        icalproperty *start =
            ensure(ICAL_DTSTART_PROPERTY, [] { return icalproperty_new_dtstart(icaltime_null_time()); });
        // A timed event whose end is not after its start is written without any end.
        const bool zeroLength = !target.AllDayEvent && target.End <= target.Start;
        icalproperty *oldEnd = property(ev, ICAL_DTEND_PROPERTY);
        // The end's form and zone come from its own DTEND, or from the start when there is none.
        const icaltimetype endForm = oldEnd ? icalproperty_get_dtend(oldEnd) : oldStart;
        const icaltimezone *endZone = oldEnd ? icalcomponent_get_dtend(ev).zone : oldStart.zone;
        auto write = [&](icalproperty *p, const QDateTime &when, const icaltimetype &form,
                         const icaltimezone *zone, void (*set)(icalproperty *, icaltimetype)) {
            // A VALUE parameter left from the old form could contradict the value now written as a
            // date or a date-time.
            icalproperty_remove_parameter_by_kind(p, ICAL_VALUE_PARAMETER);
            // TZID stays only where the value is still zone-local wall-clock time. A date, a UTC
            // value, or a date being turned into a timed value (which is then written floating)
            // drops it.
            if (target.AllDayEvent || form.is_date || zone == icaltimezone_get_utc_timezone())
                icalproperty_remove_parameter_by_kind(p, ICAL_TZID_PARAMETER);
            set(p,
                target.AllDayEvent ? dateValue(when.date()) : timeValue(when, form.is_date ? nullptr : zone));
        };
        // Copied before the start is written, since write may remove the TZID from DTSTART.
        icalparameter *startTzid = icalproperty_get_first_parameter(start, ICAL_TZID_PARAMETER);
        const QByteArray tzid = startTzid ? QByteArray(icalparameter_get_tzid(startTzid)) : QByteArray();
        write(start, target.Start, oldStart, oldStart.zone, icalproperty_set_dtstart);
        if (zeroLength) {
            // A zero-length event has no end at all: an end equal to its start is not allowed.
            for (icalproperty_kind kind : {ICAL_DURATION_PROPERTY, ICAL_DTEND_PROPERTY})
                while (icalproperty *p = property(ev, kind)) {
                    touched.insert(nameOf(p));
                    icalcomponent_remove_property(ev, p);
                    icalproperty_free(p);
                }
        } else if (icalproperty *duration = property(ev, ICAL_DURATION_PROPERTY)) {
            touched.insert(nameOf(duration));
            icalproperty_set_duration(duration,
                                      icaldurationtype_from_int(int(target.Start.secsTo(target.End))));
        } else {
            const bool fresh = !oldEnd;
            icalproperty *end =
                ensure(ICAL_DTEND_PROPERTY, [] { return icalproperty_new_dtend(icaltime_null_time()); });
            // A newly added DTEND takes the start's TZID, because write puts it in the same zone's
            // wall-clock time.
            if (fresh && !tzid.isEmpty() && !target.AllDayEvent && !oldStart.is_date)
                icalproperty_add_parameter(end, icalparameter_new_tzid(tzid.constData()));
            write(end, target.End, endForm, endZone, icalproperty_set_dtend);
        }
        // The all-day extension is updated only when the event already has it; it is never added.
        if (icalproperty *p = xProperty(ev, kAllDayName)) {
            touched.insert(QByteArray(kAllDayName));
            icalproperty_set_x(p, target.AllDayEvent ? "TRUE" : "FALSE");
        }
    }
    if (target.BusyStatus != current.BusyStatus) {
        // Outlook reads the first, Thunderbird and the others the second and third.
        icalproperty_set_x(ensureX(kBusyName), busyWord(target.BusyStatus));
        icalproperty_set_transp(
            ensure(ICAL_TRANSP_PROPERTY, [] { return icalproperty_new_transp(ICAL_TRANSP_OPAQUE); }),
            target.BusyStatus == olFree ? ICAL_TRANSP_TRANSPARENT : ICAL_TRANSP_OPAQUE);
        // STATUS changes only when the event becomes tentative or stops being so; leaving
        // tentative sets CONFIRMED.
        icalproperty *status = property(ev, ICAL_STATUS_PROPERTY);
        if (target.BusyStatus == olTentative ||
            (status && icalproperty_get_status(status) == ICAL_STATUS_TENTATIVE))
            icalproperty_set_status(
                ensure(ICAL_STATUS_PROPERTY, [] { return icalproperty_new_status(ICAL_STATUS_NONE); }),
                target.BusyStatus == olTentative ? ICAL_STATUS_TENTATIVE : ICAL_STATUS_CONFIRMED);
    }
    if (target.Origin != current.Origin)
        icalproperty_set_x(ensureX(kOriginName), target.Origin.toUtf8().constData());
    // What the portal writes into a cancelled event is an appointment that takes place.
    if (icalproperty *status = property(ev, ICAL_STATUS_PROPERTY);
        status && icalproperty_get_status(status) == ICAL_STATUS_CANCELLED) {
        touched.insert(nameOf(status));
        icalproperty_set_status(status, target.BusyStatus == olTentative ? ICAL_STATUS_TENTATIVE
                                                                         : ICAL_STATUS_CONFIRMED);
    }
    // Any change refreshes DTSTAMP and LAST-MODIFIED, and puts them among the touched names so
    // they are rewritten in the text.
    if (!touched.isEmpty()) {
        icalproperty_set_dtstamp(
            ensure(ICAL_DTSTAMP_PROPERTY, [] { return icalproperty_new_dtstamp(utcNow()); }), utcNow());
        icalproperty_set_lastmodified(
            ensure(ICAL_LASTMODIFIED_PROPERTY, [] { return icalproperty_new_lastmodified(utcNow()); }),
            utcNow());
    }
    return touched;
}

// The event's text with only the touched properties written anew; every other line,
// alarms included, stays as it was.
QByteArray patchBlock(const QByteArray &block, icalcomponent *ev, const QSet<QByteArray> &touched,
                      const QByteArray &eol)
{
    // Writes out every property of that name from the component, so properties that occur more
    // than once are replaced as a group.
    auto written = [&](const QByteArray &name) {
        QByteArray out;
        for (icalproperty *p = icalcomponent_get_first_property(ev, ICAL_ANY_PROPERTY); p;
             p = icalcomponent_get_next_property(ev, ICAL_ANY_PROPERTY))
            if (nameOf(p) == name) out += withEol(owned(icalproperty_as_ical_string_r(p)), eol);
        return out;
    };
    QByteArray out;
    QSet<QByteArray> done;
    // Touched properties with no line in the block (newly added ones) are written just before the
    // event's first nested BEGIN, or before its END. A new DTEND thus goes ahead of a
    // BEGIN:VALARM.
    auto rest = [&] {
        for (const QByteArray &name : touched)
            if (!done.contains(name)) {
                done.insert(name);
                out += written(name);
            }
    };
    int depth = 0;
    for (const Line &line : linesOf(block)) {
        const bool begin = line.name == "BEGIN", end = line.name == "END";
        // Depth 1 is the VEVENT's own level; lines of nested components are always copied
        // unchanged.
        if (depth == 1 && (begin || end)) rest();
        if (depth == 1 && !begin && !end && touched.contains(line.name)) {
            // The first line of a touched name brings all its new lines; later old lines of that
            // name are dropped.
            if (!done.contains(line.name)) {
                done.insert(line.name);
                out += written(line.name);
            }
        } else {
            out += block.mid(line.begin, line.end - line.begin);
        }
        if (begin) ++depth;
        if (end) --depth;
    }
    return out;
}

QByteArray newEvent(const QString &uid, const TAppointment &a, const QByteArray &eol)
{
    icalcomponent *ev = icalcomponent_new(ICAL_VEVENT_COMPONENT);
    icalcomponent_add_property(ev, icalproperty_new_uid(uid.toUtf8().constData()));
    const icaltimetype now = utcNow();
    icalcomponent_add_property(ev, icalproperty_new_dtstamp(now));
    icalcomponent_add_property(ev, icalproperty_new_created(now));
    icalcomponent_add_property(ev, icalproperty_new_lastmodified(now));
    icalcomponent_add_property(ev, icalproperty_new_summary(a.Subject.toUtf8().constData()));
    if (!a.Body.isEmpty())
        icalcomponent_add_property(ev, icalproperty_new_description(a.Body.toUtf8().constData()));
    const icaltimezone *utc = icaltimezone_get_utc_timezone();
    // New events store their times in UTC with Z; all-day events store dates.
    icalcomponent_add_property(
        ev, icalproperty_new_dtstart(a.AllDayEvent ? dateValue(a.Start.date()) : timeValue(a.Start, utc)));
    // As in writeInto, a zero-length timed event gets no DTEND.
    if (a.AllDayEvent || a.End > a.Start)
        icalcomponent_add_property(
            ev, icalproperty_new_dtend(a.AllDayEvent ? dateValue(a.End.date()) : timeValue(a.End, utc)));
    icalcomponent_add_property(
        ev, icalproperty_new_transp(a.BusyStatus == olFree ? ICAL_TRANSP_TRANSPARENT : ICAL_TRANSP_OPAQUE));
    if (a.BusyStatus == olTentative)
        icalcomponent_add_property(ev, icalproperty_new_status(ICAL_STATUS_TENTATIVE));
    // The busy extension is always written, whatever the status, so a later reading finds the
    // exact state.
    icalproperty *busy = icalproperty_new_x(busyWord(a.BusyStatus));
    icalproperty_set_x_name(busy, kBusyName);
    icalcomponent_add_property(ev, busy);
    if (!a.Origin.isEmpty()) {
        icalproperty *origin = icalproperty_new_x(a.Origin.toUtf8().constData());
        icalproperty_set_x_name(origin, kOriginName);
        icalcomponent_add_property(ev, origin);
    }
    QByteArray text = withEol(owned(icalcomponent_as_ical_string_r(ev)), eol);
    icalcomponent_free(ev);
    return text;
}

QByteArray fingerprintOf(const QString &path, const QByteArray &bytes)
{
    const QFileInfo info(path);
    // Size, modification time and SHA-1 of the content; a change that keeps size and time still
    // changes the digest.
    return QByteArray::number(bytes.size()) + ' ' +
           QByteArray::number(info.lastModified().toMSecsSinceEpoch()) + ' ' +
           QCryptographicHash::hash(bytes, QCryptographicHash::Sha1).toHex();
}

} // namespace

TAppointment AppliedWrite(TAppointment a, const TAppointmentWrite &w)
{
    if (w.Subject) a.Subject = *w.Subject;
    // Bodies are stored with LF line ends only, both in the cache and in the file.
    if (w.Body) a.Body = lfLines(*w.Body);
    if (w.Start) a.Start = *w.Start;
    if (w.End) a.End = *w.End;
    if (w.AllDayEvent) a.AllDayEvent = *w.AllDayEvent;
    if (w.BusyStatus) a.BusyStatus = *w.BusyStatus;
    if (w.Origin) a.Origin = *w.Origin;
    if (a.AllDayEvent) {
        // Whole days: the end is the start of the day after the last one, as a date value says.
        a.Start = QDateTime(a.Start.date(), QTime(0, 0));
        // An end at 00:00 of day D+1 or at 15:00 of day D both give D as the last day and an end
        // at 00:00 of D+1. An end before the start gives one day.
        const QDate last = a.End.time() == QTime(0, 0) ? a.End.date().addDays(-1) : a.End.date();
        a.End = QDateTime(std::max(last, a.Start.date()).addDays(1), QTime(0, 0));
    } else if (a.End < a.Start) {
        // An end before the start is taken as no length at all.
        a.End = a.Start;
    }
    return a;
}

TICalStore::TICalStore(QString path, int lockWaitMs) : m_path(std::move(path)), m_lockWaitMs(lockWaitMs)
{
    // Makes libical errors non-fatal, so a bad file shows up as null results that load checks.
    icalerror_set_errors_are_fatal(0);
}

TICalStore::~TICalStore() = default;

QByteArray TICalStore::readFile(QByteArray *fingerprint) const
{
    QFile file(m_path);
    if (!file.open(QIODevice::ReadOnly)) throw ECalendarError(unreadable(m_path));
    // The size is checked before and after reading. Reading one byte more than the limit catches a
    // file that grew in between.
    if (file.size() > MaxFileBytes)
        throw ECalendarError(
            QStringLiteral("予定表ファイルが大きすぎます: %1").arg(QDir::toNativeSeparators(m_path)));
    QByteArray bytes = file.read(MaxFileBytes + 1);
    if (bytes.size() > MaxFileBytes || file.error() != QFileDevice::NoError)
        throw ECalendarError(unreadable(m_path));
    *fingerprint = fingerprintOf(m_path, bytes);
    return bytes;
}

void TICalStore::Connect()
{
    if (!QFileInfo::exists(m_path)) {
        // Only the agent's own calendar is made on first use; a file the user named and that is
        // not there is a mistake to report, not an empty calendar to sync with.
        if (QFileInfo(m_path).absoluteFilePath() != QFileInfo(DefaultPath()).absoluteFilePath())
            throw ECalendarError(
                QStringLiteral("予定表ファイルがありません: %1").arg(QDir::toNativeSeparators(m_path)));
        const QFileInfo info(m_path);
        if (!QDir().mkpath(info.absolutePath())) throw ECalendarError(unreadable(m_path));
        QLockFile lock(m_path + QStringLiteral(".lock"));
        takeLock(lock, m_path, m_lockWaitMs);
        // Checked again under the lock, since another process may have made the file while this
        // one waited.
        if (!QFileInfo::exists(m_path)) {
            try {
                SafeWriteFile(m_path, kEmptyCalendar, SafeWriteMode::KeepMode);
            } catch (const ESafeWriteError &e) {
                throw ECalendarError(unwritable(m_path, e));
            }
        }
    }
    // Unsaved writes are dropped and the file is read anew.
    m_model.reset();
    m_changedOrder.clear();
    m_newOrder.clear();
    m_changes.clear();
    ensureRead();
}

void TICalStore::load(const QByteArray &input)
{
    auto model = std::make_unique<Model>();
    // An empty file is an empty calendar, as a calendar program that just made it sees it.
    model->bytes = input.trimmed().isEmpty() || input == kBom ? kEmptyCalendar : input;
    const QByteArray &bytes = model->bytes;
    // Text in another encoding would reach the portal garbled: refuse it before anything is sent.
    {
        // The whole file is decoded once; hasError then tells whether any byte sequence was not
        // valid UTF-8.
        QStringDecoder utf8(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
        (void)QString(utf8.decode(bytes));
        if (utf8.hasError())
            throw ECalendarError(QStringLiteral("予定表ファイルの文字コードがUTF-8ではありません: %1")
                                     .arg(QDir::toNativeSeparators(m_path)));
    }
    const qsizetype textBegin = bytes.startsWith(kBom) ? kBom.size() : 0;
    // Bare LF is used only when the file has no CRLF at all; a mixed file gets CRLF.
    if (!bytes.contains("\r\n")) model->eol = "\n";

    int depth = 0;
    bool calendar = false;
    qsizetype eventBegin = -1;
    QList<QPair<qsizetype, qsizetype>> ranges;
    // The scan asks for exactly one VCALENDAR with nothing else at top level, and notes the byte
    // range of each VEVENT directly inside it.
    for (const Line &line : linesOf(bytes)) {
        if (line.name == "BEGIN") {
            if (depth == 0) {
                if (line.value != "VCALENDAR" || calendar) throw ECalendarError(unreadable(m_path));
                calendar = true;
            }
            if (depth == 1 && line.value == "VEVENT") eventBegin = line.begin;
            ++depth;
        } else if (line.name == "END") {
            --depth;
            if (depth < 0) throw ECalendarError(unreadable(m_path));
            if (depth == 1 && line.value == "VEVENT" && eventBegin >= 0) {
                ranges.append({eventBegin, line.end});
                eventBegin = -1;
            }
            // Where new events will be put in front of the closing line.
            if (depth == 0) model->calendarEnd = line.begin;
        } else if (depth == 0 && !line.name.isEmpty()) {
            throw ECalendarError(unreadable(m_path));
        }
    }
    if (!calendar || depth != 0 || model->calendarEnd < 0) throw ECalendarError(unreadable(m_path));

    // Parsed from after the BOM, with the same bytes the line scan saw.
    model->root = icalparser_parse_string(bytes.constData() + textBegin);
    if (!model->root || icalcomponent_isa(model->root) != ICAL_VCALENDAR_COMPONENT)
        throw ECalendarError(unreadable(m_path));
    // An identity names exactly one event, and the same one when the file is read again: the
    // UID where it is unique, else the UID (or nothing) with a digest of the event's text and
    // a count among events of the very same text. An event another program adds or removes
    // elsewhere in the file changes no other event's identity.
    QList<icalcomponent *> comps;
    QHash<QString, int> baseCount;
    for (icalcomponent *ev = icalcomponent_get_first_component(model->root, ICAL_VEVENT_COMPONENT); ev;
         ev = icalcomponent_get_next_component(model->root, ICAL_VEVENT_COMPONENT)) {
        // The parser and the line scan must find the same number of events, checked here and after
        // the loop, so that events[i] pairs with ranges[i].
        if (comps.size() >= ranges.size()) throw ECalendarError(unreadable(m_path));
        comps.append(ev);
        ++baseCount[baseKeyOf(ev)];
    }
    qsizetype ordinal = comps.size();
    QHash<QString, int> seen;
    for (qsizetype i = 0; i < comps.size(); ++i) {
        icalcomponent *ev = comps[i];
        QString key = baseKeyOf(ev);
        // Two events with the same UID and identical text get "UID\n#<digest>" and
        // "UID\n#<digest>/1".
        if (key.isEmpty() || baseCount.value(key) > 1) {
            QByteArray text = bytes.mid(ranges[i].first, ranges[i].second - ranges[i].first);
            text.replace("\r\n", "\n");
            key += QStringLiteral("\n#") +
                   QString::fromLatin1(
                       QCryptographicHash::hash(text, QCryptographicHash::Sha1).toHex().left(20));
            const int n = seen[key]++;
            if (n > 0) key += QStringLiteral("/%1").arg(n);
        }
        // byKey holds the same index as events, so Commit can find an event's byte range by its
        // key.
        model->events.append({ranges[i].first, ranges[i].second, ev, key, read(ev, key)});
        model->byKey.insert(key, i);
    }
    if (ordinal != ranges.size()) throw ECalendarError(unreadable(m_path));
    m_model = std::move(model);
}

void TICalStore::rebuildItems()
{
    m_items.clear();
    m_itemIndex.clear();
    for (const Model::Event &e : m_model->events)
        if (e.appointment) {
            // Only the first appointment with a key is indexed.
            if (!m_itemIndex.contains(e.key)) m_itemIndex.insert(e.key, m_items.size());
            m_items.append(*e.appointment);
        }
}

QList<TAppointment> TICalStore::Items()
{
    ensureRead();
    return m_items;
}

std::optional<TAppointment> TICalStore::Find(const QString &entryId)
{
    ensureRead();
    const qsizetype i = m_itemIndex.value(entryId, -1);
    if (i < 0) return std::nullopt;
    // Answers the cached copy, which already includes saves not yet committed.
    return m_items[i];
}

QString TICalStore::Save(const QString &entryId, const TAppointmentWrite &values)
{
    ensureRead();
    // A date-time the portal sent out of range must not reach the file as garbage.
    if ((values.Start && !values.Start->isValid()) || (values.End && !values.End->isValid()))
        throw ECalendarError(QStringLiteral("予定の日時が正しくありません"));
    QString id = entryId;
    // A new appointment gets a fresh UUID-based id that Commit later uses as its UID. It starts at
    // the given start or now and lasts 30 minutes until the writes say otherwise.
    if (id.isEmpty()) {
        id = QUuid::createUuid().toString(QUuid::WithoutBraces) + QStringLiteral("@zelvopop");
        TAppointment fresh;
        fresh.EntryID = id;
        fresh.Start = values.Start.value_or(QDateTime::currentDateTime());
        fresh.End = fresh.Start.addSecs(30 * 60);
        m_itemIndex.insert(id, m_items.size());
        m_items.append(fresh);
        m_newOrder.append(id);
    } else if (!m_itemIndex.contains(id)) {
        throw ECalendarError(QStringLiteral("予定が見つかりません"));
    } else if (!m_changes.contains(id) && !m_newOrder.contains(id)) {
        m_changedOrder.append(id);
    }
    // The cache is updated at once, so Items and Find show the write before Commit.
    TAppointment &item = m_items[m_itemIndex.value(id)];
    item = AppliedWrite(item, values);
    // Later writes of a property win over earlier ones.
    TAppointmentWrite &merged = m_changes[id];
    if (values.Subject) merged.Subject = values.Subject;
    if (values.Body) merged.Body = values.Body;
    if (values.Start) merged.Start = values.Start;
    if (values.End) merged.End = values.End;
    if (values.AllDayEvent) merged.AllDayEvent = values.AllDayEvent;
    if (values.BusyStatus) merged.BusyStatus = values.BusyStatus;
    if (values.Origin) merged.Origin = values.Origin;
    return id;
}

QList<TAppointment> TICalStore::Occurrences(const QDateTime &from, const QDateTime &to)
{
    ensureRead();
    QList<TAppointment> out;
    auto instant = [](icalproperty *p, icalcomponent *ev) {
        return toLocal(icalproperty_get_datetime_with_component(p, ev));
    };
    // The occurrences that have an event of their own, by series and original start.
    QHash<QString, QSet<QDateTime>> overridden;
    // Occurrences that have an event of their own, keyed by UID and original start. The series
    // skips them, and the overriding event is reported by itself.
    for (const Model::Event &e : std::as_const(m_model->events))
        if (icalproperty *rid = property(e.comp, ICAL_RECURRENCEID_PROPERTY))
            overridden[textOf(icalcomponent_get_uid(e.comp))].insert(instant(rid, e.comp));

    for (const Model::Event &e : std::as_const(m_model->events)) {
        if (!e.appointment || e.appointment->Cancelled) continue;
        const TAppointment &a = *e.appointment;
        icalproperty *rule = property(e.comp, ICAL_RRULE_PROPERTY);
        // A single event, or an override of one occurrence, is reported when it overlaps the
        // period.
        if (!rule || property(e.comp, ICAL_RECURRENCEID_PROPERTY)) {
            if (a.Start <= to && a.End > from) out.append(a);
            continue;
        }
        QSet<QDateTime> skipped = overridden.value(textOf(icalcomponent_get_uid(e.comp)));
        for (icalproperty *p = icalcomponent_get_first_property(e.comp, ICAL_EXDATE_PROPERTY); p;
             p = icalcomponent_get_next_property(e.comp, ICAL_EXDATE_PROPERTY))
            skipped.insert(instant(p, e.comp));
        const icaltimetype dtstart = icalcomponent_get_dtstart(e.comp);
        // Each generated occurrence keeps the first occurrence's length.
        const qint64 length = a.Start.secsTo(a.End);
        QSet<QDateTime> taken;
        int produced = 0;
        // A series may have several rules; taken drops a start that two rules give twice, and
        // produced caps the total.
        for (; rule && produced < MaxOccurrences;
             rule = icalcomponent_get_next_property(e.comp, ICAL_RRULE_PROPERTY)) {
            const icalrecurrencetype recur = icalproperty_get_rrule(rule);
            icalrecur_iterator *it = icalrecur_iterator_new(recur, dtstart);
            if (!it) continue;
            // A rule without a count can start near the period instead of at its first time.
            const QDateTime jump = from.addSecs(-length).addDays(-1);
            // Only a rule without a count may skip ahead; a counted rule must count from DTSTART.
            if (recur.count == 0 && jump > a.Start) {
                icaltimetype begin = dtstart.is_date ? dateValue(jump.date()) : timeValue(jump, dtstart.zone);
                begin.zone = dtstart.zone;
                if (dtstart.is_date) begin.zone = nullptr;
                icalrecur_iterator_set_start(it, begin);
            }
            // The step cap ends the loop even when every occurrence is filtered out and produced
            // never grows.
            for (int step = 0; step < MaxRecurrenceSteps && produced < MaxOccurrences; ++step) {
                icaltimetype t = icalrecur_iterator_next(it);
                if (icaltime_is_null_time(t)) break;
                t.zone = dtstart.is_date ? nullptr : dtstart.zone;
                t.is_date = dtstart.is_date;
                const QDateTime start = toLocal(t);
                // The iterator yields starts in ascending order, so the first start after the
                // period ends the rule.
                if (start > to) break;
                const QDateTime end =
                    a.AllDayEvent ? start.addDays(a.Start.daysTo(a.End)) : start.addSecs(length);
                if (end <= from || skipped.contains(start) || taken.contains(start)) continue;
                taken.insert(start);
                TAppointment occurrence = a;
                occurrence.Start = start;
                occurrence.End = end;
                out.append(occurrence);
                ++produced;
            }
            icalrecur_iterator_free(it);
        }
    }
    return out;
}

void TICalStore::Commit()
{
    // With nothing saved, no lock is taken and the file is not written.
    if (m_changedOrder.isEmpty() && m_newOrder.isEmpty()) return;
    QLockFile lock(m_path + QStringLiteral(".lock"));
    takeLock(lock, m_path, m_lockWaitMs);
    QByteArray fingerprint;
    const QByteArray disk = readFile(&fingerprint);
    // Another program wrote the file since it was read: its version is the one to change.
    if (fingerprint != m_fingerprint) load(disk);
    Model &model = *m_model;

    QHash<qsizetype, QByteArray> patched;
    QStringList created = m_newOrder;
    for (const QString &id : std::as_const(m_changedOrder)) {
        const qsizetype index = model.byKey.value(id, -1);
        if (index < 0 || !model.events[index].appointment) {
            // Deleted meanwhile by the other program: what was saved comes back as a new event.
            created.append(id);
            continue;
        }
        Model::Event &e = model.events[index];
        // The target is the event as it is now on disk plus the merged writes, so what the other
        // program changed in unwritten properties survives.
        const TAppointment target = AppliedWrite(*e.appointment, m_changes.value(id));
        const QSet<QByteArray> touched = writeInto(e.comp, *e.appointment, target);
        if (!touched.isEmpty())
            patched.insert(index,
                           patchBlock(model.bytes.mid(e.begin, e.end - e.begin), e.comp, touched, model.eol));
    }
    QByteArray out;
    out.reserve(model.bytes.size() + created.size() * 512);
    qsizetype pos = 0;
    QList<qsizetype> order = patched.keys();
    // Events come in file order, so sorting by index splices the patched blocks in ascending byte
    // order.
    std::sort(order.begin(), order.end());
    for (qsizetype index : order) {
        const Model::Event &e = model.events[index];
        out += model.bytes.mid(pos, e.begin - pos);
        out += patched.value(index);
        pos = e.end;
    }
    // Unchanged bytes run up to the END:VCALENDAR line; new events go there, then the rest of the
    // file.
    out += model.bytes.mid(pos, model.calendarEnd - pos);
    for (const QString &id : std::as_const(created)) {
        TAppointment fresh;
        fresh.Start = QDateTime::currentDateTime();
        fresh.End = fresh.Start.addSecs(30 * 60);
        const TAppointment target = AppliedWrite(fresh, m_changes.value(id));
        // A recreated event gets a UID of its own, so that the program that deleted it does not
        // take it for the one it deleted.
        const QString uid = m_newOrder.contains(id) ? id
                                                    : QUuid::createUuid().toString(QUuid::WithoutBraces) +
                                                          QStringLiteral("@zelvopop");
        out += newEvent(uid, target, model.eol);
    }
    out += model.bytes.mid(model.calendarEnd);

    // The file keeps the permissions the user or the calendar program gave it.
    try {
        SafeWriteFile(m_path, out, SafeWriteMode::KeepMode);
    } catch (const ESafeWriteError &e) {
        throw ECalendarError(unwritable(m_path, e));
    }
    m_changedOrder.clear();
    m_newOrder.clear();
    m_changes.clear();
    // Read again only when asked: a sync ends with its commit.
    m_model.reset();
    m_items.clear();
    m_itemIndex.clear();
}

void TICalStore::Refresh()
{
    // With no reading yet, this is the first reading and there is nothing to compare.
    if (!m_model) return ensureRead();
    QByteArray fingerprint;
    const QByteArray bytes = readFile(&fingerprint);
    // An unchanged file keeps the saved writes and the cache.
    if (fingerprint == m_fingerprint) return;
    // What was saved but not committed belongs to the old reading; it does not carry over.
    m_changedOrder.clear();
    m_newOrder.clear();
    m_changes.clear();
    load(bytes);
    m_fingerprint = fingerprint;
    rebuildItems();
}

void TICalStore::ensureRead()
{
    // At most one reading per model; every public reader calls this before using the cache.
    if (m_model) return;
    QByteArray fingerprint;
    const QByteArray bytes = readFile(&fingerprint);
    load(bytes);
    m_fingerprint = fingerprint;
    rebuildItems();
}

TCalendarStore *zelvopop_create_ical_store(const QString &path)
{
    return new TICalStore(path);
}
