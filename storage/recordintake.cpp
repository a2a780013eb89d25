#include "recordintake.h"

#include "recorddb.h"

#include <QtDebug>

int RecordIntake::take(const DownloadedRecord &record) const
{
    // An id the manager cannot be given (above what an int holds) counts as
    // not found; saveRecord then refuses, and the monitor keeps its record.
    const qint64 found = db.findRecord(record.recordData, record.recordHdr, record.deviceId);
    if (found > 0 && found <= RecordDb::highestNewId)
        return int(found);
    const int id = db.saveRecord(record.recordData, record.recordHdr, record.durationSeconds,
                                 record.recordStartTick, record.label, record.deviceId);
    if (id <= 0)
        return id;
    const RecordBlobs stored = db.getRecordData(id);
    if (stored.recordData == record.recordData && stored.recordHdr == record.recordHdr)
        return id;
    qWarning() << "RecordIntake: stored record differs on reading back, deleted, id" << id;
    db.deleteRecord(id);
    return 0;
}
