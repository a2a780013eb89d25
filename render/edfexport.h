#pragma once

#include <QString>

struct RecordBlobs;
struct RecordInfo;

// A stored record as an EDF+ file (written through EDFlib): FHR1, FHR2 for
// a two-fetus record, and TOCO at the record's 16 samples per second, one
// data record per second. Heart rates keep the monitor's tenths of a beat
// (digital value = tenths, 0.1 bpm per step), TOCO its whole units.
//
// Samples are written as far as the record's bytes go (presentSampleCount).
// A sample the record does not hold (a block that failed its check) is written as the signal's digital minimum
// (-1: -0.1 bpm, TOCO -1), never as a heart rate of 0, and every such
// stretch is also an annotation "No data" with its duration. The monitor's
// own zeros (signal loss it measured) stay 0.
//
// Annotations (English, as the signal labels; EDFlib keeps 40 bytes of
// each): each run of marks ("Mark FHR1", "Mark FHR2", with its duration),
// each event of the monitor's analysis inside the record ("FHR1 event -250
// (green)": the code and the trace colour the page draws from it on), and
// at 0 the label and an unknown start.
//
// Start: the record's start, or, when it is unknown, the time the record
// was received, said in the recording field. The recording field carries
// the device id and the label as far as EDFlib leaves room (letters
// outside ASCII transliterated); the patient field the patient, "X X X X"
// while records carry none.
//
// False, with the reason in *error, when the file cannot be written whole.
bool writeEdfRecord(const QString &path, const RecordInfo &info, const RecordBlobs &blobs, QString *error);

// Text for an EDF header field: printable ASCII only, Cyrillic letters
// transliterated, anything else '?'.
QByteArray edfHeaderText(const QString &text);
