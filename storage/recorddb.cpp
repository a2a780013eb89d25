#include "recorddb.h"

#include "democopy.h"

#include <QDateTime>
#include <QDebug>
#include <QDir>
#include <QJsonDocument>
#include <QJsonObject>
#include <QMutexLocker>
#include <QSqlError>
#include <QSqlQuery>
#include <QStandardPaths>
#include <QThread>
#include <QVariant>

#include <algorithm>

const char *const RecordDb::createTableStatement =
    "CREATE TABLE IF NOT EXISTS records (id INTEGER PRIMARY KEY AUTOINCREMENT, recordData BLOB, "
    "recordHdr BLOB, recordStartTick BIGINT, receiveTick BIGINT, sent INTEGER, auxInfoJson TEXT)";

namespace {

const qint64 msPerHour = 3600000;

QString connectionNameForCurrentThread()
{
    return QStringLiteral("BrivaneDb_%1")
        .arg(QString::number(reinterpret_cast<quintptr>(QThread::currentThread()), 16));
}

// Runs one statement that changes rows; the failure is logged, never returned.
void runChange(const QSqlDatabase &db, const QString &statement, const char *failureLine,
               const QVariant &id = QVariant())
{
    QSqlQuery query(db);
    query.prepare(statement);
    if (id.isValid())
        query.bindValue(QStringLiteral(":id"), id);
    if (!query.exec())
        qWarning() << failureLine << query.lastError().text();
}

} // namespace

RecordDb::RecordDb(QObject *parent)
    : QObject(parent)
{
}

QSqlDatabase RecordDb::connectionForThread()
{
    const QString name = connectionNameForCurrentThread();
    if (QSqlDatabase::contains(name)) {
        QSqlDatabase db = QSqlDatabase::database(name, true);
        if (!db.isOpen())
            db.open();
        return db;
    }

    QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), name);
    db.setDatabaseName(dbPath);
    if (!db.open())
        qWarning() << "RecordDb: Failed to open SQLite database on thread:" << db.lastError().text();

    // Runs on the finishing thread itself, the only one that may close it.
    QThread *thread = QThread::currentThread();
    connect(thread, &QThread::finished, thread, [name]() {
        {
            QSqlDatabase finished = QSqlDatabase::database(name, false);
            finished.close();
        }
        QSqlDatabase::removeDatabase(name);
    }, Qt::DirectConnection);
    return db;
}

bool RecordDb::prepareDataDirectory()
{
    QString dir = QStandardPaths::writableLocation(QStandardPaths::AppDataLocation);
    if (dir.isEmpty())
        dir = QDir::homePath() + QStringLiteral("/.local/share/Brivane");
    if (!QDir().mkpath(dir)) {
        qWarning() << "RecordDb: Failed to create data directory:" << dir;
        return false;
    }
    dbPath = QDir(dir).filePath(QStringLiteral("records.db"));
    return true;
}

bool RecordDb::prepareDemoCopy()
{
    const QString source = DemoCopy::findSource();
    if (source.isEmpty()) {
        qWarning() << "RecordDb: Demo database file demo.db not found";
        return false;
    }
    const QString copy = DemoCopy::workingCopyPath();
    if (!DemoCopy::replaceWorkingCopy(source, copy)) {
        qWarning() << "RecordDb: Failed to copy demo database to" << copy;
        return false;
    }
    dbPath = copy;
    return true;
}

bool RecordDb::open(bool demoMode)
{
    QMutexLocker locker(&mutex);
    this->demoMode = demoMode;
    if (!(demoMode ? prepareDemoCopy() : prepareDataDirectory()))
        return false;

    QSqlDatabase db = connectionForThread();
    // Reopened even under the same name: a demonstration start has just
    // replaced the file an earlier connection may still hold.
    db.close();
    db.setDatabaseName(dbPath);
    if (!db.open()) {
        qWarning() << "RecordDb: Failed to open SQLite database:" << db.lastError().text();
        return false;
    }

    QSqlQuery query(db);
    if (!query.exec(QString::fromLatin1(createTableStatement))) {
        qWarning() << "RecordDb: Failed to create table:" << query.lastError().text();
        return false;
    }
    return true;
}

int RecordDb::saveRecord(const QByteArray &recordData, const QByteArray &recordHdr, int duration,
                         qint64 recordStartTick, const QString &label, const QString &deviceId)
{
    QMutexLocker locker(&mutex);
    if (demoMode)
        return -1;
    QSqlDatabase db = connectionForThread();
    if (!db.isOpen())
        return 0;

    // The writer orders keys alphabetically, which is deviceId, duration, label.
    QJsonObject aux;
    aux.insert(QStringLiteral("label"), label);
    aux.insert(QStringLiteral("deviceId"), deviceId);
    aux.insert(QStringLiteral("duration"), duration);
    const QByteArray auxInfoJson = QJsonDocument(aux).toJson(QJsonDocument::Compact);
    const qint64 receiveTick = QDateTime::currentMSecsSinceEpoch();

    QSqlQuery query(db);
    query.prepare(QStringLiteral(
        "INSERT INTO records (recordData, recordHdr, recordStartTick, receiveTick, sent, auxInfoJson) "
        "VALUES (:recordData, :recordHdr, :recordStartTick, :receiveTick, :sent, :auxInfoJson)"));
    query.bindValue(QStringLiteral(":recordData"), recordData);
    query.bindValue(QStringLiteral(":recordHdr"), recordHdr);
    query.bindValue(QStringLiteral(":recordStartTick"), recordStartTick);
    query.bindValue(QStringLiteral(":receiveTick"), receiveTick);
    query.bindValue(QStringLiteral(":sent"), 0);
    query.bindValue(QStringLiteral(":auxInfoJson"), QString::fromUtf8(auxInfoJson));
    if (!query.exec()) {
        qWarning() << "RecordDb::saveRecord failed:" << query.lastError().text();
        return 0;
    }
    return query.lastInsertId().toInt();
}

