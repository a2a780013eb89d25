// Start-up and find benchmark of the viewer window, on a store of 1000 and
// one of 100 000 records.
//
//   bench_startup [--runs N]   driver: builds (once) both stores, then for
//                              each times, as fresh processes alternating,
//                              a bare window program started the same way
//                              (the floor) and the window up to its first
//                              paint and up to the newest page on screen;
//                              in process, the newest page's warm draw, and
//                              with 100 000 records the search's answer.
//   bench_startup --window     child: the program's start-up as
//                              runApplication takes it, but for Bluetooth
//                              (identity, diagnostics log, signals, Qt
//                              translation, settings, instance lock, store,
//                              purge, window), up to the first paint and
//                              then to the newest page on screen.
//   bench_startup --screenshots DIR
//                              writes the window and settings pictures of
//                              the documentation into DIR.
//
// The stores live in <build>/bench-startup; delete it to rebuild them. In the
// large store the newest 1000 records are whole demonstration recordings and
// the 99 000 before them their first four kilobytes (the list and the search
// read no blob); a third of the records have a patient.
#include "appsettingsdialog.h"
#include "ctgscrollarea.h"
#include "ctgdrawer.h"
#include "afterfirstpaint.h"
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
#include <QLineEdit>
#include <QPushButton>
#include <QMap>
#include <QProcess>
#include <QProcessEnvironment>
#include <QSettings>
#include <QSqlDatabase>
#include <QSqlQuery>
#include <QTreeWidget>
#include <QVector>

#include <algorithm>
#include <limits>
#include <cstdio>
#include <cstdlib>
#include <sys/stat.h>

namespace {
constexpr int kWholeRecords = 1000;
const int kStoreSizes[] = {1000, 100000};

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
    // A child keeps the store the driver chose for it.
    if (!qgetenv("XDG_DATA_HOME").startsWith(kBenchRoot))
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

QByteArray storeDataHome(int records)
{
    return kBenchRoot + "/data-" + QByteArray::number(records);
}

const char *const kPatientNames[] = {"Иванова Анна Сергеевна", "Петрова Мария Ивановна", "Сидорова Елена",
                                     "Кузнецова Ольга Петровна", "Смирнова Наталья", "Попова Ирина Викторовна"};

// Fills a store of `records` records: the older ones cut to their first
// 4 KB, the newest kWholeRecords whole, all eight hours apart, cycling
// through the demonstration recordings; one in three with a patient. Bulk
// rows go in one transaction (the store's own save commits each).
bool ensureStore(int records)
{
    setEnv("XDG_DATA_HOME", storeDataHome(records));
    RecordDb db;
    if (!db.open(false))
        return false;
    const qint64 present = db.countRecords(std::numeric_limits<qint64>::max());
    if (present >= records)
        return true;
    if (present > 0) {
        std::fprintf(stderr, "the store in %s is partly filled: delete it\n", storeDataHome(records).constData());
        return false;
    }
    const QVector<SourceRecord> sources = readDemoRecords();
    if (sources.isEmpty()) {
        std::fprintf(stderr, "demo.db beside the benchmark is missing or empty: build brivane_demo_data\n");
        return false;
    }
    std::printf("filling the store with %d records...\n", records);
    const qint64 newest = QDateTime(QDate(2026, 12, 1), QTime(9, 30)).toMSecsSinceEpoch();
    const auto startOf = [&](int i) { return newest - qint64(records - 1 - i) * 8 * 3600 * 1000; };
    const int cut = records - kWholeRecords;
    {
        QSqlDatabase bulk = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), QStringLiteral("benchBulk"));
        bulk.setDatabaseName(db.databasePath());
        if (!bulk.open() || !bulk.transaction())
            return false;
        QSqlQuery insert(bulk);
        insert.prepare(QStringLiteral("INSERT INTO records (recordData, recordHdr, recordStartTick, receiveTick, sent, "
                                      "auxInfoJson) VALUES (?, ?, ?, ?, 0, ?)"));
        for (int i = 0; i < cut; ++i) {
            const SourceRecord &s = sources.at(i % sources.size());
            insert.addBindValue(s.data.left(4096));
            insert.addBindValue(s.hdr);
            insert.addBindValue(startOf(i));
            insert.addBindValue(startOf(i) + 3600 * 1000);
            insert.addBindValue(QStringLiteral("{\"deviceId\":\"%1\",\"duration\":%2,\"label\":\"%3\"}")
                                    .arg(s.deviceId).arg(s.duration).arg(s.label));
            if (!insert.exec())
                return false;
        }
        if (!bulk.commit())
            return false;
    }
    QSqlDatabase::removeDatabase(QStringLiteral("benchBulk"));
    for (int i = cut; i < records; ++i) {
        const SourceRecord &s = sources.at(i % sources.size());
        if (db.saveRecord(s.data, s.hdr, s.duration, startOf(i), s.label, s.deviceId) <= 0)
            return false;
    }
    {
        QSqlDatabase bulk = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), QStringLiteral("benchBulk"));
        bulk.setDatabaseName(db.databasePath());
        if (!bulk.open() || !bulk.transaction())
            return false;
        QSqlQuery insert(bulk);
        insert.prepare(QStringLiteral("INSERT INTO record_patients (id, patientName, hospitalNumber, note) "
                                      "SELECT id, ?, ?, '' FROM records WHERE id = ?"));
        for (int id = 1; id <= records; id += 3) {
            insert.addBindValue(QString::fromUtf8(kPatientNames[id % 6]));
            insert.addBindValue(QStringLiteral("И-%1").arg(id));
            insert.addBindValue(id);
            if (!insert.exec())
                return false;
        }
        if (!bulk.commit())
            return false;
    }
    QSqlDatabase::removeDatabase(QStringLiteral("benchBulk"));
    return db.countRecords(std::numeric_limits<qint64>::max()) == records;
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

