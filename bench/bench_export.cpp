// brivane-export on a store of 105 records (the demonstration records
// repeated): every record to PNG and to PDF, once on one worker (-j 1) and
// once on the default workers (every core), in one run; the target is
// -j 1 / default of at least 1.7 on 2 cores. Then the time of one record
// split into drawing the page and encoding it (PNG as the program writes
// it and, for reference, through Qt's PNG writer, both lossless; PDF), beside the same page series drawn and encoded to PNG by matplotlib's
// Agg backend (bench/render_peer.py --png, Debian's python3-matplotlib).
// Medians over the records; wall times of whole runs for the tool.

#include "cpuclock.h"
#include "ctgdrawer.h"
#include "demorecords.h"
#include "pagegeometry.h"
#include "pagepng.h"
#include "pageprint.h"
#include "recorddb.h"
#include "recorddatafile.h"

#include <QApplication>
#include <QBuffer>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QSqlDatabase>
#include <QSqlError>
#include <QSqlQuery>
#include <QTemporaryDir>
#include <QThread>
#include <QVariant>

#include <algorithm>
#include <cstdio>
#include <limits>
#include <vector>

namespace {

constexpr int Copies = 15;   // 7 demonstration records x 15 = 105

// Returns -1 for an empty list, which is what the matplotlib rows print when no peer run
// succeeded. For the seven demonstration records it is the fourth smallest value.
double median(std::vector<double> values)
{
    if (values.empty())
        return -1;
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

// A store of the demonstration records, each Copies times.
bool buildStore(const QString &demo, const QString &path, int &records)
{
    // A named connection, so the application's default one is left alone.
    QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), QStringLiteral("store"));
    db.setDatabaseName(path);
    if (!db.open())
        return false;
    QSqlQuery query(db);
    // Attaching the demonstration file lets one SQL statement copy rows between the two databases
    // without passing the blobs through this process's variables.
    bool ok = query.exec(QStringLiteral("ATTACH DATABASE '%1' AS demo").arg(demo))
              && query.exec(QString::fromLatin1(RecordDb::createTableStatement));
    // The id is left out of the column list, so repeated copies do not bring the same ids again.
    // The first failed insert ends the loop through ok.
    for (int copy = 0; ok && copy < Copies; ++copy)
        ok = query.exec(QStringLiteral("INSERT INTO records (recordData, recordHdr, recordStartTick, receiveTick, "
                                       "sent, auxInfoJson) SELECT recordData, recordHdr, recordStartTick, "
                                       "receiveTick, sent, auxInfoJson FROM demo.records ORDER BY id"));
    // next() moves onto the single result row; value() has nothing to read before that.
    ok = ok && query.exec(QStringLiteral("SELECT COUNT(*) FROM records")) && query.next();
    records = ok ? query.value(0).toInt() : 0;
    // Closed here because the tool, a process of its own, opens the same file next.
    db.close();
    return ok;
}

// Wall time of one run of the tool, -1 when it failed.
double exportRun(const QString &store, const QString &format, const QString &jobs, const QString &out)
{
    // Both runs of a format, and both formats, share this folder; emptying it first gives each run
    // the same start, with no files to overwrite. It happens before the clock starts.
    QDir(out).removeRecursively();
    QDir().mkpath(out);
    QProcess tool;
    tool.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    QStringList arguments{QStringLiteral("--db"), store, format, QStringLiteral("--all"), QStringLiteral("-q"),
                          QStringLiteral("-o"), out};
    // Without -j the tool chooses its own number of workers, which is the case the serial run is
    // compared with.
    if (!jobs.isEmpty())
        arguments << QStringLiteral("-j") << jobs;
    QElapsedTimer timer;
    // Started before the process, so program start-up and opening the store are part of the wall
    // time. The wait ends after one hour; a tool that does not start, runs longer or exits with an
    // error gives -1.
    timer.start();
    tool.start(QCoreApplication::applicationDirPath() + QStringLiteral("/brivane-export"), arguments);
    if (!tool.waitForFinished(3600000) || tool.exitCode() != 0)
        return -1;
    return timer.nsecsElapsed() / 1e6;
}

