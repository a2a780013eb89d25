/*
 * Keeps an in-memory copy of the record list and answers text and date searches by scanning it.
 * Loading, adding newer records and updating all build entries through one helper, so the folded
 * search text always matches its record. Entries stay in descending id order, which the paging in
 * addNewer depends on and which find passes on to its results.
 */
#include "recordfinder.h"

#include <QDateTime>
#include <QStringList>

#include <algorithm>
#include <limits>

namespace {
constexpr qint64 kAboveEveryId = std::numeric_limits<qint64>::max();
}

RecordFinder::Entry RecordFinder::entryOf(const RecordInfo &info)
{
    // Fields apart by a line break, which no query word holds, so a word
    // never matches across two fields.
    const QString text = info.patient.name + QLatin1Char('\n') + info.patient.hospitalNumber + QLatin1Char('\n')
                         + info.label + QLatin1Char('\n') + info.deviceId;
    return {info, text.toCaseFolded()};
}

void RecordFinder::load(RecordDb &db)
{
    const QVector<RecordInfo> infos = db.getRecordInfos(kAboveEveryId, std::numeric_limits<int>::max());
    entries.clear();
    entries.reserve(infos.size());
    for (const RecordInfo &info : infos)
        entries.append(entryOf(info));
    loaded = true;
}

void RecordFinder::unload()
{
    entries.clear();
    // clear() may keep the allocated buffer; squeeze() gives it back.
    entries.squeeze();
    loaded = false;
}

void RecordFinder::addNewer(RecordDb &db)
{
    // Without this, an empty list would give a highest id of 0 and page in the whole store.
    if (!loaded)
        return;
    const qint64 highest = entries.isEmpty() ? 0 : entries.first().info.id;
    QVector<Entry> newer;
    qint64 before = kAboveEveryId;
    for (;;) {
        const QVector<RecordInfo> page = db.getRecordInfos(before, 1000);
        for (const RecordInfo &info : page) {
            if (info.id <= highest)
                break;
            newer.append(entryOf(info));
        }
        // The size test comes first, so last() is never called on an empty page. With highest 5000
        // and gapless ids up to 7500, pages end at 6501, 5501 and 4501, and the third stops the
        // loop.
        if (page.size() < 1000 || page.last().id <= highest)
            break;
        before = page.last().id;
    }
    if (!newer.isEmpty())
        entries = newer + entries;
}

void RecordFinder::update(const RecordInfo &info)
{
    for (Entry &entry : entries) {
        if (entry.info.id == info.id) {
            // The id is unchanged, so replacing in place keeps the order.
            entry = entryOf(info);
            return;
        }
    }
}

void RecordFinder::remove(qint64 id)
{
    entries.erase(std::remove_if(entries.begin(), entries.end(),
                                 [id](const Entry &entry) { return entry.info.id == id; }),
                  entries.end());
}

QVector<RecordInfo> RecordFinder::find(const Query &query) const
{
    const QStringList words = query.text.simplified().toCaseFolded().split(QLatin1Char(' '), Qt::SkipEmptyParts);
    // Local midnights as bounds: no date conversion per record.
    const qint64 from = query.from.isValid() ? QDateTime(query.from, QTime(0, 0)).toMSecsSinceEpoch()
                                             : std::numeric_limits<qint64>::min();
    // Exclusive bound: a `to` of 3 May becomes midnight starting 4 May, so all of 3 May matches.
    const qint64 to = query.to.isValid() ? QDateTime(query.to.addDays(1), QTime(0, 0)).toMSecsSinceEpoch()
                                         : std::numeric_limits<qint64>::max();
    QVector<RecordInfo> found;
    for (const Entry &entry : entries) {
        const qint64 tick = referenceTick(entry.info);
        if (tick < from || tick >= to)
            continue;
        // Stays true when there are no words, leaving the dates alone to decide.
        bool all = true;
        for (const QString &word : words) {
            if (!entry.haystack.contains(word)) {
                all = false;
                break;
            }
        }
        if (all)
            found.append(entry.info);
    }
    return found;
}
