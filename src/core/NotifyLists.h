// Whether a freshly fetched notification list brings a record the stored one lacks, by
// each kind's identity. Absent entries of either list never match and never count as new.
#pragma once

#include "protocol/VEZAZUR.h"

// Mail and approval requests: the same ID text, code unit by code unit.
bool HasNewMail(const ArrayOfTMailHeader &stored, const ArrayOfTMailHeader &fetched);
bool HasNewApproval(const ArrayOfTSanction &stored, const ArrayOfTSanction &fetched);
// Schedule entries: the same ID, start, end (compared as numbers) and Comment; a changed
// Subject or Status leaves the entry known.
bool HasNewSchedule(const ArrayOfTSchedule &stored, const ArrayOfTSchedule &fetched);
// Message-board messages: the same 64-bit ID.
bool HasNewMessage(const ArrayOfTMsgComment &stored, const ArrayOfTMsgComment &fetched);

// Makes `stored` the fetched list and answers whether it brought anything new.
template <typename Array, typename HasNew>
bool MergeNotifyList(Array &stored, const Array &fetched, HasNew hasNew)
{
    const bool anyNew = hasNew(stored, fetched);
    stored = fetched;
    return anyNew;
}
