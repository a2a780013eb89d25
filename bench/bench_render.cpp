// The CTG page of the longest record a monitor delivers with two fetuses and
// a full analysis header (78 minutes, about 225 000 trace segments) beside
// (b) the three bare traces alone drawn into a white image of the page's
// size (an image reused from run to run, so no fresh memory: filled white
// as every page starts, then the traces; the difference to (a) is what the
// grid, texts, marks, table and decoding cost) and (c) matplotlib's Agg
// backend drawing the same three series as antialiased lines into a figure
// of the same pixel size (bench/render_peer.py, Debian's
// python3-matplotlib; its figure's set-up is timed apart and shown beside).
// Medians of repeated runs in warm processes, and (a)/(b) of every round. For
// reference also the traces into the reused image without the white fill:
// writing a 27 MB page once is a cost every page pays, not the grid's.
//
// The series come from the demonstration database beside the executable:
// fetus 1 and TOCO of its longest record, fetus 2 from its second longest,
// the analysis header of its two-fetus record, all cut to 78 minutes.

#include "cpuclock.h"
#include "ctgdrawer.h"
#include "ctgtrace.h"
#include "demorecords.h"
#include "pagegeometry.h"
#include "pagememory.h"
#include "recorddatafile.h"
#include "recorddatawriter.h"

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QPainter>
#include <QProcess>
#include <QSqlDatabase>
#include <QSqlQuery>
#include <QTemporaryDir>
#include <QVariant>

#include <algorithm>
#include <sys/resource.h>
#include <cmath>
#include <cstdio>
#include <functional>
#include <limits>
#include <vector>

