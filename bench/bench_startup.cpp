// Start-up benchmark of the viewer window.
//
//   bench_startup [--runs N]   driver: builds (once) a store of 1000 records
//                              from the demonstration recordings, then times
//                              the window's start-up to its first paint
//                              against a bare QMainWindow program's, both as
//                              fresh processes, alternating; then times
//                              reloadRecordTree on the 1000 records.
//   bench_startup --window     child: the program's start-up as
//                              runApplication takes it, but for Bluetooth
//                              (identity, diagnostics log, signals, Qt
//                              translation, settings, instance lock, store,
//                              purge, window), up to the first paint.
//   bench_startup --list-read  child: the record list's read of the 1000
//                              records alone, in a fresh process.
//   bench_startup --screenshots DIR
//                              writes the window and settings pictures of
//                              the documentation into DIR.
//
// The store lives in <build>/bench-startup; delete it to rebuild it.
#include "appsettingsdialog.h"
#include "ctgdrawer.h"
#include "firstpaint.h"
#include "instancelock.h"
#include "mainwindow.h"
#include "recorddb.h"
#include "startup.h"

#include <QApplication>
#include <QDateTime>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QMap>
#include <QProcess>
#include <QProcessEnvironment>
#include <QSettings>
#include <QSqlDatabase>
#include <QSqlQuery>
#include <QTreeWidget>
#include <QVector>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <sys/stat.h>

namespace {
constexpr int kRecordCount = 1000;

const QByteArray kBenchRoot = QByteArray(BRIVANE_BINARY_DIR) + "/bench-startup";

void setEnv(const char *name, const QByteArray &value)
{
    ::setenv(name, value.constData(), 1);
}

// Every process of the benchmark reads and writes only the bench folder.
void isolate()
{
    for (const char *d : {"/data", "/config", "/runtime", "/tmp"})
        QDir().mkpath(QString::fromLocal8Bit(kBenchRoot + d));
    ::chmod((kBenchRoot + "/runtime").constData(), 0700);
    setEnv("XDG_DATA_HOME", kBenchRoot + "/data");
    setEnv("XDG_CONFIG_HOME", kBenchRoot + "/config");
    setEnv("XDG_RUNTIME_DIR", kBenchRoot + "/runtime");
    setEnv("TMPDIR", kBenchRoot + "/tmp");
    if (qEnvironmentVariableIsEmpty("DISPLAY") && qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        setEnv("QT_QPA_PLATFORM", "offscreen");
}

void nameApplication()
{
    QCoreApplication::setOrganizationName(QStringLiteral("Kavrelo"));
    QCoreApplication::setApplicationName(QStringLiteral("Brivane"));
}

struct SourceRecord
{
    QByteArray data;
    QByteArray hdr;
    QString label;
    QString deviceId;
    int duration = 0;
};

QVector<SourceRecord> readDemoRecords()
{
    QVector<SourceRecord> records;
    const QString path = QCoreApplication::applicationDirPath() + QStringLiteral("/demo.db");
    {
        QSqlDatabase demo = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), QStringLiteral("benchDemoSource"));
        demo.setDatabaseName(path);
        demo.setConnectOptions(QStringLiteral("QSQLITE_OPEN_READONLY"));
        if (demo.open()) {
            QSqlQuery query(QStringLiteral("SELECT recordData, recordHdr, auxInfoJson FROM records ORDER BY id"), demo);
            while (query.next()) {
                const QJsonObject aux = QJsonDocument::fromJson(query.value(2).toByteArray()).object();
                records.append({query.value(0).toByteArray(), query.value(1).toByteArray(),
                                aux.value(QStringLiteral("label")).toString(),
                                aux.value(QStringLiteral("deviceId")).toString(),
                                aux.value(QStringLiteral("duration")).toInt()});
            }
        }
    }
    QSqlDatabase::removeDatabase(QStringLiteral("benchDemoSource"));
    return records;
}

// Fills the store up to 1000 records, cycling through the demonstration
// recordings (6 to 78 minutes each), eight hours apart.
bool ensureStore(RecordDb &db)
{
    const int present = db.getRecordIds(2147483647, kRecordCount).size();
    if (present >= kRecordCount)
        return true;
    const QVector<SourceRecord> sources = readDemoRecords();
    if (sources.isEmpty()) {
        std::fprintf(stderr, "demo.db beside the benchmark is missing or empty: build brivane_demo_data\n");
        return false;
    }
    std::printf("filling the store with %d records...\n", kRecordCount - present);
    std::fflush(stdout);
    const qint64 newest = QDateTime(QDate(2026, 12, 1), QTime(9, 30)).toMSecsSinceEpoch();
    for (int i = present; i < kRecordCount; ++i) {
        const SourceRecord &s = sources.at(i % sources.size());
        const qint64 start = newest - qint64(kRecordCount - 1 - i) * 8 * 3600 * 1000;
        if (db.saveRecord(s.data, s.hdr, s.duration, start, s.label, s.deviceId) <= 0)
            return false;
    }
    return true;
}

