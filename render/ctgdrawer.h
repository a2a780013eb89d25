#pragma once

#include <QByteArray>
#include <QDateTime>
#include <QImage>
#include <QString>

#include "storedrecord.h"

// Renders one record as a CTG page image: an FHR chart per fetus and a TOCO
// chart on a minute grid, marks, footer and the monitor's criteria table.
// A plain value: construct from the record (read by whoever holds it; the
// page knows no store), draw once, take the image.
class CtgDrawer
{
public:
    explicit CtgDrawer(const StoredRecord &record);

    // Paints the page into image. False, with image untouched, when there is
    // no record data or the page cannot be allocated.
    bool draw();

    QByteArray recordData;
    QByteArray recordHdr;
    QDateTime receiveTime;
    QDateTime recordStartTime;
    QString label;
    PatientInfo patient;
    qint64 recordId = 0;
    QImage image;
    // False after a draw when the record holds more than the widest page
    // shows: its page stops at PageGeometry::MaxPageMinutes.
    bool showsWholeRecord = true;
};

// A record's time (ms since the epoch, below 1 unknown) in local time;
// invalid when unknown.
QDateTime timeFromTick(qint64 tick);
