// Whole downloads from the simulated monitor over a link paced like
// Bluetooth LE, through the manager and the main window's storing handler,
// with 1000 large records already in the store: the largest record the old
// 400000-byte receive buffer held (390 blocks), the 78-minute two-fetus
// record one block past it, and a 4-hour record. Prints, for each, the total
// against the floor the pacing allows for the same bytes and the target
// (1.1 x floor + the 3 s pause before the erase + the two 3 s quiet waits
// after the transfers + 2 s); for the 78-minute record the time of every step
// outside the two transfers, the storing handler's own time (duplicate
// look-up, insert, read-back), and the CPU the process used while the
// transfers ran.
//
//   bench_download [PAYLOAD PER_INTERVAL INTERVAL_MS]   (default 20 6 7.5)
#include "ble.h"
#include "brivanebletio.h"
#include "cpuclock.h"
#include "downloadfixtures.h"
#include "mainwindow.h"
#include "pacedfloor.h"
#include "recorddb.h"
#include "simulator.h"
#include "testenv.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QtTest>

#include <cstdio>

namespace {
constexpr int kStoredRecords = 1000;
constexpr int kStoredSeconds = 1200;   // 20 minutes, about 100 kB each

struct Step
{
    QString op;
    double startS = 0;
    double cpuS = 0;
};

// One record to download: its length in seconds at 16 samples a second in
// 32-byte blocks of six, two fetuses, plus the 256-byte header.
struct Case
{
    Case(const char *name, int seconds, const QString &address) : name(name), seconds(seconds), address(address) {}
    const char *name;
    int seconds;
    QString address;
    QByteArray recordData;
    QByteArray recordHdr;
    // Measured.
    QVector<Step> steps;
    double totalS = 0;
    double cpuS = 0;
    double storeMs = 0;
    bool ok = false;
};
} // namespace

