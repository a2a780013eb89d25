// "brivane-export migrate": a workstation's SQLite file into the ward's
// shared store, against a real server this process starts.
#include "postgresserver.h"
#include "recorddb.h"
#include "recordfixtures.h"
#include "storelocation.h"
#include "testenv.h"

#include <QProcess>
#include <QSqlDatabase>
#include <QSqlError>
#include <QSqlQuery>
#include <QtTest>

using BrivaneTest::PostgresServer;

namespace {

// The records get ids 1 to 1000. The checks name ids 5, 7 and 500, so the count must not fall
// below 500.
const int recordCount = 1000;

struct Run
{
    // Stays -1 when the process did not start, did not finish in time or crashed, so a check for 0
    // fails in each case.
    int exitCode = -1;
    QString out;
    QString err;
};

Run runExport(const QStringList &arguments)
{
    QProcess process;
    // The tool is expected beside the test's own executable. The arguments go as a list without a
    // shell, so the characters of the URL need no quoting.
    process.start(QCoreApplication::applicationDirPath() + QStringLiteral("/brivane-export"), arguments);
    Run run;
    // Five minutes. After a timeout the output is left empty, and the destructor of QProcess ends
    // the process.
    if (!process.waitForFinished(300000))
        return run;
    run.exitCode = process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1;
    run.out = QString::fromUtf8(process.readAllStandardOutput());
    run.err = QString::fromUtf8(process.readAllStandardError());
    return run;
}

} // namespace

class TstSharedMigration : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void everyRecordCopiedOnceAndChecked();

private:
    PostgresServer server;
    QString sqliteFile;
};

void TstSharedMigration::initTestCase()
{
    // A skip here skips the whole class.
    if (PostgresServer::binDirectory().isEmpty())
        QSKIP("PostgreSQL is not installed (/usr/lib/postgresql/*/bin): the shared store cannot be tried");
    QString error;
    QVERIFY2(server.start(&error), qPrintable(error));

    // A workstation's file as the program writes it, in one transaction.
    RecordDb file;
    QVERIFY(file.open(false));
    sqliteFile = file.databasePath();
    // A named connection of its own beside the one RecordDb holds, so that the rows can be
    // inserted directly with chosen receive times.
    QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), QStringLiteral("fill"));
    db.setDatabaseName(sqliteFile);
    QVERIFY(db.open());
    QVERIFY(db.transaction());
    QSqlQuery insert(db);
    insert.prepare(QStringLiteral("INSERT INTO records (recordData, recordHdr, recordStartTick, receiveTick, sent, "
                                  "auxInfoJson) VALUES (?, ?, ?, ?, 0, ?)"));
    const QByteArray data = BrivaneTest::syntheticRecordData(20);
    for (int i = 1; i <= recordCount; ++i) {
        // Each record differs in its bytes (the counter field and the header).
        QByteArray record = data;
        record.append(QByteArray::number(i));
        insert.bindValue(0, record);
        insert.bindValue(1, QByteArray("HDR-") + QByteArray::number(i));
        // Record 1 starts at 1600000060000 and is received one second later, at 1600000061000; the
        // following ones come a minute apart.
        insert.bindValue(2, qint64(1600000000000) + i * 60000);
        insert.bindValue(3, qint64(1600000000000) + i * 60000 + 1000);
        // Device and label repeat on purpose of the pattern: record 7 gets QVX1 and label number
        // 0, as 7 % 3 is 1 and 7 % 7 is 0.
        insert.bindValue(4, QStringLiteral("{\"deviceId\":\"QVX%1\",\"duration\":20,\"label\":\"Палата %2\"}")
                                .arg(i % 3)
                                .arg(i % 7));
        QVERIFY2(insert.exec(), qPrintable(insert.lastError().text()));
    }
    QVERIFY(db.commit());
    db.close();
    // The handle has to let go of the connection before its name is removed, or Qt warns that it
    // is still in use.
    db = QSqlDatabase();
    QSqlDatabase::removeDatabase(QStringLiteral("fill"));
    // A history row is kept for each changed field. Name and number make two rows for record 5 and
    // two for record 500; the note added to record 5 below makes the fifth.
    for (int id : {5, 500}) {
        QVERIFY(file.setPatient(id, {QStringLiteral("Иванова"), QStringLiteral("7/%1").arg(id), QString()},
                                QStringLiteral("midwife")));
    }
    QVERIFY(file.setPatient(5, {QStringLiteral("Иванова"), QStringLiteral("7/5"), QStringLiteral("CTG ok")},
                            QStringLiteral("doctor")));
}