// Marks the newest record's page on screen: the first paint of the chart
// view's image after the window holds a page it can save.
class PageOnScreenProbe : public QObject
{
public:
    PageOnScreenProbe(MainWindow *window)
        : QObject(window),
          view(window->findChild<CtgScrollArea *>()->widget()),
          save(window->findChild<QPushButton *>(QStringLiteral("btnSavePng")))
    {
        view->installEventFilter(this);
    }

protected:
    bool eventFilter(QObject *watched, QEvent *event) override
    {
        if (event->type() == QEvent::Paint && save->isEnabled() && !seen) {
            seen = true;
            QTimer::singleShot(0, this, [] {
                markStage("page");
                QCoreApplication::quit();
            });
        }
        return QObject::eventFilter(watched, event);
    }

private:
    QWidget *view;
    QPushButton *save;
    bool seen = false;
};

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
    MainWindow window(nullptr, &db, nullptr, MainWindow::FirstPage::AfterFirstPaint);
    markStage("window");
    // The first paint is marked, the program goes on to its page.
    runAfterFirstPaint(&window, [] { markStage("painted"); });
    new PageOnScreenProbe(&window);
    showMainWindow(window);
    markStage("shown");
    return app.exec();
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
    // A store of its own, so the benchmark's stores stay untouched.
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

struct Row
{
    const char *name;
    double ms;
    double ratio;   // < 0: none shown
};

void printRows(const QVector<Row> &rows)
{
    std::printf("%-58s %10s %8s\n", "measure", "ms", "ratio");
    for (const Row &row : rows) {
        if (row.ratio < 0)
            std::printf("%-58s %10.1f\n", row.name, row.ms);
        else
            std::printf("%-58s %10.1f %8.2f\n", row.name, row.ms, row.ratio);
    }
}

