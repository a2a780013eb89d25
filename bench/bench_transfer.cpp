// Downloads the largest record (390 blocks of 1024 bytes) through the real
// TIO link and XModem receiver from the simulated monitor, with notifications
// paced like a Bluetooth LE link, and compares the whole xModem call with the
// floor of the same call: the connection events the simulator's pacing charges
// for every block and the EOT, plus the receiver's fixed quiet waits (250 ms
// before the first 'C', 3 s after EOT). Also measures the unpaced throughput
// and the CPU an idle link uses while waiting for a reply.
//
//   bench_transfer [PAYLOAD PER_INTERVAL INTERVAL_MS]   (default 20 6 7.5)
#include "brivanebletio.h"
#include "cpuclock.h"
#include "pacedfloor.h"
#include "simulator.h"
#include "testenv.h"
#include "xmodem.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QTextStream>

#include <cstdio>
#include <random>

namespace {
constexpr int kBlocks = 390;
const QString kAdapter = QStringLiteral("/org/bluez/hci0");

QByteArray recordBytes(int size)
{
    std::mt19937 rng(390);
    QByteArray data(size, 0);
    for (int i = 0; i < size; ++i)
        data[i] = char(rng() & 0xFF);
    return data;
}

struct Run
{
    bool ok = false;
    double transferSeconds = 0;   // from the end of the initial quiet wait to the last block stored
    double totalSeconds = 0;      // the whole xModem call, fixed quiet waits included
    double workerCpuSeconds = 0;  // this (the worker) thread during the transfer
};

Run transfer(BrivaneTest::Simulator &sim, const QString &address, const QByteArray &record)
{
    Run run;
    BrivaneBleTio link;
    if (!link.connectToDevice(BrivaneBleTio::addressFromText(address), kAdapter)) {
        fprintf(stderr, "connect failed\n");
        return run;
    }
    if (link.sendCommand(QStringLiteral("READD")) != LinkStatus::Ok)
        return run;
    QByteArray buffer(400000, 0);
    QElapsedTimer clock;
    double lastBlockAt = 0;
    double cpuAtLastBlock = 0;
    clock.start();
    const double cpu0 = cpuSeconds(CLOCK_THREAD_CPUTIME_ID);
    const XModemResult r = xModem(link, buffer, {}, [&](const unsigned char *, int) {
        lastBlockAt = clock.nsecsElapsed() / 1e9;
        cpuAtLastBlock = cpuSeconds(CLOCK_THREAD_CPUTIME_ID);
    });
    run.totalSeconds = clock.nsecsElapsed() / 1e9;
    // The receiver first waits 0.25 s for quiet before asking for the first block.
    run.transferSeconds = lastBlockAt - 0.25;
    run.workerCpuSeconds = cpuAtLastBlock - cpu0;
    run.ok = r.status == XModemResult::Complete && r.received == record.size()
             && buffer.left(r.received) == record;
    if (!run.ok)
        fprintf(stderr, "transfer failed: status %d, %d bytes\n", r.status, r.received);
    Q_UNUSED(sim)
    return run;
}

double idleWaitCpuShare(const QString &address)
{
    BrivaneBleTio link;
    if (!link.connectToDevice(BrivaneBleTio::addressFromText(address), kAdapter))
        return -1;
    char c;
    QElapsedTimer clock;
    clock.start();
    const double cpu0 = cpuSeconds(CLOCK_THREAD_CPUTIME_ID);
    link.readBytes(&c, 0, 1, 5000);   // nothing comes: a full 5 s wait
    return (cpuSeconds(CLOCK_THREAD_CPUTIME_ID) - cpu0) / (clock.nsecsElapsed() / 1e9);
}
} // namespace

int main(int argc, char **argv)
{
    BrivaneTest::IsolatedEnvironment isolated;
    QCoreApplication app(argc, argv);
    const QStringList args = app.arguments();
    PacedLink pacing;
    if (args.size() > 3)
        pacing = {args[1].toInt(), args[2].toInt(), args[3].toDouble()};

    BrivaneTest::Simulator sim;
    if (!sim.start()) {
        fprintf(stderr, "simulator: %s\n", qPrintable(sim.errorString()));
        return 1;
    }
    const QByteArray record = recordBytes(kBlocks * 1024);
    const QStringList addresses{"00:1A:2B:3C:6E:01", "00:1A:2B:3C:6E:02", "00:1A:2B:3C:6E:03"};
    for (const QString &a : addresses) {
        QVariantMap props = BrivaneTest::Simulator::monitorProps(a, "QVX-740 bench");
        props.insert("recordData", record);
        sim.addDevice(props);
    }

    // Paced, as a real link.
    sim.setPacing(pacing.payload, pacing.perInterval, pacing.intervalMs);
    const Run paced = transfer(sim, addresses[0], record);
    const double callFloor = pacing.xModemCallSeconds(kBlocks);
    const double blocksFloor = pacing.blocksSeconds(kBlocks);

    // Unpaced: what the bus and the simulator allow.
    sim.setPacing(pacing.payload, 0, 0);
    const Run unpaced = transfer(sim, addresses[1], record);

    const double idleShare = idleWaitCpuShare(addresses[2]);

    printf("Record download through the link and XModem: %d blocks of 1024 bytes\n", kBlocks);
    printf("pacing: %d-byte notifications, %d per %.2f ms: %d connection events a block\n\n", pacing.payload,
           pacing.perInterval, pacing.intervalMs, pacing.eventsPerBlock());
    printf("%-38s %11s %8s\n", "measure", "value", "ratio");
    printf("%-38s %10.3fs %8.2f\n", "floor: the same call, paced events+waits", callFloor, 1.0);
    printf("%-38s %10.3fs %8.3f (target <= 1.05)%s\n", "paced xModem call", paced.totalSeconds,
           paced.totalSeconds / callFloor, paced.ok ? "" : " FAILED");
    printf("%-38s %11s\n", "reference rows:", "");
    printf("%-38s %10.3fs %8.2f\n", "  paced events of the blocks alone", blocksFloor, 1.0);
    printf("%-38s %10.3fs %8.3f\n", "  'C' to the last block stored", paced.transferSeconds,
           paced.transferSeconds / blocksFloor);
    printf("%-38s %10.1f%% (target < 10%%)\n", "worker CPU during paced transfer",
           100.0 * paced.workerCpuSeconds / paced.transferSeconds);
    printf("%-38s %10.3fs %s\n", "unpaced transfer", unpaced.transferSeconds, unpaced.ok ? "" : "FAILED");
    printf("%-38s %8.1f KiB/s\n", "unpaced throughput", kBlocks * 1024 / 1024.0 / unpaced.transferSeconds);
    printf("%-38s %10.1f%%\n", "worker CPU during unpaced transfer",
           100.0 * unpaced.workerCpuSeconds / unpaced.transferSeconds);
    printf("%-38s %10.2f%%\n", "CPU of an idle 5 s reply wait", 100.0 * idleShare);
    return paced.ok && unpaced.ok ? 0 : 1;
}
