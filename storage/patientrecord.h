#pragma once

#include <QString>
#include <QVector>

#include "storedrecord.h"

class QSqlDatabase;

// A record's patient (PatientInfo) is kept in tables of their own beside
// records, so that table stays exactly as every reader knows it.

// One change of one field, as kept in the history table.
struct PatientChange
{
    qint64 recordId = 0;
    QString field;   // "name", "hospitalNumber" or "note"
    QString oldValue;
    QString newValue;
    QString osUser;
    qint64 changedTick = 0;   // ms since the epoch, workstation clock
};

namespace PatientTables {

extern const char *const createPatientTableStatement;
extern const char *const createHistoryTableStatement;
extern const char *const createHistoryIndexStatement;

// Whether the store has the patient table (a store of an earlier version,
// or the demonstration copy, may not).
bool exists(const QSqlDatabase &db);

// The patient of record id, read from any connection to a store; a store
// without the table, or a record without a row, gives an empty patient.
// False, with error set, only when the read itself fails.
bool read(const QSqlDatabase &db, qint64 id, PatientInfo &patient, QString *error = nullptr);

// The operating-system user running the program, for the history.
QString osUserName();

} // namespace PatientTables