// Counts CPU time of the calling thread alone: waiting for the disk is left out, and so is
// anything the work hands to another thread.
double cpuMsOf(const std::function<void()> &work)
{
    const double start = cpuSeconds(CLOCK_THREAD_CPUTIME_ID);
    work();
    return 1e3 * (cpuSeconds(CLOCK_THREAD_CPUTIME_ID) - start);
}

// x, then the three series' y as page pixels, NaN at gaps: render_peer.py's input.
bool writeSeries(const QString &path, const DecodedRecord &d)
{
    const int n = d.fhr1.size();
    // Four runs of n floats, one after another: x, first heart rate, second heart rate, toco. With
    // n = 100, sample 5 of the second heart rate is at index 205. Starting from NaN leaves gaps,
    // and the whole second heart rate of a one-fetus record, undrawn.
    std::vector<float> out(size_t(n) * 4, std::numeric_limits<float>::quiet_NaN());
    const bool two = d.fetusCount == 2;
    // Centimetres from the page top: the heart-rate panels are 8 high and start at 1 and 9, so
    // toco begins at 17 below two of them or at 9 below one.
    const double tocoTop = two ? 17 : 9;
    for (int i = 0; i < n; ++i) {
        // One centimetre per minute of record, after 0.5 cm at the left.
        out[size_t(i)] = float(cmToPxF(0.5 + double(i) / PageGeometry::SamplesPerMinute) + 0.5);
        // Writes a value into run k of the array. Zero means no reading, so the NaN already there
        // stays.
        const auto put = [&](int k, float v, double top, double height, double min, double max) {
            if (v != 0)
                out[size_t(n) * size_t(k) + size_t(i)] = float(cmToPxF(valueToY(v, top, height, min, max)) + 0.5);
        };
        // 50 to 210 spans 160 units over 8 cm; toco below has 100 units over 4 cm.
        put(1, d.fhr1[i], 1, 8, 50, 210);
        if (two)
            put(2, d.fhr2[i], 9, 8, 50, 210);
        put(3, d.toco[i], tocoTop, 4, 0, 100);
    }
    QFile file(path);
    return file.open(QIODevice::WriteOnly)
           && file.write(reinterpret_cast<const char *>(out.data()), qint64(out.size() * sizeof(float)))
                  == qint64(out.size() * sizeof(float));
}

// matplotlib's drawing and PNG encoding of one page's series, CPU ms.
bool peerRun(const QString &series, const QSize &size, double &drawMs, double &encodeMs)
{
    QProcess python;
    python.start(QStringLiteral("/usr/bin/python3"),
                 {QStringLiteral(BRIVANE_SOURCE_DIR "/bench/render_peer.py"), series, QString::number(size.width()),
                  QString::number(size.height()), QStringLiteral("1"), QStringLiteral("--png")});
    // Also false when python3 is missing or the script fails, for instance without matplotlib;
    // main then leaves the record out of the peer medians.
    if (!python.waitForFinished(600000) || python.exitCode() != 0)
        return false;
    // -1 marks a field not seen yet, so output lacking either of the two counts as a failure. The
    // numbers 7 and 11 below are the lengths of the prefixes to cut off.
    drawMs = encodeMs = -1;
    for (const QByteArray &field : python.readAllStandardOutput().trimmed().split(' ')) {
        if (field.startsWith("cpu_ms="))
            drawMs = field.mid(7).toDouble();
        else if (field.startsWith("png_cpu_ms="))
            encodeMs = field.mid(11).toDouble();
    }
    return drawMs >= 0 && encodeMs >= 0;
}

} // namespace

