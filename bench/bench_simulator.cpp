// Start-up and stop of the monitor simulator as a test sees them, against the
// floor of starting Debian's python alone with the simulator's imports.

#include "simulator.h"
#include "testenv.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QProcess>
#include <QTextStream>

#include <algorithm>
#include <vector>

namespace {

double median(std::vector<double> v)
{
    std::sort(v.begin(), v.end());
    // With an even count this takes the upper of the two middle values: for ten runs, v[5], the
    // sixth smallest. The empty check keeps the index in range.
    return v.empty() ? 0.0 : v[v.size() / 2];
}

double pythonFloorMs()
{
    QElapsedTimer t;
    t.start();
    QProcess python;
    python.start(QStringLiteral("/usr/bin/python3"),
                 {QStringLiteral("-c"), QStringLiteral("import dbus, dbus.mainloop.glib, dbusmock; from gi.repository import GLib")});
    // The wait ends when the interpreter exits, so the floor covers process creation, imports and
    // shutdown.
    python.waitForFinished(30000);
    return t.nsecsElapsed() / 1e6;
}

} // namespace

int main(int argc, char **argv)
{
    BrivaneTest::IsolatedEnvironment isolatedEnvironment;
    QCoreApplication app(argc, argv);
    const int runs = 10;
    std::vector<double> starts, stops, floors;
    for (int i = 0; i < runs; ++i) {
        // The floor is taken anew in each round, next to the start it is compared with, so a
        // change in machine load affects both medians.
        floors.push_back(pythonFloorMs());
        BrivaneTest::Simulator sim;
        QElapsedTimer t;
        t.start();
        if (!sim.start()) {
            QTextStream(stderr) << "simulator did not start: " << sim.errorString() << Qt::endl;
            return 1;
        }
        starts.push_back(t.nsecsElapsed() / 1e6);
        // Restarting here keeps the start time out of the stop figure.
        t.restart();
        sim.stop();
        stops.push_back(t.nsecsElapsed() / 1e6);
    }
    const double floor = median(floors), start = median(starts);
    QTextStream out(stdout);
    out << "| figure (median of " << runs << ") | ms | ratio to floor |\n|---|---|---|\n";
    out << "| floor: python with the simulator's imports | " << QString::number(floor, 'f', 0) << " | 1.0 |\n";
    // The ratio uses the unrounded medians: 450 ms over a floor of 300 ms prints 1.5.
    out << "| Simulator::start() until the bus is usable | " << QString::number(start, 'f', 0) << " | "
        << QString::number(start / floor, 'f', 1) << " |\n";
    out << "| Simulator::stop() | " << QString::number(median(stops), 'f', 0) << " | |\n";
    // A failed start has already returned, so starts holds ten values and max_element has one to
    // point at.
    out << "| slowest start | " << QString::number(*std::max_element(starts.begin(), starts.end()), 'f', 0)
        << " | |\n";
    return 0;
}