// The window's answer to a search typed into it: the list of matches, the
// first one current; its page follows on the next turn and is timed apart.
void measureFind(RecordDb &db, int runs, QVector<Row> &rows, QStringList &verdicts)
{
    MainWindow window(nullptr, &db);
    auto *search = window.findChild<QLineEdit *>(QStringLiteral("searchEdit"));
    QElapsedTimer timer;
    timer.start();
    search->setText(QStringLiteral("x"));   // the first key reads every record once
    const double firstKey = timer.nsecsElapsed() / 1e6;
    search->clear();
    QCoreApplication::processEvents();
    // Typed one key at a time: a patient's name, a hospital number, a label
    // word, words that match nothing; each key is one answer.
    const QStringList typed = {QStringLiteral("петрова"), QStringLiteral("и-9999"), QStringLiteral("палата"),
                               QStringLiteral("нет такой")};
    QVector<double> answers;
    QVector<double> pages;
    for (int round = 0; round < std::max(1, runs / 4); ++round) {
        for (const QString &text : typed) {
            for (int i = 1; i <= text.size(); ++i) {
                timer.restart();
                search->setText(text.left(i));
                answers.append(timer.nsecsElapsed() / 1e6);
                timer.restart();
                QCoreApplication::processEvents();
                pages.append(timer.nsecsElapsed() / 1e6);
            }
            search->clear();
            QCoreApplication::processEvents();
        }
    }
    const double answer = median(answers);
    rows.append({"find: list answers a key, 100000 records (median)", answer, answer / 100.0});
    rows.append({"  slowest key", *std::max_element(answers.begin(), answers.end()), -1});
    rows.append({"  (reference: the first key, reads every record once)", firstKey, -1});
    rows.append({"  (reference: the first match's page, next turn)", median(pages), -1});
    verdicts << QStringLiteral("find answer / 100 ms = %1 (target <= 1)").arg(answer / 100.0, 0, 'f', 2);
}

