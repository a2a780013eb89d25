#pragma once

#include "recorddb.h"

#include <QDate>
#include <QString>
#include <QVector>

// The record list's search: every record's names and reference time held
// in memory, read from the store in one statement when the search is first
// wanted, so each query while the user types is a scan of memory, not of
// the store. Kept in step with the store by the window (new, changed and
// deleted records) instead of being read again.
class RecordFinder
{
public:
    struct Query
    {
        QString text;   // words that must all occur, in any of the fields
        QDate from;     // invalid: no bound
        QDate to;
        bool isEmpty() const { return text.trimmed().isEmpty() && !from.isValid() && !to.isValid(); }
    };

    bool isLoaded() const { return loaded; }
    void load(RecordDb &db);
    void unload();
    // Records stored since load (ids above the highest known one).
    void addNewer(RecordDb &db);
    // A record whose patient changed, read again.
    void update(const RecordInfo &info);
    void remove(qint64 id);

    // The records matching the query, newest (highest id) first: every word
    // of the text in the patient's name, the hospital number, the label or
    // the device id (case does not matter), the reference time (start, else
    // receipt) on a local day from `from` to `to`.
    QVector<RecordInfo> find(const Query &query) const;

    static qint64 referenceTick(const RecordInfo &info)
    {
        return info.recordStartTick >= 1 ? info.recordStartTick : info.receiveTick;
    }

private:
    struct Entry
    {
        RecordInfo info;
        QString haystack;
    };
    static Entry entryOf(const RecordInfo &info);

    QVector<Entry> entries;   // highest id first
    bool loaded = false;
};
