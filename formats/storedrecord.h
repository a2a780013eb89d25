#pragma once

#include <QByteArray>
#include <QString>

// A stored record as every layer above the store sees it: plain values,
// so the page, the prints and the exports read a record without knowing
// where it is kept.

// Who a record belongs to, as the user entered it for the record. A record
// nobody has named yet has all three empty.
struct PatientInfo
{
    QString name;
    QString hospitalNumber;
    QString note;

    bool isEmpty() const { return name.isEmpty() && hospitalNumber.isEmpty() && note.isEmpty(); }
    bool operator==(const PatientInfo &other) const
    {
        return name == other.name && hospitalNumber == other.hospitalNumber && note == other.note;
    }
    bool operator!=(const PatientInfo &other) const { return !(*this == other); }

    // "name, № hospitalNumber" (either part alone when the other is empty);
    // empty for a nameless record. The one short form of the list, the page
    // footer and the export tool.
    QString shortText() const;
};

// What the store keeps beside a record's blobs.
struct RecordInfo
{
    // Row ids are 64-bit; a store may hold ids past 2^31 - 1.
    qint64 id = 0;
    qint64 receiveTick = 0;
    qint64 recordStartTick = 0;
    QString label;
    QString deviceId;
    int duration = 0;
    int sent = 0;
    // From the patient tables beside records; empty where they are missing.
    PatientInfo patient;
};

// The monitor's two blobs of a record, exactly as delivered.
struct RecordBlobs
{
    QByteArray recordData;
    QByteArray recordHdr;
};

// One record whole: what the page and the exports are made from.
struct StoredRecord
{
    RecordInfo info;
    RecordBlobs blobs;
};
