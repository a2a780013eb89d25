#pragma once

#include <QString>

class QSqlDatabase;
class QSqlQuery;

// What the record store does differently on a shared PostgreSQL store,
// where the server can go away under an open connection.
namespace SharedConnection {

// One connection per opened store and thread: tests run two stores in a
// process, and a store opened anew must not find an earlier connection.
int newStoreSerial();
QString name(int storeSerial);

bool isShared(const QSqlDatabase &db);

// A statement that failed on a shared store's connection marks this
// thread's connection for a fresh connect at its next operation.
void noteFailure(const QSqlQuery &query);
// Whether such a failure was noted since the last call (and forgets it).
bool takeFailure();

// The highest id the records table has issued (as sqlite_sequence tells
// for the SQLite file).
extern const char *const lastIssuedIdStatement;
// Appended to the patient's INSERT: replaces the row a record has.
extern const char *const patientUpsertClause;

} // namespace SharedConnection