RecordInfo RecordDb::getRecordInfo(int id)
{
    QMutexLocker locker(&mutex);
    RecordInfo info;
    info.id = id;
    QSqlDatabase db = connectionForThread();
    if (!db.isOpen())
        return info;

    QSqlQuery query(db);
    query.prepare(QStringLiteral(
        "SELECT recordStartTick, receiveTick, sent, auxInfoJson FROM records WHERE id = :id"));
    query.bindValue(QStringLiteral(":id"), id);
    if (!query.exec() || !query.next()) {
        if (query.lastError().isValid())
            qWarning() << "RecordDb::getRecordInfo failed:" << query.lastError().text();
        return info;
    }
    info.recordStartTick = query.value(0).toLongLong();
    info.receiveTick = query.value(1).toLongLong();
    info.sent = query.value(2).toInt();
    const QJsonDocument aux = QJsonDocument::fromJson(query.value(3).toString().toUtf8());
    if (aux.isObject()) {
        const QJsonObject object = aux.object();
        info.label = object.value(QStringLiteral("label")).toString();
        info.deviceId = object.value(QStringLiteral("deviceId")).toString();
        info.duration = object.value(QStringLiteral("duration")).toInt(0);
    }
    return info;
}

RecordBlobs RecordDb::getRecordData(int id)
{
    QMutexLocker locker(&mutex);
    RecordBlobs blobs;
    QSqlDatabase db = connectionForThread();
    if (!db.isOpen())
        return blobs;

    QSqlQuery query(db);
    query.prepare(QStringLiteral("SELECT recordData, recordHdr FROM records WHERE id = :id"));
    query.bindValue(QStringLiteral(":id"), id);
    if (!query.exec() || !query.next()) {
        if (query.lastError().isValid())
            qWarning() << "RecordDb::getRecordData failed:" << query.lastError().text();
        return blobs;
    }
    blobs.recordData = query.value(0).toByteArray();
    blobs.recordHdr = query.value(1).toByteArray();
    return blobs;
}

void RecordDb::deleteRecord(int id)
{
    QMutexLocker locker(&mutex);
    if (demoMode)
        return;
    const QSqlDatabase db = connectionForThread();
    if (db.isOpen())
        runChange(db, QStringLiteral("DELETE FROM records WHERE id = :id"), "RecordDb::deleteRecord failed:", id);
}

void RecordDb::clear()
{
    QMutexLocker locker(&mutex);
    if (demoMode)
        return;
    const QSqlDatabase db = connectionForThread();
    if (db.isOpen())
        runChange(db, QStringLiteral("DELETE FROM records"), "RecordDb::clear failed:");
}

QList<int> RecordDb::getRecordIds(int idBefore, int maxAmount)
{
    QMutexLocker locker(&mutex);
    QList<int> ids;
    QSqlDatabase db = connectionForThread();
    if (!db.isOpen())
        return ids;

    QSqlQuery query(db);
    query.prepare(QStringLiteral(
        "SELECT id FROM records WHERE id < :idBefore ORDER BY id DESC LIMIT :maxAmount"));
    query.bindValue(QStringLiteral(":idBefore"), idBefore);
    // SQLite reads a negative limit as "no limit"; at most a negative amount is none.
    query.bindValue(QStringLiteral(":maxAmount"), std::max(0, maxAmount));
    if (!query.exec()) {
        qWarning() << "RecordDb::getRecordIds failed:" << query.lastError().text();
        return ids;
    }
    while (query.next())
        ids.append(query.value(0).toInt());
    return ids;
}

QList<int> RecordDb::getOldRecordIds(int maxAgeHours)
{
    QMutexLocker locker(&mutex);
    QList<int> ids;
    QSqlDatabase db = connectionForThread();
    if (!db.isOpen())
        return ids;

    const qint64 cutoff = QDateTime::currentMSecsSinceEpoch() - qint64(maxAgeHours) * msPerHour;
    QSqlQuery query(db);
    query.prepare(QStringLiteral("SELECT id FROM records WHERE receiveTick < :cutoff"));
    query.bindValue(QStringLiteral(":cutoff"), cutoff);
    if (!query.exec()) {
        qWarning() << "RecordDb::getOldRecordIds failed:" << query.lastError().text();
        return ids;
    }
    while (query.next())
        ids.append(query.value(0).toInt());
    return ids;
}

void RecordDb::deleteOldRecords(int maxAgeHours)
{
    if (demoMode)
        return;
    // Each call takes the mutex itself, so the purge never holds it throughout.
    const QList<int> ids = getOldRecordIds(maxAgeHours);
    for (int id : ids)
        deleteRecord(id);
}