int runDriver(int argc, char **argv, int runs)
{
    QApplication app(argc, argv);
    nameApplication();
    for (int records : kStoreSizes) {
        if (!ensureStore(records))
            return 1;
    }
    // The records are dated back from a fixed day: the children's purge runs
    // its query and deletes none of them, as on most days.
    QSettings().setValue(QStringLiteral("db/retentionDays"), 36500);

    const QString self = QCoreApplication::applicationFilePath();
    const QString floor = QCoreApplication::applicationDirPath() + QStringLiteral("/bench_startup_floor");
    if (!QFile::exists(floor)) {
        std::fprintf(stderr, "%s is missing: build bench_startup_floor\n", qPrintable(floor));
        return 1;
    }

    QStringList verdicts;
    for (int records : kStoreSizes) {
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert(QStringLiteral("XDG_DATA_HOME"), QString::fromLocal8Bit(storeDataHome(records)));
        setEnv("XDG_DATA_HOME", storeDataHome(records));
        // One warm-up of each, then alternating runs so both see the same load.
        runChild(floor, {}, environment);
        runChild(self, {QStringLiteral("--window")}, environment);
        QMap<QString, QVector<double>> floorStages;
        QMap<QString, QVector<double>> windowStages;
        for (int i = 0; i < runs; ++i) {
            const QMap<QString, double> f = runChild(floor, {}, environment);
            const QMap<QString, double> w = runChild(self, {QStringLiteral("--window")}, environment);
            if (!f.contains(QStringLiteral("painted")) || !w.contains(QStringLiteral("painted"))
                || !w.contains(QStringLiteral("page"))) {
                std::fprintf(stderr, "a child program did not report its first paint or its page\n");
                return 1;
            }
            for (auto it = f.begin(); it != f.end(); ++it)
                floorStages[it.key()].append(it.value());
            for (auto it = w.begin(); it != w.end(); ++it)
                windowStages[it.key()].append(it.value());
            windowStages[QStringLiteral("page after paint")].append(w.value(QStringLiteral("page"))
                                                                     - w.value(QStringLiteral("painted")));
        }

        // In process, warm: the newest page selected and on screen again
        // (drawn, scaled to the view, painted), its draw alone, and the
        // list's rebuild.
        RecordDb db;
        if (!db.open(false))
            return 1;
        const qint64 newest = db.getRecordIds(std::numeric_limits<qint64>::max(), 1).value(0);
        QVector<double> shows;
        QVector<double> draws;
        QVector<double> reloads;
        {
            MainWindow window(nullptr, &db);
            window.showMaximized();
            QElapsedTimer settle;
            settle.start();
            while (settle.elapsed() < 500)
                QCoreApplication::processEvents();
            auto *tree = window.findChild<QTreeWidget *>(QStringLiteral("dbTree"));
            for (int i = 0; i < runs; ++i) {
                // Items of this round: the rebuild below replaces them.
                QTreeWidgetItem *first = tree->topLevelItem(0)->child(0);
                QTreeWidgetItem *other = tree->itemBelow(first);
                tree->setCurrentItem(other);
                QCoreApplication::processEvents();
                QElapsedTimer timer;
                timer.start();
                tree->setCurrentItem(first);
                QCoreApplication::processEvents();
                shows.append(timer.nsecsElapsed() / 1e6);
                timer.restart();
                CtgDrawer drawer(db.getRecord(newest));
                drawer.draw();
                draws.append(timer.nsecsElapsed() / 1e6);
                timer.restart();
                window.reloadRecordTree();
                reloads.append(timer.nsecsElapsed() / 1e6 - draws.last());
            }
        }

        const auto stage = [](const QMap<QString, QVector<double>> &stages, const char *name) {
            return median(stages.value(QString::fromLatin1(name)));
        };
        const double floorMs = stage(floorStages, "painted");
        const double paintMs = stage(windowStages, "painted");
        const double pageMs = stage(windowStages, "page");
        const double afterPaint = stage(windowStages, "page after paint");
        const double drawMs = median(shows);
        QVector<Row> rows = {
            {"floor: bare window, same start, modules, translation, fonts", floorMs, 1.0},
            {"window: first paint (window and list)", paintMs, floorMs > 0 ? paintMs / floorMs : 0},
            {"  identity, log, translation, lock, store, purge", stage(windowStages, "store"), -1},
            {"  window built (list, page not yet)", stage(windowStages, "window"), -1},
            {"  window shown", stage(windowStages, "shown"), -1},
            {"window: newest page on screen", pageMs, -1},
            {"  page on screen after the first paint", afterPaint, drawMs > 0 ? afterPaint / drawMs : 0},
            {"  newest page's warm draw to screen (in process)", drawMs, -1},
            {"  (reference: its CtgDrawer::draw alone)", median(draws), -1},
            {"  (reference: list rebuild without the page, in process)", median(reloads), -1},
        };
        if (records == kStoreSizes[1])
            measureFind(db, runs, rows, verdicts);
        std::printf("\n%d records, median of %d runs (platform %s)\n", records, runs,
                    qPrintable(QGuiApplication::platformName()));
        printRows(rows);
        verdicts << QStringLiteral("%1 records: first paint / floor = %2 (target <= 1.5); "
                                   "page after paint / warm draw = %3 (target <= 1.3)")
                        .arg(records)
                        .arg(floorMs > 0 ? paintMs / floorMs : 0, 0, 'f', 2)
                        .arg(drawMs > 0 ? afterPaint / drawMs : 0, 0, 'f', 2);
    }
    std::printf("\n");
    for (const QString &verdict : qAsConst(verdicts))
        std::printf("%s\n", qPrintable(verdict));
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
    const int shots = args.indexOf(QStringLiteral("--screenshots"));
    if (shots >= 0 && shots + 1 < args.size())
        return runScreenshots(argc, argv, args.at(shots + 1));
    int runs = 11;
    const int runsAt = args.indexOf(QStringLiteral("--runs"));
    if (runsAt >= 0 && runsAt + 1 < args.size())
        runs = std::max(1, args.at(runsAt + 1).toInt());
    return runDriver(argc, argv, runs);
}
