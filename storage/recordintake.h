#pragma once

#include <QByteArray>
#include <QString>

class RecordDb;

// One record as a monitor delivered it, with what the monitor said of it.
struct DownloadedRecord
{
    QByteArray recordData;
    QByteArray recordHdr;
    int durationSeconds = 0;
    qint64 recordStartTick = 0;
    QString label;
    QString deviceId;
};

// Takes a downloaded record into the store. The monitor erases its memory
// once it is given a positive id, so that id always names a row holding
// exactly the delivered bytes, the analysis too: a row stored before (an
// erase that failed or never came), or a new row read back and compared. A
// new row that reads back different is deleted again and nothing is
// answered, so the monitor keeps its record.
//
// Runs on whichever thread the download runs on; the store gives that
// thread its own connection.
class RecordIntake
{
public:
    explicit RecordIntake(RecordDb &db) : db(db) {}

    // The record's id (> 0); 0 when it is not in the store (refused, failed,
    // or differing on read-back); -1 in a demonstration run.
    int take(const DownloadedRecord &record) const;

private:
    RecordDb &db;
};
