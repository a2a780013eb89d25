// A whole download of the largest record a monitor can hold (two fetuses,
// 390 blocks of 1024 bytes with its header) from the simulated monitor over a
// link paced like Bluetooth LE, through the manager and the main window's
// storing handler, with 1000 large records already in the store. Prints the
// total against the floor the pacing allows for the same bytes, the time of
// every step outside the two transfers, the storing handler's own time
// (duplicate look-up, insert, read-back), and the CPU the process used while
// the transfers ran.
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
// 4677 s at 16 samples a second in 32-byte blocks of six, plus the 256-byte
// header, is 399360 bytes: the 390 blocks the receive buffer holds.
constexpr int kLargestSeconds = 4677;
const QString kAddress = QStringLiteral("00:1A:2B:3C:9B:01");

struct Step
{
    QString op;
    double startS = 0;
    double cpuS = 0;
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

    const QByteArray recordData = BrivaneTest::syntheticRecordData(kLargestSeconds, 2, 77);
    const QByteArray recordHdr = BrivaneTest::downloadRecordHdr(77);
    if (!sim.addDevice(BrivaneTest::downloadMonitorProps(kAddress, "QVX75102E4A100440917", "Bed 1", recordData,
                                                         recordHdr)))
        return 1;
    // Identified first, so the download does not wait for discovery's own read.
    const auto identified = [&] {
        for (const Ble::ScanListItem &item : ble.scanList(false))
            if (item.identityKnown && item.deviceSerialId.startsWith(QLatin1String("QVX7-5102")))
                return true;
        return false;
    };
    if (!QTest::qWaitFor(identified, 60000) || !QTest::qWaitFor([&] { return ble.currentMode() == Ble::Scan; }))
        return 1;
    // The link keeps 12 s between a disconnect and the next connect to the
    // same monitor; the download starts after that pause, as a user's does
    // some seconds after the monitor was listed, so connect is measured alone.
    QTest::qWait(12500);
    sim.setPacing(payload, perInterval, intervalMs);

    Ble::ScanListItem target;
    target.address = BrivaneBleTio::addressFromText(kAddress);
    QVector<Step> steps;
    QElapsedTimer total;
    total.start();
    const double cpu0 = cpuSeconds(CLOCK_PROCESS_CPUTIME_ID);
    ble.requestDownload(target);
    while (!finished && total.elapsed() < 300000) {
        const QString op = ble.downloadOpName();
        if (steps.isEmpty() || steps.constLast().op != op)
            steps.append({op, total.nsecsElapsed() / 1e9, cpuSeconds(CLOCK_PROCESS_CPUTIME_ID) - cpu0});
        QTest::qWait(5);
    }
    const double totalS = total.nsecsElapsed() / 1e9;
    const double cpuTotal = cpuSeconds(CLOCK_PROCESS_CPUTIME_ID) - cpu0;
    steps.append({QStringLiteral("(finished)"), totalS, cpuTotal});
    ble.requestScan();
    if (!finished || result.code != 0) {
        fprintf(stderr, "download failed: code %d\n", result.code);
        return 1;
    }
    const RecordBlobs stored = db.getRecordData(storedId);
    const bool same = stored.recordData == recordData && stored.recordHdr == recordHdr;

    const auto blocksOf = [](int bytes) { return (bytes + 1023) / 1024; };
    const int blocks = blocksOf(recordData.size()) + blocksOf(recordHdr.size());
    const double floorS = PacedLink{payload, perInterval, intervalMs}.blocksSeconds(blocks);
    const double targetS = 1.1 * floorS + 3.0 + 2.0;

    const auto stepTime = [&](const QString &op) {
        for (int i = 0; i + 1 < steps.size(); ++i)
            if (steps[i].op == op)
                return steps[i + 1].startS - steps[i].startS;
        return 0.0;
    };
    const auto stepCpu = [&](const QString &op) {
        for (int i = 0; i + 1 < steps.size(); ++i)
            if (steps[i].op == op)
                return steps[i + 1].cpuS - steps[i].cpuS;
        return 0.0;
    };
    const double transfersS = stepTime("downloadOpRecordRead") + stepTime("downloadOpRecordHdrRead");
    const double transfersCpu = stepCpu("downloadOpRecordRead") + stepCpu("downloadOpRecordHdrRead");

    printf("\npacing: %d-byte notifications, %d per %.2f ms; record %d bytes (%d s, two fetuses), header %d bytes\n",
           payload, perInterval, intervalMs, int(recordData.size()), kLargestSeconds, int(recordHdr.size()));
    printf("store: %d records of %d s before the download; stored bytes equal: %s\n\n", kStoredRecords,
           kStoredSeconds, same ? "yes" : "NO");
    printf("%-44s %10s %8s\n", "step (time until the next step)", "seconds", "ratio");
    printf("%-44s %10.3f %8.2f\n", "floor: paced intervals of both transfers", floorS, 1.0);
    printf("%-44s %10.3f %8.2f\n", "whole download", totalS, totalS / floorS);
    printf("%-44s %10.3f %8.2f\n", "target: 1.1 x floor + 3 s pause + 2 s", targetS, targetS / floorS);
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
    printf("  %-42s %10.3f   (duplicate look-up, insert, read-back)\n", "storing handler alone", storeMs / 1000.0);
    printf("\n%-44s %9.1f%%\n", "process CPU during the transfers", 100.0 * transfersCpu / qMax(transfersS, 1e-9));
    printf("%-44s %9.1f%%\n", "process CPU over the whole download", 100.0 * cpuTotal / totalS);
    printf("%-44s %9.1f ms (target <= 50)\n", "storing handler with 1000 records", storeMs);

    // A cancel in the middle of the record transfer: from the request to the
    // manager's result.
    sim.setRecord(kAddress, recordData, recordHdr);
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
    return same && transferring && cancelled ? 0 : 1;
}
