// The shared PostgreSQL store (a private server over its Unix socket)
// against the SQLite file, in one run, each holding 100 000 records: the
// store step of a download (the duplicate look-up, the insert, the read-back
// the window does before the monitor is erased) of a 20-minute two-fetus
// record, and the window's first paint (the window with the first page of
// its list; the record's page comes after it). Medians of alternating runs;
// the goal is PostgreSQL ≤ 1.5 × the file.
//
//   bench_sharedstore [RUNS]   (default 15)
#include "mainwindow.h"
#include "postgresserver.h"
#include "recorddb.h"
#include "recordfixtures.h"
#include "storelocation.h"
#include "testenv.h"

#include <QApplication>
#include <QCryptographicHash>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QSqlDatabase>
#include <QSqlError>
#include <QSqlQuery>
#include <QTimer>

#include <algorithm>
#include <cstdio>
#include <functional>
#include <vector>

namespace {

constexpr int kRecords = 100000;
// Used both to generate the record and as the duration passed to saveRecord, so the two must stay
// one value.
constexpr int kStepSeconds = 1200;

// Takes a copy, so the caller's samples keep their run order. With an even count it returns the
// upper middle value: of 4 sorted values, the one at index 2. Without samples it returns 0.
double median(std::vector<double> values)
{
    std::sort(values.begin(), values.end());
    return values.empty() ? 0 : values[values.size() / 2];
}

// The file, filled in one transaction with small records (the list never
// reads the blobs), each with its digest as the program writes them.
bool fillFile(const QString &path)
{
    // The inner block ends the lifetime of the connection handle and both queries before
    // removeDatabase; Qt warns that a connection is still in use if any of them outlives it.
    bool ok = false;
    {
        QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), QStringLiteral("fill"));
        db.setDatabaseName(path);
        // Without the transaction SQLite would commit each of the 200 000 inserts on its own,
        // which is far slower.
        ok = db.open() && db.transaction();
        QSqlQuery insert(db), digest(db);
        insert.prepare(QStringLiteral("INSERT INTO records (id, recordData, recordHdr, recordStartTick, receiveTick, "
                                      "sent, auxInfoJson) VALUES (?, ?, ?, ?, ?, 0, ?)"));
        digest.prepare(QStringLiteral("INSERT INTO record_digests (id, digest) VALUES (?, ?)"));
        for (int i = 1; ok && i <= kRecords; ++i) {
            // The number at the end keeps the data, and so the digests, distinct: rows 1 and 257
            // repeat the same byte 2000 times but end in "1" and "257".
            const QByteArray data = QByteArray(2000, char(i)) + QByteArray::number(i);
            insert.addBindValue(i);
            insert.addBindValue(data);
            insert.addBindValue(QByteArray("HDR"));
            // The cast comes before the multiplication because i * 60000 overflows an int from i =
            // 35792 on. The ticks are a minute apart and end at 1606000000000, below the
            // 1700000000000 that storeStepMs saves with.
            insert.addBindValue(qint64(1600000000000) + qint64(i) * 60000);
            insert.addBindValue(qint64(1600000000000) + qint64(i) * 60000);
            insert.addBindValue(QStringLiteral("{\"deviceId\":\"QVX%1\",\"duration\":1200,\"label\":\"Палата %2\"}")
                                    .arg(i % 40)
                                    .arg(i % 12));
            digest.addBindValue(i);
            digest.addBindValue(QCryptographicHash::hash(data, QCryptographicHash::Sha256));
            // A failed insert ends the loop and skips the commit, so the rows so far are rolled
            // back when the connection closes.
            ok = insert.exec() && digest.exec();
        }
        ok = ok && db.commit();
    }
    QSqlDatabase::removeDatabase(QStringLiteral("fill"));
    return ok;
}

// The same on the server, made there in two statements.
bool fillServer(const BrivaneTest::PostgresServer &server, const QString &database)
{
    QString error;
    // The order matters: the digests are computed from the rows just inserted, with the ids the
    // server gave them. VACUUM cannot run inside a transaction block, so it is a call of its own;
    // ANALYZE gives the planner statistics for the freshly loaded tables.
    const bool ok =
        server.execute(database,
                       QStringLiteral("INSERT INTO records (recordData, recordHdr, recordStartTick, receiveTick, sent, "
                                      "auxInfoJson) SELECT decode(repeat(lpad(to_hex(g % 256), 2, '0'), 2000), 'hex') "
                                      "|| convert_to(g::text, 'UTF8'), 'HDR'::bytea, 1600000000000 + g * 60000, "
                                      "1600000000000 + g * 60000, 0, '{\"deviceId\":\"QVX' || (g % 40) || "
                                      "'\",\"duration\":1200,\"label\":\"Палата ' || (g % 12) || '\"}' "
                                      "FROM generate_series(1::bigint, %1) g")
                           .arg(kRecords),
                       nullptr, &error)
        && server.execute(database,
                          QStringLiteral("INSERT INTO record_digests (id, digest, recordKey) SELECT id, "
                                         "sha256(recordData), sha256(int8send(id)) FROM records"),
                          nullptr, &error)
        && server.execute(database, QStringLiteral("VACUUM ANALYZE"), nullptr, &error);
    if (!ok)
        std::fprintf(stderr, "bench_sharedstore: %s\n", qPrintable(error));
    return ok;
}

