/*
 * Defines the tables for patient details and their change history, and reads one record's details
 * back. The reader first looks for the patient table, so a store without it gives empty details
 * instead of an SQL error. It works on the caller's connection and creates nothing; the statements
 * are plain text until executed.
 */
#include "patientrecord.h"

#include <QSqlDatabase>
#include <QSqlError>
#include <QSqlQuery>
#include <QVariant>

#include <pwd.h>
#include <unistd.h>

namespace PatientTables {

const char *const createPatientTableStatement =
    "CREATE TABLE IF NOT EXISTS record_patients (id INTEGER PRIMARY KEY, patientName TEXT NOT NULL DEFAULT '', "
    "hospitalNumber TEXT NOT NULL DEFAULT '', note TEXT NOT NULL DEFAULT '')";

const char *const createHistoryTableStatement =
    "CREATE TABLE IF NOT EXISTS record_patient_history (historyId INTEGER PRIMARY KEY AUTOINCREMENT, "
    "recordId INTEGER NOT NULL, field TEXT NOT NULL, oldValue TEXT NOT NULL, newValue TEXT NOT NULL, "
    "osUser TEXT NOT NULL, changedTick BIGINT NOT NULL)";

const char *const createHistoryIndexStatement =
    "CREATE INDEX IF NOT EXISTS record_patient_history_record ON record_patient_history (recordId)";

bool exists(const QSqlDatabase &db)
{
    QSqlQuery query(db);
    return query.exec(QStringLiteral("SELECT 1 FROM sqlite_master WHERE type = 'table' AND name = 'record_patients'"))
           && query.next();
}

bool read(const QSqlDatabase &db, qint64 id, PatientInfo &patient, QString *error)
{
    // Cleared before anything can return, so no path leaves an earlier record's patient in the
    // caller's object.
    patient = PatientInfo();
    if (!exists(db))
        return true;
    QSqlQuery query(db);
    query.prepare(QStringLiteral("SELECT patientName, hospitalNumber, note FROM record_patients WHERE id = :id"));
    query.bindValue(QStringLiteral(":id"), id);
    if (!query.exec()) {
        if (error)
            *error = query.lastError().text();
        return false;
    }
    // next() returns false both for no row and for a failed step; only the query's last error
    // tells them apart, and no row counts as success.
    if (query.next()) {
        patient.name = query.value(0).toString();
        patient.hospitalNumber = query.value(1).toString();
        patient.note = query.value(2).toString();
    } else if (query.lastError().isValid()) {
        if (error)
            *error = query.lastError().text();
        return false;
    }
    return true;
}

QString osUserName()
{
    // The account itself, not what the environment claims.
    if (const passwd *entry = ::getpwuid(::geteuid()))
        return QString::fromLocal8Bit(entry->pw_name);
    // A user id without an account entry is recorded as its number, such as "1000".
    return QString::number(::geteuid());
}

} // namespace PatientTables
