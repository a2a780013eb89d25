// Discovery under load: 50 simulated monitors, each reporting its RSSI 10
// times a second while discovery runs (500 reports a second). Measures the
// Bluetooth worker thread's CPU share, whether reports are handled as fast as
// they come (no growing backlog: the delay from an RSSI change to the scan
// list stays flat), and the main window's time per 300 ms tick with the
// layout and repaint the tick causes. Log lines go where the program sends
// them (standard error and the diagnostics log file), so their cost counts;
// run it with standard error sent to a file, as a desktop session does.

#include "ble.h"
#include "brivanebletio.h"
#include "cpuclock.h"
#include "diagnosticslog.h"
#include "mainwindow.h"
#include "recorddb.h"
#include "simulator.h"
#include "startup.h"
#include "testenv.h"

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QMetaObject>
#include <QMutex>
#include <QSettings>
#include <QTest>

#include <algorithm>
#include <atomic>
#include <cstdio>

namespace {

constexpr int Monitors = 50;
constexpr int ReportIntervalMs = 100;
constexpr int MeasureSeconds = 20;

std::atomic<qint64> handledReports{0};
QtMessageHandler programHandler = nullptr;

// Counts the manager's per-report line and passes every line on to the
// program's own handlers.
void countingHandler(QtMsgType type, const QMessageLogContext &context, const QString &text)
{
    if (text.startsWith(QLatin1String("\"QVX-740")))
        ++handledReports;
    programHandler(type, context, text);
}

QString monitorAddress(int i)
{
    return QStringLiteral("00:1A:2B:3C:6E:%1").arg(i, 2, 16, QLatin1Char('0')).toUpper();
}

// CPU time in ns of the process's threads with the given name.
qint64 threadCpuNs(const QByteArray &name)
{
    qint64 total = 0;
    const QStringList tasks = QDir("/proc/self/task").entryList(QDir::Dirs | QDir::NoDotAndDotDot);
    for (const QString &tid : tasks) {
        QFile comm("/proc/self/task/" + tid + "/comm");
        if (!comm.open(QIODevice::ReadOnly) || comm.readAll().trimmed() != name)
            continue;
        QFile sched("/proc/self/task/" + tid + "/schedstat");
        if (sched.open(QIODevice::ReadOnly))
            total += sched.readAll().split(' ').value(0).toLongLong();
    }
    return total;
}

// Delay from an RSSI change in BlueZ to the scan list showing it.
qint64 listDelayMs(BrivaneTest::Simulator &simulator, Ble &ble, int rssi)
{
    const quint64 probe = BrivaneBleTio::addressFromText(monitorAddress(0));
    QElapsedTimer elapsed;
    elapsed.start();
    simulator.setRssi(monitorAddress(0), rssi);
    while (elapsed.elapsed() < 20000) {
        for (const Ble::ScanListItem &item : ble.scanList(false)) {
            if (item.address == probe && item.rssi == rssi)
                return elapsed.elapsed();
        }
        QTest::qWait(1);
    }
    return -1;
}

struct Stats
{
    double meanUs = 0;
    double maxUs = 0;
};

template <typename F>
Stats timeCalls(int count, F call)
{
    Stats stats;
    double sum = 0;
    for (int i = 0; i < count; ++i) {
        QElapsedTimer t;
        t.start();
        call();
        const double us = t.nsecsElapsed() / 1000.0;
        sum += us;
        stats.maxUs = std::max(stats.maxUs, us);
        QTest::qWait(30);   // let reports come in between, as between real ticks
    }
    stats.meanUs = sum / count;
    return stats;
}

} // namespace