// The window's storing step: found, or stored and read back.
double storeStepMs(RecordDb &store, const QByteArray &data, const QByteArray &hdr)
{
    QElapsedTimer timer;
    timer.start();
    qint64 id = store.findRecord(data, hdr, QStringLiteral("QVX-BENCH"));
    // main passes a new record in each run, so the look-up is expected to miss and the timing to
    // cover all three parts. A hit would leave only the look-up in the figure.
    if (id <= 0) {
        id = store.saveRecord(data, hdr, kStepSeconds, 1700000000000, QStringLiteral("Палата 1"),
                              QStringLiteral("QVX-BENCH"));
        if (id <= 0 || store.getRecordData(id).recordData != data)
            std::fprintf(stderr, "bench_sharedstore: the store step failed\n");
    }
    return timer.nsecsElapsed() / 1e6;
}

// The clock starts before the window is constructed, so building it and loading what it shows
// first count too. It stops in the first event loop pass after the first paint event.
double firstPaintMs(RecordDb &store)
{
    QElapsedTimer timer;
    timer.start();
    double painted = 0;
    {
        MainWindow window(nullptr, &store, nullptr, MainWindow::FirstPage::AfterFirstPaint);
        QEventLoop loop;
        bool seen = false;
        struct Probe : QObject
        {
            std::function<void()> onPaint;
            bool eventFilter(QObject *watched, QEvent *event) override
            {
                if (event->type() == QEvent::Paint && onPaint) {
                    // Cleared before the call so that later paint events do nothing; a moved-from
                    // std::function is not guaranteed to be empty.
                    auto call = std::move(onPaint);
                    onPaint = nullptr;
                    call();
                }
                // Passes the event on, so the window still paints itself.
                return QObject::eventFilter(watched, event);
            }
        } probe;
        probe.onPaint = [&] {
            // The filter sees the paint event before the window handles it. The zero timer fires
            // only once control is back in the event loop, when that painting is done.
            QTimer::singleShot(0, &loop, [&] {
                painted = timer.nsecsElapsed() / 1e6;
                seen = true;
                loop.quit();
            });
        };
        window.installEventFilter(&probe);
        window.show();
        // show() may already have delivered the paint and run the timer. A quit() before exec()
        // has no effect, so entering the loop then would wait forever.
        if (!seen)
            loop.exec();
        window.removeEventFilter(&probe);
    }
    // What the window left (its page, a reload) runs before the next run.
    QCoreApplication::processEvents();
    return painted;
}

} // namespace

int main(int argc, char **argv)
{
    BrivaneTest::IsolatedEnvironment isolated;
    QApplication app(argc, argv);
    QCoreApplication::setOrganizationName(QStringLiteral("Kavrelo"));
    QCoreApplication::setApplicationName(QStringLiteral("Brivane"));
    // At least 3 runs; text that is not a number reads as 0 and also gives 3.
    const int runs = argc > 1 ? std::max(3, atoi(argv[1])) : 15;

    BrivaneTest::PostgresServer server;
    QString error;
    if (!server.start(&error)) {
        std::fprintf(stderr, "bench_sharedstore: %s\n", qPrintable(error));
        return 1;
    }
    const QString url = server.createDatabase(QStringLiteral("bench"), &error);
    // Declared after the server, so both stores are destroyed before it.
    RecordDb file, shared;
    if (url.isEmpty() || !file.open(false) || !shared.openShared(StoreLocation::fromUrl(url))) {
        std::fprintf(stderr, "bench_sharedstore: the stores cannot be opened %s\n", qPrintable(error));
        return 1;
    }
    std::printf("filling both stores with %d records...\n", kRecords);
    // Shows the message before the long fill even when the output is redirected and buffered.
    std::fflush(stdout);
    // Both fills only insert, so the stores must have been opened first for the tables to exist.
    if (!fillFile(file.databasePath()) || !fillServer(server, QStringLiteral("bench")))
        return 1;

    std::vector<double> stepFile, stepShared, paintFile, paintShared;
    for (int i = 0; i < runs; ++i) {
        // Each run its own record, the same for both stores.
        const QByteArray data = BrivaneTest::syntheticRecordData(kStepSeconds, 2, 100 + i);
        const QByteArray hdr(5120, char(i));
        // Even runs start with the file, odd ones with the server, so drift in the machine's speed
        // and warm caches favour neither. For i = 1, k = 0 gives onFile = false and k = 1 gives
        // true.
        const bool fileFirst = i % 2 == 0;
        for (int k = 0; k < 2; ++k) {
            const bool onFile = (k == 0) == fileFirst;
            (onFile ? stepFile : stepShared).push_back(storeStepMs(onFile ? file : shared, data, hdr));
        }
        for (int k = 0; k < 2; ++k) {
            const bool onFile = (k == 0) == fileFirst;
            (onFile ? paintFile : paintShared).push_back(firstPaintMs(onFile ? file : shared));
        }
    }
    const struct
    {
        const char *what;
        double file;
        double shared;
    } rows[] = {
        {"store step of a download (20 min, 2 fetuses)", median(stepFile), median(stepShared)},
        {"window's first paint", median(paintFile), median(paintShared)},
    };
    std::printf("\n%d records in each store, medians of %d alternating runs; goal: PostgreSQL <= 1.5 x file\n\n",
                kRecords, runs);
    std::printf("%-46s %12s %16s %8s %6s\n", "", "SQLite ms", "PostgreSQL ms", "ratio", "goal");
    // The goal is checked on the unrounded medians: 10 ms against 15 ms is met, while 15.04 ms
    // prints 1.50x and is missed. The exit code is 0 either way.
    for (const auto &row : rows)
        std::printf("%-46s %12.2f %16.2f %7.2fx %6s\n", row.what, row.file, row.shared, row.shared / row.file,
                    row.shared <= 1.5 * row.file ? "met" : "MISSED");
    return 0;
}