double median(QVector<double> values)
{
    if (values.isEmpty())
        return 0;
    std::sort(values.begin(), values.end());
    const int n = values.size();
    return n % 2 ? values.at(n / 2) : (values.at(n / 2 - 1) + values.at(n / 2)) / 2;
}

// Runs a child program; returns its stage times in ms from just before the
// process was started.
QMap<QString, double> runChild(const QString &program, const QStringList &args,
                               const QProcessEnvironment &environment = QProcessEnvironment::systemEnvironment())
{
    QMap<QString, double> stages;
    QProcess child;
    child.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    child.setProcessEnvironment(environment);
    const long long started = monotonicNs();
    child.start(program, args);
    if (!child.waitForFinished(120000) || child.exitCode() != 0)
        return stages;
    const QList<QByteArray> lines = child.readAllStandardOutput().split('\n');
    for (const QByteArray &line : lines) {
        const QList<QByteArray> parts = line.trimmed().split(' ');
        if (parts.size() == 2)
            stages.insert(QString::fromLatin1(parts.at(0)), (parts.at(1).toLongLong() - started) / 1e6);
    }
    return stages;
}

// runApplication without Bluetooth: its bring-up waits on the system's
// Bluetooth service, which the floor has no part of.
int runWindowChild(int argc, char **argv)
{
    markStage("main");
    prepareProcess();
    QApplication app(argc, argv);
    markStage("app");
    InstanceLock instanceLock;
    RecordDb db;
    if (!prepareApplication(app, instanceLock, db))
        return 1;
    markStage("store");
    MainWindow window(nullptr, &db);
    markStage("window");
    new FirstPaintProbe(&window);
    window.showMaximized();
    markStage("shown");
    return app.exec();
}

// A fresh process maps the store anew, so its first read of the list pays a
// page fault for every page of each row's overflow chain.
int runListReadChild(int argc, char **argv)
{
    QApplication app(argc, argv);
    nameApplication();
    RecordDb db;
    if (!db.open(false))
        return 1;
    markStage("store");
    if (db.getRecordInfos(2147483647, kRecordCount).size() != kRecordCount)
        return 1;
    markStage("listed");
    return 0;
}

bool saveShot(QWidget &widget, const QString &path)
{
    const bool ok = widget.grab().save(path, "PNG");
    std::printf("%s %s\n", ok ? "wrote" : "FAILED", qPrintable(path));
    return ok;
}

// Pictures for the documentation: the empty store, a one-fetus and a
// two-fetus record (taken from the demonstration recordings), the settings.
int runScreenshots(int argc, char **argv, const QString &outDir)
{
    QApplication app(argc, argv);
    nameApplication();
    QDir().mkpath(outDir);
    const QVector<SourceRecord> sources = readDemoRecords();
    if (sources.isEmpty()) {
        std::fprintf(stderr, "demo.db beside the benchmark is missing or empty\n");
        return 1;
    }
    // A store of its own, so the benchmark's 1000 records stay untouched.
    setEnv("XDG_DATA_HOME", kBenchRoot + "/shots-data");
    QDir(QString::fromLocal8Bit(kBenchRoot + "/shots-data")).removeRecursively();
    RecordDb db;
    if (!db.open(false))
        return 1;

    MainWindow window(nullptr, &db);
    window.resize(1600, 900);
    window.show();
    QApplication::processEvents();
    bool ok = saveShot(window, outDir + QStringLiteral("/window-empty.png"));

    const qint64 start = QDateTime(QDate(2026, 12, 14), QTime(8, 0)).toMSecsSinceEpoch();
    int oneFetus = -1;
    int twoFetus = -1;
    for (int i = 0; i < sources.size(); ++i) {
        const SourceRecord &s = sources.at(i);
        const int id = db.saveRecord(s.data, s.hdr, s.duration, start + qint64(i) * 5 * 3600 * 1000,
                                     s.label, s.deviceId);
        const bool twins = s.data.size() > 103 && s.data.at(96 + 7) == '2';
        if (twins && twoFetus < 0)
            twoFetus = id;
        if (!twins && s.duration >= 1800 && s.duration <= 3600)
            oneFetus = id;
    }
    window.reloadRecordTree();
    auto *tree = window.findChild<QTreeWidget *>(QStringLiteral("dbTree"));
    const auto showRecord = [tree](int id) {
        for (int d = 0; d < tree->topLevelItemCount(); ++d) {
            for (int r = 0; r < tree->topLevelItem(d)->childCount(); ++r) {
                QTreeWidgetItem *item = tree->topLevelItem(d)->child(r);
                if (item->data(0, Qt::UserRole).toInt() == id)
                    tree->setCurrentItem(item);
            }
        }
        QApplication::processEvents();
    };
    if (oneFetus > 0) {
        showRecord(oneFetus);
        ok = saveShot(window, outDir + QStringLiteral("/window-one-fetus.png")) && ok;
    }
    if (twoFetus > 0) {
        showRecord(twoFetus);
        ok = saveShot(window, outDir + QStringLiteral("/window-two-fetuses.png")) && ok;
    }

    AppSettingsDialog settings(nullptr, false, &window);
    settings.show();
    QApplication::processEvents();
    ok = saveShot(settings, outDir + QStringLiteral("/settings-dialog.png")) && ok;
    return ok ? 0 : 1;
}