void TstSharedMigration::everyRecordCopiedOnceAndChecked()
{
    QString error;
    const QString url = server.createDatabase(QStringLiteral("ward"), &error);
    QVERIFY2(!url.isEmpty(), qPrintable(error));
    // One record is on the ward already: a workstation stored it itself.
    {
        // The block closes both stores before the migration runs.
        RecordDb ward;
        QVERIFY(ward.openShared(StoreLocation::fromUrl(url)));
        RecordDb file;
        QVERIFY(file.open(false));
        const RecordBlobs blobs = file.getRecordData(7);
        const RecordInfo info = file.getRecordInfo(7);
        // saveRecord() takes no receive time, so the ward's copy of record 7 does not carry the
        // one from the file.
        QVERIFY(ward.saveRecord(blobs.recordData, blobs.recordHdr, info.duration, info.recordStartTick, info.label,
                                info.deviceId)
                > 0);
    }

    const Run first = runExport({QStringLiteral("migrate"), QStringLiteral("--db"), url, sqliteFile});
    QVERIFY2(first.exitCode == 0, qPrintable(first.err));
    // 999 of the 1000 records, as record 7 is there already. The comma ends the number, so a
    // longer one does not match.
    QVERIFY2(first.out.contains(QStringLiteral("copied: %1,").arg(recordCount - 1)), qPrintable(first.out));
    QVERIFY2(first.out.contains(QStringLiteral("already in the shared store: 1,")), qPrintable(first.out));
    QVERIFY2(first.out.contains(QStringLiteral("history rows copied: 5,")), qPrintable(first.out));

    // Again: nothing twice.
    const Run again = runExport({QStringLiteral("migrate"), QStringLiteral("--db"), url, sqliteFile});
    QVERIFY2(again.exitCode == 0, qPrintable(again.err));
    QVERIFY2(again.out.contains(QStringLiteral("copied: 0,")), qPrintable(again.out));
    QVERIFY2(again.out.contains(QStringLiteral("history rows copied: 0,")), qPrintable(again.out));

    QString count;
    // Asked of the server directly, not through RecordDb, and after both runs: 999 copied and one
    // stored before.
    QVERIFY(server.execute(QStringLiteral("ward"), QStringLiteral("SELECT count(*) FROM records"), &count));
    QCOMPARE(count.toInt(), recordCount);
    QVERIFY(server.execute(QStringLiteral("ward"), QStringLiteral("SELECT count(*) FROM record_patient_history"),
                           &count));
    QCOMPARE(count.toInt(), 5);

    // Every record as the file has it, found by what the guard compares.
    RecordDb ward;
    QVERIFY(ward.openShared(StoreLocation::fromUrl(url)));
    RecordDb file;
    QVERIFY(file.open(false));
    int patients = 0;
    for (qint64 id = 1; id <= recordCount; ++id) {
        const RecordBlobs blobs = file.getRecordData(id);
        const RecordInfo info = file.getRecordInfo(id);
        // The ids of the two stores need not agree, as record 7 was stored on the ward first. The
        // record is therefore looked up by its content and device.
        const qint64 there = ward.findRecord(blobs.recordData, blobs.recordHdr, info.deviceId);
        QVERIFY2(there > 0, qPrintable(QString::number(id)));
        const RecordInfo copied = ward.getRecordInfo(there);
        QCOMPARE(copied.recordStartTick, info.recordStartTick);
        QCOMPARE(copied.label, info.label);
        QCOMPARE(copied.patient, info.patient);
        // Record 7 was received by the ward itself, not migrated, so its receive time is its own.
        if (id != 7)
            QCOMPARE(copied.receiveTick, info.receiveTick);
        patients += copied.patient.isEmpty() ? 0 : 1;
        if (id == 5)
            QCOMPARE(ward.getPatientHistory(there).size(), 3);
    }
    // Records 5 and 500.
    QCOMPARE(patients, 2);
    // Through the export tool's reading of the shared store too.
    const Run list = runExport({QStringLiteral("--db"), url, QStringLiteral("list")});
    QVERIFY2(list.exitCode == 0, qPrintable(list.err));
    // One line for each record and no heading on the standard output.
    QCOMPARE(list.out.count(QLatin1Char('\n')), recordCount);
}

BRIVANE_TEST_MAIN(TstSharedMigration)
#include "tst_sharedmigration.moc"