namespace {

// The longest record of the demonstration recordings, and what the monitor
// held when the page's speed goal was set.
constexpr int PageMinutes = 78;
constexpr int PageSamples = PageMinutes * PageGeometry::SamplesPerMinute;
constexpr int Repeats = 21;
constexpr int Chunks = 3;   // Repeats is a multiple

struct DecodedDemoRecord
{
    QByteArray data;
    QByteArray hdr;
    DecodedRecord decoded;
};

QVector<DecodedDemoRecord> demoRecords(const QString &path)
{
    QVector<DecodedDemoRecord> records;
    for (const DemoRecord &demo : readDemoRecords(path))
        records.append({demo.data, demo.hdr, decodeRecordData(RecordDataFile(demo.data))});
    return records;
}

template <typename T>
QVector<T> fitted(const QVector<T> &series)
{
    QVector<T> out = series.mid(0, PageSamples);
    out.resize(PageSamples);
    return out;
}

// The 78-minute two-fetus page record, or an empty one if the demonstration
// database lacks what it is made of.
bool composeRecord(const QVector<DecodedDemoRecord> &records, QByteArray &data, QByteArray &hdr)
{
    QVector<const DecodedDemoRecord *> byLength;
    const DecodedDemoRecord *twoFetuses = nullptr;
    for (const DecodedDemoRecord &r : records) {
        byLength.append(&r);
        if (r.decoded.fetusCount == 2 && !r.hdr.isEmpty())
            twoFetuses = &r;
    }
    std::sort(byLength.begin(), byLength.end(), [](const DecodedDemoRecord *a, const DecodedDemoRecord *b) {
        return a->decoded.decodedCount > b->decoded.decodedCount;
    });
    if (byLength.size() < 2 || !twoFetuses)
        return false;
    RecordDataContent content;
    content.numfet = '2';
    content.fhr1 = fitted(byLength[0]->decoded.fhr1);
    content.toco = fitted(byLength[0]->decoded.toco);
    content.fhr1Marks = fitted(byLength[0]->decoded.fhr1Marks);
    content.fhr2 = fitted(byLength[1]->decoded.fhr1);
    content.fhr2Marks = fitted(byLength[1]->decoded.fhr1Marks);
    data = writeRecordData(content);
    hdr = twoFetuses->hdr;
    return true;
}

long minorFaults()
{
    rusage usage;
    getrusage(RUSAGE_THREAD, &usage);
    return usage.ru_minflt;
}

struct Timing
{
    double cpuMs = 0;    // this thread's CPU time, kernel time included
    double wallMs = 0;
};

double median(std::vector<double> values)
{
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

struct Samples
{
    std::vector<double> cpu;
    std::vector<double> wall;

    Timing median() const { return {::median(cpu), ::median(wall)}; }
};

// The machine is shared: CPU time is what the work costs, wall time what
// it took here and now. The cases run in turn, round after round, so a
// change in the machine's speed (and in what the caches hold) meets them
// all alike.
void measureRounds(const std::vector<std::function<void()>> &cases, std::vector<Samples> &samples, int rounds)
{
    samples.resize(cases.size());
    for (int round = 0; round < rounds; ++round) {
        for (size_t k = 0; k < cases.size(); ++k) {
            QElapsedTimer timer;
            const double cpuStart = 1e3 * cpuSeconds(CLOCK_THREAD_CPUTIME_ID);
            timer.start();
            cases[k]();
            samples[k].wall.push_back(timer.nsecsElapsed() / 1e6);
            samples[k].cpu.push_back(1e3 * cpuSeconds(CLOCK_THREAD_CPUTIME_ID) - cpuStart);
        }
    }
}

int segmentCount(const QVector<float> &v)
{
    int n = 0;
    for (int i = 1; i < v.size(); ++i)
        n += v[i - 1] != 0 && v[i] != 0 ? 1 : 0;
    return n;
}

// x, then the three series' y, as page pixel coordinates; NaN where the
// page leaves a gap.
bool writeSeries(const QString &path, const DecodedRecord &d)
{
    const int n = d.fhr1.size();
    std::vector<float> out(size_t(n) * 4);
    const struct { const QVector<float> *v; double top, height, min, max; } charts[] = {
        {&d.fhr1, 1, 8, 50, 210}, {&d.fhr2, 9, 8, 50, 210}, {&d.toco, 17, 4, 0, 100}};
    for (int i = 0; i < n; ++i) {
        out[size_t(i)] = float(cmToPxF(0.5 + double(i) / PageGeometry::SamplesPerMinute) + 0.5);
        for (int k = 0; k < 3; ++k) {
            const auto &c = charts[k];
            const float v = (*c.v)[i];
            out[size_t(n) * size_t(k + 1) + size_t(i)] =
                v == 0 ? std::numeric_limits<float>::quiet_NaN()
                       : float(cmToPxF(valueToY(v, c.top, c.height, c.min, c.max)) + 0.5);
        }
    }
    QFile file(path);
    return file.open(QIODevice::WriteOnly)
           && file.write(reinterpret_cast<const char *>(out.data()), qint64(out.size() * sizeof(float)))
                  == qint64(out.size() * sizeof(float));
}

// Appends the CPU and wall times of `runs` figure draws in one warm
// matplotlib process to peer, and of their figures' set-up to setUp; false
// if the peer could not run.
bool matplotlibRuns(const QString &seriesPath, const QSize &size, int runs, Samples &peer, Samples &setUp)
{
    QProcess python;
    python.start(QStringLiteral("/usr/bin/python3"),
                 {QStringLiteral(BRIVANE_SOURCE_DIR "/bench/render_peer.py"), seriesPath,
                  QString::number(size.width()), QString::number(size.height()), QString::number(runs)});
    if (!python.waitForFinished(600000) || python.exitCode() != 0) {
        std::fprintf(stderr, "render_peer.py failed: %s\n", python.readAllStandardError().constData());
        return false;
    }
    // One "cpu_ms=X wall_ms=Y" line per run.
    for (const QByteArray &line : python.readAllStandardOutput().trimmed().split('\n')) {
        for (const QByteArray &field : line.trimmed().split(' ')) {
            if (field.startsWith("cpu_ms="))
                peer.cpu.push_back(field.mid(7).toDouble());
            else if (field.startsWith("wall_ms="))
                peer.wall.push_back(field.mid(8).toDouble());
            else if (field.startsWith("setup_cpu_ms="))
                setUp.cpu.push_back(field.mid(13).toDouble());
            else if (field.startsWith("setup_wall_ms="))
                setUp.wall.push_back(field.mid(14).toDouble());
        }
    }
    return !peer.cpu.empty() && peer.cpu.size() == peer.wall.size();
}

} // namespace

int main(int argc, char **argv)
{
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    qputenv("QT_LOGGING_RULES", "*.debug=false");
    QApplication app(argc, argv);

    const QString demo = QCoreApplication::applicationDirPath() + QStringLiteral("/demo.db");
    QByteArray data, hdr;
    if (!composeRecord(demoRecords(demo), data, hdr)) {
        std::fprintf(stderr, "bench_render: %s lacks the records to build the page from "
                             "(build the brivane_demo_data target)\n", qPrintable(demo));
        return 1;
    }
    const DecodedRecord decoded = decodeRecordData(RecordDataFile(data));
    const AnalysisHeader header(hdr);

    QImage page;
    long drawFaults = 0;
    const auto drawPage = [&]() {
        const long faultsBefore = minorFaults();
        StoredRecord record;
        record.blobs = {data, hdr};
        record.info.label = QStringLiteral("Bench");
        record.info.recordStartTick = QDateTime::currentMSecsSinceEpoch();
        CtgDrawer drawer(record);
        drawer.draw();
        page = drawer.image;
        drawFaults += minorFaults() - faultsBefore;
    };
    drawPage();
    const QSize size = page.size();

    // The traces' image is made the way the page's is, so both meet the
    // same kind of memory.
    QImage canvas = newPageImage(size.width(), size.height());
    canvas.fill(Qt::white);
    const QVector<TraceColourChange> changes1 = traceColourChanges(header.events(0));
    const QVector<TraceColourChange> changes2 = traceColourChanges(header.events(1));
    const auto drawTraces = [&]() {
        QPainter p(&canvas);
        p.setRenderHint(QPainter::Antialiasing);
        drawTrace(p, decoded.fhr1.constData(), decoded.fhr1.size(), changes1, {1, 8, 50, 210});
        drawTrace(p, decoded.fhr2.constData(), decoded.fhr2.size(), changes2, {9, 8, 50, 210});
        drawTrace(p, decoded.toco.constData(), decoded.toco.size(), {}, {17, 4, 0, 100});
    };
    const std::vector<std::function<void()>> cases = {
        drawPage,
        [&]() {
            canvas.fill(Qt::white);
            drawTraces();
        },
        drawTraces,
        [&]() {
            QImage fresh(size, QImage::Format_RGB32);
            fresh.fill(Qt::white);
        },
    };

    QTemporaryDir tmp;
    const QString seriesPath = tmp.path() + QStringLiteral("/series.f32");
    const bool peerReady = tmp.isValid() && writeSeries(seriesPath, decoded);

    // Our rounds and matplotlib's runs alternate in chunks for the same
    // reason.
    std::vector<Samples> samples, warmUp;
    measureRounds(cases, warmUp, 2);
    drawFaults = 0;
    Samples peer, peerSetUp;
    bool peerFailed = !peerReady;
    for (int chunk = 0; chunk < Chunks; ++chunk) {
        measureRounds(cases, samples, Repeats / Chunks);
        if (!peerFailed)
            peerFailed = !matplotlibRuns(seriesPath, size, Repeats / Chunks, peer, peerSetUp);
    }
    // (a) and (b) ran back to back in every round: the spread of the ratio
    // of single draws, beside the ratio of the medians the target is set on.
    std::vector<double> roundRatios;
    for (size_t r = 0; r < samples[0].cpu.size(); ++r)
        roundRatios.push_back(samples[0].cpu[r] / samples[1].cpu[r]);
    std::sort(roundRatios.begin(), roundRatios.end());
    const Timing draw = samples[0].median();
    const Timing traces = samples[1].median();
    const Timing tracesOnly = samples[2].median();
    const Timing allocate = samples[3].median();
    const Timing peerTiming = peerFailed ? Timing{-1, -1} : peer.median();
    const Timing peerSetUpTiming = peerFailed || peerSetUp.cpu.empty() ? Timing{-1, -1} : peerSetUp.median();
    const double faultsPerDraw = double(drawFaults) / double(samples[0].cpu.size());

    const int segments = segmentCount(decoded.fhr1) + segmentCount(decoded.fhr2) + segmentCount(decoded.toco);
    std::printf("CTG page: %d minutes, two fetuses, analysis header; %d x %d pixels; %d trace segments\n",
                PageMinutes, size.width(), size.height(), segments);
    std::printf("medians of %d runs each after 2 warm-up rounds, the cases in turn and matplotlib's\n"
                "runs between %d chunks of them; CPU time of the drawing thread (process for\n"
                "matplotlib), wall time beside it (the machine may be shared)\n\n", Repeats, Chunks);
    std::printf("%-56s %9s %9s\n", "case", "CPU ms", "wall ms");
    const auto row = [](const char *name, const Timing &t) {
        std::printf("%-56s %9.2f %9.2f\n", name, t.cpuMs, t.wallMs);
    };
    row("(a) CtgDrawer::draw, whole page", draw);
    row("(b) three bare traces into a white page-sized image", traces);
    row("(c) matplotlib Agg, same series and pixel size", peerTiming);
    row("    matplotlib's figure set-up, not in (c)", peerSetUpTiming);
    row("    the bare traces alone, image not filled first", tracesOnly);
    row("    fresh page image, allocated and filled (not in (b))", allocate);
    std::printf("%-56s %9.0f\n", "    minor page faults per draw in (a)", faultsPerDraw);
    std::printf("\n%-56s %9.2f %9.2f\n", "(a) / (b), target at most 1.5 in every run", draw.cpuMs / traces.cpuMs,
                draw.wallMs / traces.wallMs);
    std::printf("%-56s %9.2f\n", "(a) / (b) of single rounds, best (reference)", roundRatios.front());
    std::printf("%-56s %9.2f\n", "(a) / (b) of single rounds, worst (reference)", roundRatios.back());
    std::printf("%-56s %9.2f %9.2f\n", "(a) / the traces alone", draw.cpuMs / tracesOnly.cpuMs,
                draw.wallMs / tracesOnly.wallMs);
    if (peerTiming.cpuMs > 0) {
        std::printf("%-56s %9.2f %9.2f\n", "(c) / (a), target at least 5", peerTiming.cpuMs / draw.cpuMs,
                    peerTiming.wallMs / draw.wallMs);
        std::printf("%-56s %9.2f %9.2f\n", "    (c) with its set-up / (a)",
                    (peerTiming.cpuMs + peerSetUpTiming.cpuMs) / draw.cpuMs,
                    (peerTiming.wallMs + peerSetUpTiming.wallMs) / draw.wallMs);
    }
    else
        std::printf("%-56s\n", "(c) / (a): matplotlib unavailable (scripts/setup.sh --bench)");
    return 0;
}
