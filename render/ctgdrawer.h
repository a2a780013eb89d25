#pragma once

#include <QByteArray>
#include <QDateTime>
#include <QImage>
#include <QString>

#include "patientrecord.h"

class RecordDb;

// Renders one stored record as a CTG page image: an FHR chart per fetus and a
// TOCO chart on a minute grid, marks, footer and the monitor's criteria table.
// A plain value: construct, draw once, take the image. Whoever already holds
// the blobs may fill recordData (and the other fields) before draw(); the
// store is read only while recordData is empty.
class CtgDrawer
{
public:
    CtgDrawer(qint64 recordId, RecordDb *db);

    // Loads the record if needed and paints the page into image. False, with
    // image untouched, when there is no record data or the page cannot be
    // allocated.
    bool draw();

    QByteArray recordData;
    QByteArray recordHdr;
    QDateTime receiveTime;
    QDateTime recordStartTime;
    QString label;
    PatientInfo patient;
    qint64 recordId = 0;
    RecordDb *db = nullptr;
    QImage image;

private:
    void load();
};

// A record's time (ms since the epoch, below 1 unknown) in local time;
// invalid when unknown.
QDateTime timeFromTick(qint64 tick);