int runDriver(int argc, char **argv, int runs)
{
    QApplication app(argc, argv);
    nameApplication();
    // The records are dated back from a fixed day: the children's purge runs
    // its query and deletes none of them, as on most days.
    QSettings().setValue(QStringLiteral("db/retentionDays"), 36500);
    RecordDb db;
    if (!db.open(false) || !ensureStore(db))
        return 1;

    const QString self = QCoreApplication::applicationFilePath();
    const QString floor = QCoreApplication::applicationDirPath() + QStringLiteral("/bench_startup_floor");
    if (!QFile::exists(floor)) {
        std::fprintf(stderr, "%s is missing: build bench_startup_floor\n", qPrintable(floor));
        return 1;
    }

    // The floor runs as the viewer does, without the X11 OpenGL integration
    // (the program skips it, see prepareProcess); the floor with it loaded is
    // a reference row only.
    QProcessEnvironment withoutGl = QProcessEnvironment::systemEnvironment();
    withoutGl.insert(QStringLiteral("QT_XCB_GL_INTEGRATION"), QStringLiteral("none"));
    // One warm-up of each, then alternating runs so all see the same load.
    runChild(floor, {}, withoutGl);
    runChild(self, {QStringLiteral("--window")});
    QMap<QString, QVector<double>> floorWithGlStages;
    QMap<QString, QVector<double>> floorStages;
    QMap<QString, QVector<double>> windowStages;
    QVector<double> coldReads;
    for (int i = 0; i < runs; ++i) {
        const QMap<QString, double> g = runChild(floor, {}, withoutGl);
        for (auto it = g.begin(); it != g.end(); ++it)
            floorStages[it.key()].append(it.value());
        const QMap<QString, double> f = runChild(floor, {});
        const QMap<QString, double> w = runChild(self, {QStringLiteral("--window")});
        const QMap<QString, double> r = runChild(self, {QStringLiteral("--list-read")});
        if (!g.contains(QStringLiteral("painted")) || !f.contains(QStringLiteral("painted"))
            || !w.contains(QStringLiteral("painted"))
            || !r.contains(QStringLiteral("listed"))) {
            std::fprintf(stderr, "a child program did not report its first paint or its read\n");
            return 1;
        }
        for (auto it = f.begin(); it != f.end(); ++it)
            floorWithGlStages[it.key()].append(it.value());
        for (auto it = w.begin(); it != w.end(); ++it)
            windowStages[it.key()].append(it.value());
        coldReads.append(r.value(QStringLiteral("listed")) - r.value(QStringLiteral("store")));
    }

    // In-process: the list rebuild (which also renders the newest record)
    // and, to split it, its read and the render alone.
    MainWindow window(nullptr, &db);
    QVector<double> reloads;
    QVector<double> renders;
    QVector<double> reads;
    QVector<double> rests;
    const int newest = db.getRecordIds(2147483647, 1).value(0);
    for (int i = 0; i < runs; ++i) {
        QElapsedTimer timer;
        timer.start();
        window.reloadRecordTree();
        reloads.append(timer.nsecsElapsed() / 1e6);
        timer.restart();
        CtgDrawer drawer(newest, &db);
        drawer.draw();
        renders.append(timer.nsecsElapsed() / 1e6);
        timer.restart();
        db.getRecordInfos(2147483647, kRecordCount);
        reads.append(timer.nsecsElapsed() / 1e6);
        rests.append(reloads.last() - renders.last() - reads.last());
    }
    // The way the list was read before: one statement per record.
    QVector<double> perIdReads;
    for (int i = 0; i < runs; ++i) {
        QElapsedTimer timer;
        timer.start();
        const QList<qint64> ids = db.getRecordIds(2147483647, kRecordCount);
        for (int id : ids)
            db.getRecordInfo(id);
        perIdReads.append(timer.nsecsElapsed() / 1e6);
    }

    const auto stage = [](const QMap<QString, QVector<double>> &stages, const char *name) {
        return median(stages.value(QString::fromLatin1(name)));
    };
    const double floorMs = stage(floorStages, "painted");
    const double floorWithGlMs = stage(floorWithGlStages, "painted");
    const double windowMs = stage(windowStages, "painted");
    const double reloadMs = median(reloads);
    std::printf("\nStart-up to first painted window, %d records, median of %d runs (platform %s)\n",
                kRecordCount, runs, qPrintable(QGuiApplication::platformName()));
    std::printf("%-50s %10s %8s\n", "measure", "ms", "ratio");
    std::printf("%-50s %10.1f %8s\n", "bare QMainWindow, no GL integration (floor)", floorMs, "1.00");
    std::printf("  %-48s %10.1f\n", "process start to main()", stage(floorStages, "main"));
    std::printf("  %-48s %10.1f %8.2f\n", "(reference: same with OpenGL integration loaded)", floorWithGlMs,
                floorMs > 0 ? floorWithGlMs / floorMs : 0.0);
    std::printf("%-50s %10.1f %8.2f\n", "viewer window: first paint", windowMs,
                floorMs > 0 ? windowMs / floorMs : 0.0);
    std::printf("  %-48s %10.1f\n", "process start to main()", stage(windowStages, "main"));
    std::printf("  %-48s %10.1f\n", "application object made", stage(windowStages, "app"));
    std::printf("  %-48s %10.1f\n", "identity, log, translation, lock, store, purge", stage(windowStages, "store"));
    std::printf("  %-48s %10.1f\n", "window built (list + newest page)", stage(windowStages, "window"));
    std::printf("  %-48s %10.1f\n", "window shown (native window, layout, scaling)", stage(windowStages, "shown"));
    std::printf("  %-48s %10.1f\n", "record list read alone, fresh process", median(coldReads));
    std::printf("%-50s %10.1f %8.2f\n", "reloadRecordTree, 1000 records", reloadMs,
                windowMs > 0 ? reloadMs / windowMs : 0.0);
    std::printf("  %-48s %10.1f\n", "of which: render of the newest record", median(renders));
    std::printf("  %-48s %10.1f\n", "of which: record list read (one statement)", median(reads));
    std::printf("  %-48s %10.1f\n", "of which: dates, names, items, tree", median(rests));
    std::printf("  %-48s %10.1f\n", "(the same read as 1000 x getRecordInfo)", median(perIdReads));
    std::printf("(ratios: window / floor, both without the GL integration, target <= 1.5;\n"
                " reload / window start-up, target < 0.10; viewer / floor with GL loaded: %.2f)\n",
                floorWithGlMs > 0 ? windowMs / floorWithGlMs : 0.0);
    return 0;
}
} // namespace

int main(int argc, char **argv)
{
    setvbuf(stdout, nullptr, _IONBF, 0);
    isolate();
    const QStringList args = [&] {
        QStringList list;
        for (int i = 1; i < argc; ++i)
            list << QString::fromLocal8Bit(argv[i]);
        return list;
    }();
    if (args.contains(QStringLiteral("--window")))
        return runWindowChild(argc, argv);
    if (args.contains(QStringLiteral("--list-read")))
        return runListReadChild(argc, argv);
    const int shots = args.indexOf(QStringLiteral("--screenshots"));
    if (shots >= 0 && shots + 1 < args.size())
        return runScreenshots(argc, argv, args.at(shots + 1));
    int runs = 11;
    const int runsAt = args.indexOf(QStringLiteral("--runs"));
    if (runsAt >= 0 && runsAt + 1 < args.size())
        runs = std::max(1, args.at(runsAt + 1).toInt());
    return runDriver(argc, argv, runs);
}