int main(int argc, char **argv)
{
    BrivaneTest::IsolatedEnvironment isolated;
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    const QStringList args = app.arguments();
    const int payload = args.size() > 1 ? args[1].toInt() : 20;
    const int perInterval = args.size() > 2 ? args[2].toInt() : 6;
    const double intervalMs = args.size() > 3 ? args[3].toDouble() : 7.5;

    BrivaneTest::Simulator sim;
    if (!sim.start()) {
        fprintf(stderr, "simulator: %s\n", qPrintable(sim.errorString()));
        return 1;
    }
    RecordDb db;
    if (!db.open(false))
        return 1;
    printf("filling the store with %d records of %d s...\n", kStoredRecords, kStoredSeconds);
    fflush(stdout);
    for (int i = 0; i < kStoredRecords; ++i) {
        if (db.saveRecord(BrivaneTest::syntheticRecordData(kStoredSeconds, 2, i + 1), BrivaneTest::downloadRecordHdr(i),
                          kStoredSeconds, 0, QStringLiteral("Bed"), QStringLiteral("QVX7-0000-0000-0000-0001"))
            <= 0)
            return 1;
    }

    Ble ble;
    if (ble.init(QString()) != 0)
        return 1;
    // The storing handler's own time: a receiver connected before the
    // window's and one after it bracket it (direct connections run in order).
    QElapsedTimer storeClock;
    double storeMs = 0;
    int storedId = 0;
    QObject::connect(&ble, &Ble::recordDownloaded, &ble, [&] { storeClock.start(); }, Qt::DirectConnection);
    MainWindow window(&ble, &db);
    QObject::connect(&ble, &Ble::recordDownloaded, &ble,
                     [&](QByteArray, QByteArray, int, qlonglong, QString, QString, int *outDbId) {
                         storeMs = storeClock.nsecsElapsed() / 1e6;
                         storedId = *outDbId;
                     },
                     Qt::DirectConnection);
    bool finished = false;
    Ble::DownloadResultParam result;
    QObject::connect(&ble, &Ble::downloadFinished, &app, [&](Ble::DownloadResultParam r) {
        result = r;
        finished = true;
    });
    ble.startWorker();
    ble.requestScan();

    QVector<Case> cases{{"390 blocks (the old buffer's largest)", 4677, QStringLiteral("00:1A:2B:3C:9B:01")},
                        {"78 min, two fetuses (391 blocks)", 4680, QStringLiteral("00:1A:2B:3C:9B:02")},
                        {"4 hours, two fetuses", 14400, QStringLiteral("00:1A:2B:3C:9B:03")}};
    for (int i = 0; i < cases.size(); ++i) {
        Case &c = cases[i];
        c.recordData = BrivaneTest::syntheticRecordData(c.seconds, 2, 77 + i);
        c.recordHdr = BrivaneTest::downloadRecordHdr(77 + i);
        QVariantMap props = BrivaneTest::downloadMonitorProps(
            c.address, QStringLiteral("QVX75102E4A10044091%1").arg(i), "Bed 1", c.recordData, c.recordHdr);
        if (!sim.addDevice(props))
            return 1;
    }
    // Identified first, so no download waits for discovery's own read.
    const auto identified = [&] {
        int known = 0;
        for (const Ble::ScanListItem &item : ble.scanList(false))
            known += item.identityKnown && item.deviceSerialId.startsWith(QLatin1String("QVX7-5102")) ? 1 : 0;
        return known == cases.size();
    };
    if (!QTest::qWaitFor(identified, 120000) || !QTest::qWaitFor([&] { return ble.currentMode() == Ble::Scan; }))
        return 1;
    // The link keeps 12 s between a disconnect and the next connect to the
    // same monitor; the downloads start after that pause, as a user's does
    // some seconds after the monitor was listed, so connect is measured alone.
    QTest::qWait(12500);
    sim.setPacing(payload, perInterval, intervalMs);

    for (Case &c : cases) {
        Ble::ScanListItem target;
        target.address = BrivaneBleTio::addressFromText(c.address);
        finished = false;
        QElapsedTimer total;
        total.start();
        const double cpu0 = cpuSeconds(CLOCK_PROCESS_CPUTIME_ID);
        ble.requestDownload(target);
        while (!finished && total.elapsed() < 600000) {
            const QString op = ble.downloadOpName();
            if (c.steps.isEmpty() || c.steps.constLast().op != op)
                c.steps.append({op, total.nsecsElapsed() / 1e9, cpuSeconds(CLOCK_PROCESS_CPUTIME_ID) - cpu0});
            QTest::qWait(5);
        }
        c.totalS = total.nsecsElapsed() / 1e9;
        c.cpuS = cpuSeconds(CLOCK_PROCESS_CPUTIME_ID) - cpu0;
        c.steps.append({QStringLiteral("(finished)"), c.totalS, c.cpuS});
        c.storeMs = storeMs;
        ble.requestScan();
        if (!finished || result.code != 0) {
            fprintf(stderr, "%s: download failed: code %d\n", c.name, result.code);
            return 1;
        }
        const RecordBlobs stored = db.getRecordData(storedId);
        c.ok = stored.recordData == c.recordData && stored.recordHdr == c.recordHdr;
        if (!QTest::qWaitFor([&] { return ble.currentMode() == Ble::Scan; }, 60000))
            return 1;
    }

    const PacedLink link{payload, perInterval, intervalMs};
    const auto blocksOf = [](int bytes) { return (bytes + 1023) / 1024; };
    const auto floorOf = [&](const Case &c) {
        return link.blocksSeconds(blocksOf(c.recordData.size()) + blocksOf(c.recordHdr.size()));
    };
    // The pause before the erase and the receiver's quiet wait after each transfer stay.
    const auto targetOf = [&](const Case &c) { return 1.1 * floorOf(c) + 3.0 + 2 * 3.0 + 2.0; };

    printf("\npacing: %d-byte notifications, %d per %.2f ms; analysis header %d bytes\n", payload, perInterval,
           intervalMs, int(cases.constFirst().recordHdr.size()));
    printf("store: %d records of %d s before the downloads\n\n", kStoredRecords, kStoredSeconds);
    printf("%-40s %9s %8s %8s %8s %8s %7s %6s\n", "record", "bytes", "floor s", "whole s", "target s",
           "whole/fl", "tgt/fl", "equal");
    bool allOk = true;
    bool allMet = true;
    for (const Case &c : cases) {
        const double floorS = floorOf(c);
        printf("%-40s %9d %8.2f %8.2f %8.2f %8.3f %7.3f %6s\n", c.name, int(c.recordData.size()), floorS,
               c.totalS, targetOf(c), c.totalS / floorS, targetOf(c) / floorS, c.ok ? "yes" : "NO");
        allOk = allOk && c.ok;
        allMet = allMet && c.totalS <= targetOf(c);
    }
    printf("%-40s %s\n\n", "target (whole <= target) met by all", allMet ? "yes" : "NO");

    const Case &headline = cases[1];
    const auto stepTime = [&](const QString &op) {
        for (int i = 0; i + 1 < headline.steps.size(); ++i)
            if (headline.steps[i].op == op)
                return headline.steps[i + 1].startS - headline.steps[i].startS;
        return 0.0;
    };
    const auto stepCpu = [&](const QString &op) {
        for (int i = 0; i + 1 < headline.steps.size(); ++i)
            if (headline.steps[i].op == op)
                return headline.steps[i + 1].cpuS - headline.steps[i].cpuS;
        return 0.0;
    };
    const double transfersS = stepTime("downloadOpRecordRead") + stepTime("downloadOpRecordHdrRead");
    const double transfersCpu = stepCpu("downloadOpRecordRead") + stepCpu("downloadOpRecordHdrRead");
    const double floorS = floorOf(headline);
    printf("%s, step (time until the next step)   %10s %8s\n", headline.name, "seconds", "ratio");
    printf("%-44s %10.3f %8.2f\n", "floor: paced intervals of both transfers", floorS, 1.0);
    printf("%-44s %10.3f %8.2f\n", "whole download", headline.totalS, headline.totalS / floorS);
    printf("%-44s %10.3f %8.2f\n", "both transfers (with their quiet waits)", transfersS, transfersS / floorS);
    const char *const named[][2] = {
        {"downloadOpModeInit", "request to worker"},
        {"downloadOpConnect", "connect (link, GATT, credits)"},
        {"downloadOpProtocolInit", "probe and version"},
        {"downloadOpIdRead", "identity"},
        {"downloadOpDataRequest", "record present (READYD)"},
        {"downloadOpTimeRead", "clock counters"},
        {"downloadOpRecordRead", "record transfer (CONNECT, READD)"},
        {"downloadOpRecordHdrRead", "analysis header transfer"},
        {"downloadOpDbSave", "store and the 3 s pause"},
        {"downloadOpDataErase", "erase (ERASED, CLEAR)"},
        {"downloadOpDisconnect", "DISCON, link closed, result"},
    };
    for (const auto &entry : named)
        printf("  %-42s %10.3f\n", entry[1], stepTime(QLatin1String(entry[0])));
    printf("  %-42s %10.3f   (duplicate look-up, insert, read-back)\n", "storing handler alone",
           headline.storeMs / 1000.0);
    printf("\n%-44s %9.1f%%\n", "process CPU during the transfers", 100.0 * transfersCpu / qMax(transfersS, 1e-9));
    printf("%-44s %9.1f%%\n", "process CPU over the whole download", 100.0 * headline.cpuS / headline.totalS);
    for (const Case &c : cases)
        printf("storing handler with 1000 records, %-20.20s %6.1f ms (target <= 50)\n", c.name, c.storeMs);

    // A cancel in the middle of the record transfer: from the request to the
    // manager's result.
    const Case &first = cases.constFirst();
    sim.setRecord(first.address, first.recordData, first.recordHdr);
    Ble::ScanListItem target;
    target.address = BrivaneBleTio::addressFromText(first.address);
    finished = false;
    ble.requestDownload(target);
    const bool transferring = QTest::qWaitFor([&] { return ble.downloadProgress() > 10 || finished; }, 120000);
    QElapsedTimer cancel;
    cancel.start();
    ble.requestScan();
    const bool cancelled = QTest::qWaitFor([&] { return finished; }, 60000);
    if (transferring && cancelled)
        printf("%-44s %9.1f ms (code %d)\n", "cancel during the record transfer", cancel.nsecsElapsed() / 1e6,
               result.code);
    else
        printf("%-44s %s\n", "cancel during the record transfer", "FAILED: no transfer or no result in time");
    ble.stopWorker();
    return allOk && transferring && cancelled ? 0 : 1;
}
