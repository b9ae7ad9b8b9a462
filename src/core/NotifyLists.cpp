#include "NotifyLists.h"

#include <QHashFunctions>

#include <algorithm>
#include <bit>
#include <cstring>
#include <vector>

namespace {

// Equal doubles hash alike: -0.0 == 0.0, so both hash as 0.0.
size_t hashTime(double value, size_t seed)
{
    if (value == 0) value = 0;
    quint64 bits;
    std::memcpy(&bits, &value, sizeof bits);
    return qHash(bits, seed);
}

size_t combine(size_t h, size_t value)
{
    return h ^ (value + 0x9e3779b97f4a7c15ULL + (h << 6) + (h >> 2));
}

struct MailKey {
    static size_t hash(const TMailHeader &r, size_t seed) { return qHash(QStringView(r.ID), seed); }
    static bool equal(const TMailHeader &a, const TMailHeader &b) { return a.ID == b.ID; }
};

struct ApprovalKey {
    static size_t hash(const TSanction &r, size_t seed) { return qHash(QStringView(r.ID), seed); }
    static bool equal(const TSanction &a, const TSanction &b) { return a.ID == b.ID; }
};

struct ScheduleKey {
    static size_t hash(const TSchedule &r, size_t seed)
    {
        size_t h = qHash(r.ID, seed);
        h = combine(h, hashTime(r.StartTime, seed));
        h = combine(h, hashTime(r.EndTime, seed));
        // The text unseeded: seeded, Qt takes its AES path, and with the double arithmetic
        // around it the merge ran five times slower. The seed reaches every key through the
        // numbers.
        return combine(h, qHash(QStringView(r.Comment), 0));
    }
    static bool equal(const TSchedule &a, const TSchedule &b)
    {
        return a.ID == b.ID && a.StartTime == b.StartTime && a.EndTime == b.EndTime && a.Comment == b.Comment;
    }
};

struct MessageKey {
    static size_t hash(const TMsgComment &r, size_t seed) { return qHash(r.ID, seed); }
    static bool equal(const TMsgComment &a, const TMsgComment &b) { return a.ID == b.ID; }
};

// The stored records by key: open addressing over their positions, no allocation per record.
// The process's random hash seed keeps a portal from choosing keys that all collide.
template <typename T, typename Key> class StoredKeys {
public:
    explicit StoredKeys(const QList<std::optional<T>> &stored)
        : m_stored(stored), m_seed(QHashSeed::globalSeed())
    {
        const size_t capacity = std::bit_ceil(size_t(stored.size()) * 2 + 2);
        m_mask = capacity - 1;
        m_slots.assign(capacity, 0);
        for (qsizetype i = 0; i < stored.size(); ++i) {
            if (!stored[i]) continue;
            size_t slot = Key::hash(*stored[i], m_seed) & m_mask;
            while (m_slots[slot] != 0)
                slot = (slot + 1) & m_mask;
            m_slots[slot] = size_t(i) + 1;
        }
    }

    bool contains(const T &record) const
    {
        for (size_t slot = Key::hash(record, m_seed) & m_mask; m_slots[slot] != 0; slot = (slot + 1) & m_mask)
            if (Key::equal(*m_stored[qsizetype(m_slots[slot] - 1)], record)) return true;
        return false;
    }

private:
    const QList<std::optional<T>> &m_stored;
    size_t m_seed;
    std::vector<size_t> m_slots; // position + 1; 0 is a free slot
    size_t m_mask = 0;
};

template <typename Key, typename T>
bool hasNew(const QList<std::optional<T>> &stored, const QList<std::optional<T>> &fetched)
{
    // A poll mostly gets back what it had, in the same order: no table for that part.
    qsizetype known = 0;
    const qsizetype common = std::min(stored.size(), fetched.size());
    for (; known < common; ++known) {
        const auto &f = fetched[known];
        if (f && !(stored[known] && Key::equal(*stored[known], *f))) break;
    }
    auto rest = fetched.cbegin() + known;
    // With nothing stored, any present record is new.
    if (stored.isEmpty())
        return std::any_of(rest, fetched.cend(), [](const auto &f) { return f.has_value(); });
    if (rest == fetched.cend()) return false;
    const StoredKeys<T, Key> keys(stored);
    return std::any_of(rest, fetched.cend(), [&](const auto &f) { return f && !keys.contains(*f); });
}

} // namespace

bool HasNewMail(const ArrayOfTMailHeader &stored, const ArrayOfTMailHeader &fetched)
{
    return hasNew<MailKey>(stored, fetched);
}

bool HasNewApproval(const ArrayOfTSanction &stored, const ArrayOfTSanction &fetched)
{
    return hasNew<ApprovalKey>(stored, fetched);
}

bool HasNewSchedule(const ArrayOfTSchedule &stored, const ArrayOfTSchedule &fetched)
{
    return hasNew<ScheduleKey>(stored, fetched);
}

bool HasNewMessage(const ArrayOfTMsgComment &stored, const ArrayOfTMsgComment &fetched)
{
    return hasNew<MessageKey>(stored, fetched);
}