int main(int argc, char **argv)
{
    BrivaneTest::IsolatedEnvironment isolatedEnvironment;
    prepareProcess();
    QApplication app(argc, argv);
    setApplicationIdentity();
    DiagnosticsLog::start();
    programHandler = qInstallMessageHandler(countingHandler);

    BrivaneTest::Simulator simulator;
    if (!simulator.start({"--advert-interval", QString::number(ReportIntervalMs)})) {
        std::fprintf(stderr, "simulator did not start: %s\n", qPrintable(simulator.errorString()));
        return 1;
    }
    {
        QSettings settings("Kavrelo", "Brivane");
        settings.beginWriteArray("knownDevices");
        for (int i = 0; i < Monitors; ++i) {
            settings.setArrayIndex(i);
            settings.setValue("addr", BrivaneBleTio::addressFromText(monitorAddress(i)));
            settings.setValue("id", QStringLiteral("AAAA-BBBB-CCCC-DDDD-%1").arg(i, 4, 10, QLatin1Char('0')));
            settings.setValue("deviceLabel", QStringLiteral("Bed %1").arg(i));
        }
        settings.endArray();
    }
    for (int i = 0; i < Monitors; ++i)
        simulator.addDevice(BrivaneTest::Simulator::monitorProps(monitorAddress(i), QStringLiteral("QVX-740 %1").arg(i),
                                                                 -50 - i % 30));

    RecordDb db;
    db.open(false);
    Ble ble;
    if (ble.init(QString()) != 0) {
        std::fprintf(stderr, "Ble::init failed\n");
        return 1;
    }
    ble.startWorker();
    ble.requestScan();
    MainWindow window(&ble, &db);
    window.show();

    QElapsedTimer warmUp;
    warmUp.start();
    while (ble.scanList(false).size() < Monitors && warmUp.elapsed() < 60000)
        QTest::qWait(50);
    if (ble.scanList(false).size() < Monitors) {
        std::fprintf(stderr, "only %d of %d monitors listed\n", int(ble.scanList(false).size()), Monitors);
        return 1;
    }

    // Load phase: the worker's share, handled reports, and the list delay
    // sampled once a second.
    const qint64 workerStart = threadCpuNs("QThread");
    const qint64 dbusStart = threadCpuNs("QDBusConnection");
    const double processStart = cpuSeconds(CLOCK_PROCESS_CPUTIME_ID);
    const qint64 reportsStart = handledReports;
    QElapsedTimer wall;
    wall.start();
    QVector<qint64> delays;
    int rssi = -40;
    while (wall.elapsed() < MeasureSeconds * 1000) {
        delays << listDelayMs(simulator, ble, rssi);
        rssi = rssi == -40 ? -41 : -40;
        QTest::qWait(1000);
    }
    const double seconds = wall.nsecsElapsed() / 1e9;
    const double workerShare = (threadCpuNs("QThread") - workerStart) / 1e9 / seconds;
    const double dbusShare = (threadCpuNs("QDBusConnection") - dbusStart) / 1e9 / seconds;
    const double processShare = (cpuSeconds(CLOCK_PROCESS_CPUTIME_ID) - processStart) / seconds;
    const double reportRate = (handledReports - reportsStart) / seconds;

    // A change made while discovery restarts (every 12 s) waits for the next
    // report after it, so single samples can be long; a backlog shows as a
    // median that grows from the first half of the run to the second.
    const auto median = [](QVector<qint64> v) {
        std::sort(v.begin(), v.end());
        return v.isEmpty() ? qint64(-1) : v[v.size() / 2];
    };
    const qint64 firstHalf = median(delays.mid(0, delays.size() / 2));
    const qint64 secondHalf = median(delays.mid(delays.size() / 2));
    const qint64 worstDelay = *std::max_element(delays.begin(), delays.end());

    // The UI thread's work per tick, under the same load: the slot, then the
    // layout and repaint it posted, done at once instead of later in the loop.
    const Stats tickAlone = timeCalls(100, [&] { QMetaObject::invokeMethod(&window, "onUiTick", Qt::DirectConnection); });
    const Stats tick = timeCalls(100, [&] {
        QMetaObject::invokeMethod(&window, "onUiTick", Qt::DirectConnection);
        QCoreApplication::sendPostedEvents(nullptr, QEvent::LayoutRequest);
        QCoreApplication::sendPostedEvents(nullptr, QEvent::UpdateRequest);
    });
    const Stats snapshot = timeCalls(100, [&] { ble.scanList(true); });

    std::printf("Discovery with %d monitors, RSSI report every %d ms each (%d reports/s offered), %d s\n\n",
                Monitors, ReportIntervalMs, Monitors * 1000 / ReportIntervalMs, MeasureSeconds);
    std::printf("%-44s %12s %12s %8s\n", "figure", "value", "target", "ratio");
    std::printf("%-44s %11.1f%% %11s%% %8.2f\n", "worker thread CPU (share of one core)", workerShare * 100, "20",
                workerShare / 0.20);
    std::printf("%-44s %11.1f%% %12s %8s\n", "D-Bus library thread CPU", dbusShare * 100, "-", "-");
    std::printf("%-44s %11.1f%% %12s %8s\n", "whole process CPU", processShare * 100, "-", "-");
    std::printf("%-44s %12.0f %12d %8.2f\n", "reports handled per second", reportRate,
                Monitors * 1000 / ReportIntervalMs, reportRate / (Monitors * 1000.0 / ReportIntervalMs));
    std::printf("%-44s %10lld ms %12s %8s\n", "RSSI change to list, median, first half", qlonglong(firstHalf), "-", "-");
    std::printf("%-44s %10lld ms %12s %8.2f\n", "RSSI change to list, median, second half", qlonglong(secondHalf),
                "(flat)", firstHalf > 0 ? double(secondHalf) / firstHalf : 0.0);
    std::printf("%-44s %10lld ms %12s %8s\n", "RSSI change to list, worst", qlonglong(worstDelay), "-", "-");
    std::printf("%-44s %10.0f us %9.0f us %8.3f\n", "tick with layout and repaint, mean", tick.meanUs, 6000.0,
                tick.meanUs / 6000.0);
    std::printf("%-44s %10.0f us %9.0f us %8.3f\n", "tick with layout and repaint, worst", tick.maxUs, 6000.0,
                tick.maxUs / 6000.0);
    std::printf("%-44s %10.0f us %12s %8s\n", "(reference: onUiTick alone, mean)", tickAlone.meanUs, "-", "-");
    std::printf("%-44s %10.0f us %12s %8s\n", "scanList(true), mean", snapshot.meanUs, "-", "-");
    std::printf("\n(tick target: 2 %% of the 300 ms period = 6000 us)\n");
    ble.stopWorker();
    return 0;
}