int main(int argc, char **argv)
{
    // Has to be set before QApplication, which picks its platform plugin when made. A value the
    // user set is kept. The export tool inherits this environment too.
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    qputenv("QT_LOGGING_RULES", "*.debug=false");
    QApplication app(argc, argv);
    const QString demo = QCoreApplication::applicationDirPath() + QStringLiteral("/demo.db");
    // Removes the folder with the store and all output when main returns.
    QTemporaryDir tmp;
    const QString store = tmp.path() + QStringLiteral("/records.db");
    int records = 0;
    if (!tmp.isValid() || !buildStore(demo, store, records)) {
        std::fprintf(stderr, "bench_export: cannot build the store from %s (build brivane_demo_data)\n",
                     qPrintable(demo));
        return 1;
    }

    std::printf("brivane-export on a store of %d records (the demonstration records x %d), %d cores\n\n",
                records, Copies, QThread::idealThreadCount());
    std::printf("%-40s %10s %10s %8s\n", "format", "-j 1 s", "default s", "ratio");
    for (const char *format : {"png", "pdf"}) {
        const QString out = tmp.path() + QStringLiteral("/out");
        const double serial = exportRun(store, QLatin1String(format), QStringLiteral("1"), out);
        const double parallel = exportRun(store, QLatin1String(format), QString(), out);
        // A failed run has the time -1; the ratio is then printed as -1 instead of being worked
        // out from it.
        std::printf("%-40s %10.2f %10.2f %8.2f\n", format, serial / 1e3, parallel / 1e3,
                    serial > 0 && parallel > 0 ? serial / parallel : -1.0);
    }
    std::printf("%-40s %10s\n", "target: -j 1 / default, on 2 cores", ">= 1.70");

    // One record at a time, in this process: where the time goes.
    std::vector<double> draw, png, pngQt, pdf, peerDraw, peerPng;
    const QVector<DemoRecord> demoSet = readDemoRecords(demo);
    for (const DemoRecord &record : demoSet) {
        StoredRecord stored;
        stored.blobs = {record.data, record.hdr};
        CtgDrawer drawer(stored);
        // Drawing comes first: both PNG encoders below read the image it leaves in the drawer.
        draw.push_back(cpuMsOf([&] { drawer.draw(); }));
        // Encodes into memory, as does the Qt variant, so the two differ by the encoder and not by
        // file access.
        png.push_back(cpuMsOf([&] {
            QBuffer buffer;
            buffer.open(QIODevice::WriteOnly);
            writePagePng(buffer, drawer.image);
        }));
        pngQt.push_back(cpuMsOf([&] {
            QBuffer buffer;
            buffer.open(QIODevice::WriteOnly);
            drawer.image.save(&buffer, "PNG");
        }));
        const QString pdfPath = tmp.path() + QStringLiteral("/page.pdf");
        pdf.push_back(cpuMsOf([&] { writePagePdf(pdfPath, QStringLiteral("bench"), drawer, false); }));
        const QString series = tmp.path() + QStringLiteral("/series.f32");
        double peerDrawMs = -1, peerPngMs = -1;
        // The series file is written before python is started, and python is skipped if that
        // fails. It gets the size of our image, so both draw to the same number of pixels.
        if (writeSeries(series, decodeRecordData(RecordDataFile(record.data)))
            && peerRun(series, drawer.image.size(), peerDrawMs, peerPngMs)) {
            // Both lists grow together, so testing one for emptiness at the end covers both.
            peerDraw.push_back(peerDrawMs);
            peerPng.push_back(peerPngMs);
        }
    }
    std::printf("\none record, medians over the %d demonstration records, CPU ms of the working thread\n",
                int(demoSet.size()));
    std::printf("%-56s %9s\n", "step", "CPU ms");
    const auto row = [](const char *name, double ms) { std::printf("%-56s %9.1f\n", name, ms); };
    const double drawMs = median(draw), pngMs = median(png);
    row("drawing the page (CtgDrawer::draw)", drawMs);
    row("encoding it as PNG (libpng, Up filter, zlib level 3)", pngMs);
    row("    Qt's PNG writer, default settings (reference)", median(pngQt));
    row("writing the one-page PDF", median(pdf));
    row("matplotlib Agg: drawing the same series", median(peerDraw));
    row("matplotlib Agg: encoding its figure as PNG", median(peerPng));
    std::printf("\n%-56s %9.2f\n", "PNG encoding / drawing", pngMs / drawMs);
    // Sums of medians, not medians of sums; a value above 1 means matplotlib used more CPU time
    // than drawing and encoding here.
    if (!peerDraw.empty())
        std::printf("%-56s %9.2f\n", "matplotlib draw + PNG / ours", (median(peerDraw) + median(peerPng)) / (drawMs + pngMs));
    else
        std::printf("matplotlib unavailable (scripts/setup.sh --bench)\n");
    return 0;
}
