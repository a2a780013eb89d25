#pragma once

#include <QByteArray>

#include "patientrecord.h"

class QIODevice;

// Writes the decoded samples of a record data blob as CSV: a header line,
// then one row per declared sample whose bytes are present (time in s,
// heart rates in bpm, TOCO, mark bits). A sample of a damaged block keeps
// its row and time with every value empty. The second fetus's columns stay
// empty unless the record has two. A record with a patient starts with
// "# patient: ", "# hospital_number: " and "# note: " lines (those that are
// not empty) before the header line. False when the device refuses the bytes.
bool writeRecordCsv(QIODevice &out, const QByteArray &recordData, const PatientInfo &patient = PatientInfo());
