#pragma once

// The blobs of the demonstration database's records, which the page and
// export benchmarks are made from.

#include <QByteArray>
#include <QSqlDatabase>
#include <QSqlQuery>
#include <QString>
#include <QVariant>
#include <QVector>

struct DemoRecord
{
    QByteArray data;
    QByteArray hdr;
};

// In id order; empty when the database cannot be read.
inline QVector<DemoRecord> readDemoRecords(const QString &path)
{
    QVector<DemoRecord> records;
    {
        QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), QStringLiteral("benchDemo"));
        db.setDatabaseName(path);
        db.setConnectOptions(QStringLiteral("QSQLITE_OPEN_READONLY"));
        if (db.open()) {
            QSqlQuery query(db);
            query.exec(QStringLiteral("SELECT recordData, recordHdr FROM records ORDER BY id"));
            while (query.next())
                records.append({query.value(0).toByteArray(), query.value(1).toByteArray()});
        }
    }
    QSqlDatabase::removeDatabase(QStringLiteral("benchDemo"));
    return records;
}
