#pragma once

// The record store's statement helpers, shared by its SQLite and
// PostgreSQL code; not for other callers.

#include <QByteArray>
#include <QString>
#include <QVariant>

#include <initializer_list>
#include <utility>

class QSqlQuery;

using Bindings = std::initializer_list<std::pair<const char *, QVariant>>;

// Prepares the statement anew, binds by name and runs it; a failure is
// logged with the operation's line and the driver's error text, and on a
// shared store makes the thread's next operation connect anew.
bool runStatement(QSqlQuery &query, const QString &statement, Bindings bindings, const char *failureLine);

// The INSERT of a new row of records, received now, with `returning`
// appended (" RETURNING id" on PostgreSQL, whose driver reports no id).
bool insertRecordRow(QSqlQuery &query, const char *returning, const QByteArray &recordData,
                     const QByteArray &recordHdr, int duration, qint64 recordStartTick, const QString &label,
                     const QString &deviceId);
