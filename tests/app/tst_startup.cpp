#include "criticalmessage.h"
#include "democopy.h"
#include "instancelock.h"
#include "mainwindow.h"
#include "postgresserver.h"
#include "recorddb.h"
#include "sqlite3cli.h"
#include "startup.h"
#include "testenv.h"

#include <QDateTime>
#include <QDir>
#include <QSqlDatabase>
#include <QSqlError>
#include <QSqlQuery>
#include <QFile>
#include <QIcon>
#include <QLoggingCategory>
#include <QMessageBox>
#include <QProcess>
#include <QPushButton>
#include <QSettings>
#include <QTimer>
#include <QtTest>

#include <sys/stat.h>
#include <unistd.h>

using BrivaneTest::IsolatedEnvironment;
using BrivaneTest::sqlite3;

namespace {

const QString kStoreFailureText = QStringLiteral("Не удалось открыть или создать базу данных SQLite.");
const QString demoFailureText = QStringLiteral("Не удалось открыть демонстрационную базу данных demo.db.");
const qint64 msPerDay = 24 * 3600000LL;

struct Run
{
    int exitCode = -1;
    QStringList lines;   // standard error, one entry a line

    QStringList boxes() const { return lines.filter(QRegularExpression("^MESSAGE BOX\\|")); }
    // Boxes with the critical icon: only a fatal start-up shows one.
    QStringList criticalBoxes() const
    {
        return lines.filter(QRegularExpression(QStringLiteral("^MESSAGE BOX\\|%1\\|").arg(int(QMessageBox::Critical))));
    }
};

QByteArray readFile(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("<unreadable>");
}

void writeFile(const QString &path, const QByteArray &bytes)
{
    QVERIFY(QDir().mkpath(QFileInfo(path).path()));
    QFile file(path);
    QVERIFY(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    QCOMPARE(file.write(bytes), qint64(bytes.size()));
}

// A database with the program's table and one row labelled marker.
void writeDatabase(const QString &path, const QString &marker)
{
    QVERIFY(QDir().mkpath(QFileInfo(path).path()));
    bool ok = false;
    sqlite3(path,
            QString::fromLatin1(RecordDb::createTableStatement)
                + QStringLiteral(";INSERT INTO records (receiveTick, auxInfoJson) VALUES (1, '{\"label\":\"%1\"}');")
                      .arg(marker),
            &ok);
    QVERIFY(ok);
}

} // namespace

class TestStartup : public QObject
{
    Q_OBJECT

private slots:
    void init();

    void logRulesEnableOurDebugOnly();
    void noOpenGlIntegrationUnlessAsked_data();
    void noOpenGlIntegrationUnlessAsked();
    void identityAndTheOnlyResource();
    void windowIconReadBesideTheStart();
    void criticalMessageBox();

    void demoDecision_data();
    void demoDecision();
    void retentionPurge_data();
    void retentionPurge();
    void fatalStoreFailures_data();
    void fatalStoreFailures();
    void demoSourceLookupOrder();
    void secondStartOnTheSameStoreIsRefused_data();
    void secondStartOnTheSameStoreIsRefused();
    void storeLockedByAnotherProcess_data();
    void storeLockedByAnotherProcess();
    void tableWithoutAColumnIsNamed();
    void logFileKeepsTheRunForSupport();
    void signalDuringStartUpOpensNoWindow();
    void readOnlyStoreIsViewedOnly();
    void sharedStoreRefusedOrUnreachable_data();
    void sharedStoreRefusedOrUnreachable();
    void sharedStoreOpensWithoutPurge();

private:
    QString recordsDb() const { return dataHome + "/Kavrelo/Brivane/records.db"; }
    void writeSettings(const QVariantMap &values);
    QString harnessWithoutDemoBeside();
    Run run(const QString &program, const QStringList &arguments);

    QString dataHome;
    QString configHome;
    int caseCount = 0;
};

// Each case has its own data, configuration and temporary folders, shared
// with the processes it starts through the inherited environment.
void TestStartup::init()
{
    const QString base = IsolatedEnvironment::path(QStringLiteral("case-%1").arg(++caseCount));
    dataHome = base + "/data";
    configHome = base + "/config";
    for (const QString &dir : {dataHome, configHome, base + "/tmp"})
        QVERIFY(QDir().mkpath(dir));
    qputenv("XDG_DATA_HOME", QFile::encodeName(dataHome));
    qputenv("XDG_CONFIG_HOME", QFile::encodeName(configHome));
    qputenv("TMPDIR", QFile::encodeName(base + "/tmp"));
}

// The file the program's native settings read, written directly, since this
// process has fixed its own settings paths already.
void TestStartup::writeSettings(const QVariantMap &values)
{
    QSettings settings(configHome + "/Kavrelo/Brivane.conf", QSettings::IniFormat);
    for (auto it = values.cbegin(); it != values.cend(); ++it)
        settings.setValue(it.key(), it.value());
    settings.sync();
    QCOMPARE(settings.status(), QSettings::NoError);
}

// A copy of the harness in a folder of its own, so no demo.db sits beside it.
QString TestStartup::harnessWithoutDemoBeside()
{
    const QString dir = IsolatedEnvironment::path(QStringLiteral("case-%1/bin").arg(caseCount));
    QDir().mkpath(dir);
    const QString copy = dir + "/brivane_startup_harness";
    if (!QFile::exists(copy))
        QFile::copy(QCoreApplication::applicationDirPath() + "/brivane_startup_harness", copy);
    return copy;
}

Run TestStartup::run(const QString &program, const QStringList &arguments)
{
    Run result;
    QProcess process;
    process.start(program, arguments);
    if (!process.waitForStarted(30000)) {
        result.lines << "could not start " + program;
        return result;
    }
    if (!process.waitForFinished(180000)) {
        process.kill();
        process.waitForFinished(30000);
        result.lines << "timed out";
    }
    if (process.exitStatus() == QProcess::NormalExit)
        result.exitCode = process.exitCode();
    result.lines << QString::fromUtf8(process.readAllStandardError()).split('\n', Qt::SkipEmptyParts);
    return result;
}

void TestStartup::logRulesEnableOurDebugOnly()
{
    prepareProcess();
    QVERIFY(QLoggingCategory::defaultCategory()->isDebugEnabled());
    QVERIFY(QLoggingCategory("brivane.anything").isDebugEnabled());
    QVERIFY(!QLoggingCategory("qt.qpa.anything").isDebugEnabled());
    QVERIFY(QLoggingCategory("qt.qpa.anything").isWarningEnabled());
}

void TestStartup::noOpenGlIntegrationUnlessAsked_data()
{
    QTest::addColumn<QByteArray>("given");
    QTest::addColumn<QByteArray>("expected");
    QTest::newRow("not set: none") << QByteArray() << QByteArray("none");
    QTest::newRow("a choice stands") << QByteArray("xcb_glx") << QByteArray("xcb_glx");
    QTest::newRow("an empty choice stands") << QByteArray("") << QByteArray("");
}

void TestStartup::noOpenGlIntegrationUnlessAsked()
{
    QFETCH(QByteArray, given);
    QFETCH(QByteArray, expected);
    if (given.isNull())
        qunsetenv("QT_XCB_GL_INTEGRATION");
    else
        qputenv("QT_XCB_GL_INTEGRATION", given);
    prepareProcess();
    QVERIFY(qEnvironmentVariableIsSet("QT_XCB_GL_INTEGRATION"));
    QCOMPARE(qgetenv("QT_XCB_GL_INTEGRATION"), expected);
    qunsetenv("QT_XCB_GL_INTEGRATION");
}

void TestStartup::identityAndTheOnlyResource()
{
    setApplicationIdentity();
    QCOMPARE(QCoreApplication::organizationName(), QStringLiteral("Kavrelo"));
    QCOMPARE(QCoreApplication::applicationName(), QStringLiteral("Brivane"));
    // Read on a thread, given on asking.
    showWindowIcon();
    QVERIFY(QApplication::windowIcon().availableSizes().contains(QSize(256, 256)));

    const QImage icon(QStringLiteral(":/icons/brivaneIcon256.png"));
    QCOMPARE(icon.size(), QSize(256, 256));
    QVERIFY(icon.hasAlphaChannel());
    QCOMPARE(qAlpha(icon.pixel(0, 0)), 0);          // rounded corner
    QCOMPARE(qAlpha(icon.pixel(128, 128)), 255);    // the tile
    QCOMPARE(QDir(QStringLiteral(":/icons")).entryList(), QStringList({"brivaneIcon256.png"}));
    QCOMPARE(readFile(":/icons/brivaneIcon256.png"),
             readFile(QStringLiteral(BRIVANE_SOURCE_DIR "/app/icons/brivaneIcon256.png")));
}

// The icon is read on a thread while the start goes on; the window is
// shown with it.
void TestStartup::windowIconReadBesideTheStart()
{
    QApplication::setWindowIcon(QIcon());
    setApplicationIdentity();
    MainWindow window(nullptr, nullptr);
    showMainWindow(window);
    QVERIFY(window.windowIcon().availableSizes().contains(QSize(256, 256)));
    // As a pixmap holds it: premultiplied.
    QCOMPARE(window.windowIcon().pixmap(256).toImage().convertToFormat(QImage::Format_ARGB32_Premultiplied),
             QImage(QStringLiteral(":/icons/brivaneIcon256.png")).convertToFormat(QImage::Format_ARGB32_Premultiplied));
}

void TestStartup::criticalMessageBox()
{
    QString seen;
    QTimer answerer;
    connect(&answerer, &QTimer::timeout, [&]() {
        auto *box = qobject_cast<QMessageBox *>(QApplication::activeModalWidget());
        if (!box)
            return;
        QStringList buttons;
        for (QAbstractButton *button : box->buttons())
            buttons << button->text();
        seen = QStringLiteral("%1|%2|%3|%4|%5")
                   .arg(int(box->icon()))
                   .arg(box->windowTitle(), box->text(), buttons.join(','))
                   .arg(box->parentWidget() ? "parent" : "no parent");
        box->button(QMessageBox::Ok)->click();
    });
    answerer.start(20);
    showCriticalMessage(QStringLiteral("Неизвестная ошибка инициализации Bluetooth (код -7)."),
                        QMessageBox::Warning);
    QCOMPARE(seen, QStringLiteral("%1|Критическая ошибка|Неизвестная ошибка инициализации Bluetooth (код -7).|OK|no parent")
                       .arg(int(QMessageBox::Warning)));
}

void TestStartup::demoDecision_data()
{
    QTest::addColumn<QVariantMap>("settings");
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<bool>("demo");

    const QVariantMap none;
    const QVariantMap settingOn{{"app/demoMode", true}};
    const QVariantMap settingOff{{"app/demoMode", false}};
    QTest::newRow("nothing") << none << QStringList() << false;
    QTest::newRow("--demo alone") << none << QStringList{"--demo"} << true;
    QTest::newRow("--demo after other arguments") << none << QStringList{"records", "-v", "--demo"} << true;
    QTest::newRow("--demo before other arguments") << none << QStringList{"--demo", "records"} << true;
    QTest::newRow("setting false, --demo given") << settingOff << QStringList{"--demo"} << true;
    QTest::newRow("setting true, no argument") << settingOn << QStringList() << true;
    QTest::newRow("--DEMO does not count") << none << QStringList{"--DEMO"} << false;
    QTest::newRow("--demo=1 does not count") << none << QStringList{"--demo=1"} << false;
    QTest::newRow("-demo does not count") << none << QStringList{"-demo"} << false;
    QTest::newRow("demo does not count") << none << QStringList{"demo"} << false;
    QTest::newRow("setting false alone") << settingOff << QStringList() << false;
}

// Run where no demonstration source exists: a demonstration run ends with the
// demonstration failure, a normal run opens records.db and ends well.
void TestStartup::demoDecision()
{
    QFETCH(QVariantMap, settings);
    QFETCH(QStringList, arguments);
    QFETCH(bool, demo);

    writeSettings(settings);
    const Run result = run(harnessWithoutDemoBeside(), arguments);
    if (demo) {
        QCOMPARE(result.exitCode, 1);
        QVERIFY2(result.lines.contains("RecordDb: Demo database file demo.db not found"),
                 qPrintable(result.lines.join('\n')));
        QVERIFY(result.lines.contains("FATAL ERROR: " + demoFailureText));
        QCOMPARE(result.boxes(), QStringList({QStringLiteral("MESSAGE BOX|%1|Критическая ошибка|%2|OK")
                                                  .arg(int(QMessageBox::Critical))
                                                  .arg(demoFailureText)}));
        QVERIFY(!QFile::exists(recordsDb()));
    } else {
        QCOMPARE(result.exitCode, 0);
        QVERIFY2(result.criticalBoxes().isEmpty(), qPrintable(result.lines.join('\n')));
        QVERIFY(QFile::exists(recordsDb()));
    }
}

void TestStartup::retentionPurge_data()
{
    QTest::addColumn<QVariantMap>("settings");
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<QString>("remaining");
    QTest::addColumn<bool>("warns");
    QTest::addColumn<QString>("settingsFile");

    // Rows received 400, 31 and 29 days ago and just now.
    QTest::newRow("defaults keep a year") << QVariantMap() << QStringList() << "2,3,4" << false << "";
    QTest::newRow("30 days: older than 720 hours go")
        << QVariantMap{{"db/retentionDays", 30}} << QStringList() << "3,4" << false << "";
    QTest::newRow("purge switched off")
        << QVariantMap{{"db/deleteOldRecords", false}, {"db/retentionDays", 30}} << QStringList() << "1,2,3,4"
        << false << "";
    QTest::newRow("purge switched on")
        << QVariantMap{{"db/deleteOldRecords", true}, {"db/retentionDays", 30}} << QStringList() << "3,4"
        << false << "";
    QTest::newRow("the longest retention the dialog takes")
        << QVariantMap{{"db/retentionDays", 36500}} << QStringList() << "1,2,3,4" << false << "";
    QTest::newRow("demonstration run by argument")
        << QVariantMap{{"db/retentionDays", 30}} << QStringList{"--demo"} << "1,2,3,4" << false << "";
    QTest::newRow("demonstration run by setting")
        << QVariantMap{{"db/retentionDays", 1}, {"app/demoMode", true}} << QStringList() << "1,2,3,4" << false << "";

    // Values the program never writes, with a warning: they purge nothing,
    // never read as a switch or a day count they resemble.
    for (const char *value : {"no", "off", "yes", "0", "1", "TRUE", "False", ""})
        QTest::newRow(qPrintable(QStringLiteral("switch \"%1\"").arg(value)))
            << QVariantMap{{"db/deleteOldRecords", value}, {"db/retentionDays", 30}} << QStringList() << "1,2,3,4"
            << true << "";
    for (const char *value : {" 30", "30 ", "4294967297", "+1", "-1", "0", "1e3", "abc", "030", "36501",
                              "100000000", "1.5", ""})
        QTest::newRow(qPrintable(QStringLiteral("days \"%1\"").arg(value)))
            << QVariantMap{{"db/retentionDays", value}} << QStringList() << "1,2,3,4" << true << "";

    // A settings file that exists but cannot be read gives the defaults
    // (purge, 365 days): it purges nothing this run, with a warning.
    for (const char *file : {"folder", "device"})
        QTest::newRow(qPrintable(QStringLiteral("settings file a %1").arg(file)))
            << QVariantMap{{"db/deleteOldRecords", false}} << QStringList() << "1,2,3,4" << true << file;
    QTest::newRow("settings file a dangling link")
        << QVariantMap{{"db/deleteOldRecords", false}} << QStringList() << "1,2,3,4" << true << "dangling link";
}

void TestStartup::retentionPurge()
{
    QFETCH(QVariantMap, settings);
    QFETCH(QStringList, arguments);
    QFETCH(QString, remaining);
    QFETCH(bool, warns);
    QFETCH(QString, settingsFile);

    writeSettings(settings);
    // The settings file replaced by something that cannot be read as one.
    const QString conf = configHome + "/Kavrelo/Brivane.conf";
    if (settingsFile == "folder") {
        QVERIFY(QFile::remove(conf));
        QVERIFY(QDir().mkpath(conf));
    } else if (settingsFile == "device") {
        QVERIFY(QFile::remove(conf));
        QVERIFY(QFile::link("/dev/zero", conf));
    } else if (settingsFile == "dangling link") {
        QVERIFY(QFile::remove(conf));
        QVERIFY(QFile::link(configHome + "/nothing-here", conf));
    }
    writeDatabase(dataHome + "/brivane/demo.db", "demo");
    const qint64 now = QDateTime::currentMSecsSinceEpoch();
    QVERIFY(QDir().mkpath(QFileInfo(recordsDb()).path()));
    bool ok = false;
    sqlite3(recordsDb(),
            QString::fromLatin1(RecordDb::createTableStatement)
                + QStringLiteral(";INSERT INTO records (id, receiveTick) VALUES (1, %1), (2, %2), (3, %3), (4, %4);")
                      .arg(now - 400 * msPerDay)
                      .arg(now - 31 * msPerDay)
                      .arg(now - 29 * msPerDay)
                      .arg(now),
            &ok);
    QVERIFY(ok);

    const Run result = run(QCoreApplication::applicationDirPath() + "/brivane_startup_harness", arguments);
    QCOMPARE(result.exitCode, 0);
    QVERIFY2(result.criticalBoxes().isEmpty(), qPrintable(result.lines.join('\n')));
    QCOMPARE(sqlite3(recordsDb(), "SELECT group_concat(id) FROM (SELECT id FROM records ORDER BY id);"),
             remaining);
    const QStringList warnings = result.lines.filter("Startup: setting not understood,");
    QVERIFY2(warnings.size() == (warns ? 1 : 0), qPrintable(result.lines.join('\n')));
    // A purge says what it did: one log line with the ids, one status line.
    const int purged = 4 - remaining.count(',') - 1;
    const QStringList purgeLines = result.lines.filter("Startup: purged");
    const QStringList window = result.lines.filter(QRegularExpression("^WINDOW\\|"));
    QCOMPARE(window.size(), 1);
    if (purged > 0) {
        QCOMPARE(purgeLines.size(), 1);
        QVERIFY2(purgeLines.first().contains(QStringLiteral(" %1 records").arg(purged))
                     && purgeLines.first().endsWith(purged == 1 ? "ids 1" : QStringLiteral("ids 1-%1").arg(purged)),
                 qPrintable(purgeLines.first()));
        QVERIFY2(window.first().contains(QStringLiteral("При запуске удалено старых записей: %1").arg(purged)),
                 qPrintable(window.first()));
    } else {
        QVERIFY2(purgeLines.isEmpty(), qPrintable(result.lines.join('\n')));
        QVERIFY2(window.first().endsWith('|'), qPrintable(window.first()));
    }
}

void TestStartup::fatalStoreFailures_data()
{
    QTest::addColumn<QString>("failure");
    QTest::addColumn<QString>("logLine");
    QTest::newRow("corrupt records.db") << "corrupt" << "RecordDb: Failed to create table: \"";
    QTest::newRow("data directory blocked by a file")
        << "blocked" << "RecordDb: Failed to create data directory: \"";
}

// The user's file stays byte for byte as it was; nothing after the store is made.
void TestStartup::fatalStoreFailures()
{
    QFETCH(QString, failure);
    QFETCH(QString, logLine);

    QByteArray garbage;
    for (int i = 0; i < 4096; ++i)
        garbage.append(char((i * 131 + 7) & 0xff));
    const QString victim = failure == "corrupt" ? recordsDb() : dataHome + "/Kavrelo";
    writeFile(victim, garbage);
    writeSettings({{"db/retentionDays", 1}});

    const Run result = run(QCoreApplication::applicationDirPath() + "/brivane_startup_harness", {});
    QCOMPARE(result.exitCode, 1);
    const QString all = result.lines.join('\n');
    QVERIFY2(!result.lines.filter(QRegularExpression("^" + QRegularExpression::escape(logLine))).isEmpty(),
             qPrintable(all));
    QVERIFY2(result.lines.contains("FATAL ERROR: " + kStoreFailureText), qPrintable(all));
    QCOMPARE(result.boxes(), QStringList({QStringLiteral("MESSAGE BOX|%1|Критическая ошибка|%2|OK")
                                              .arg(int(QMessageBox::Critical))
                                              .arg(kStoreFailureText)}));
    QVERIFY(!result.lines.contains("MAIN WINDOW SHOWN"));
    QCOMPARE(readFile(victim), garbage);
    if (failure == "corrupt")
        QCOMPARE(QDir(QFileInfo(recordsDb()).path()).entryList(QDir::Files), QStringList({"records.db", "records.db.lock"}));
}

// The per-user data location wins over demo.db beside the program; with only
// the one beside the program, that one is used. The source itself is unchanged.
void TestStartup::demoSourceLookupOrder()
{
    const QString harness = harnessWithoutDemoBeside();
    const QString beside = QFileInfo(harness).path() + "/demo.db";
    writeDatabase(beside, "beside");
    const QByteArray besideBytes = readFile(beside);
    const QString copy = qEnvironmentVariable("XDG_RUNTIME_DIR") + QStringLiteral("/brivane/brivane_demo_session.db");
    const QString labelOfCopy = "SELECT json_extract(auxInfoJson, '$.label') FROM records;";

    Run result = run(harness, {"--demo"});
    QCOMPARE(result.exitCode, 0);
    QVERIFY2(result.criticalBoxes().isEmpty(), qPrintable(result.lines.join('\n')));
    QCOMPARE(sqlite3(copy, labelOfCopy), QStringLiteral("beside"));

    writeDatabase(dataHome + "/brivane/demo.db", "data location");
    result = run(harness, {"--demo"});
    QCOMPARE(result.exitCode, 0);
    QCOMPARE(sqlite3(copy, labelOfCopy), QStringLiteral("data location"));
    QCOMPARE(readFile(beside), besideBytes);
    QVERIFY(!QFile::exists(recordsDb()));
}

void TestStartup::secondStartOnTheSameStoreIsRefused_data()
{
    QTest::addColumn<bool>("demo");
    QTest::addColumn<QString>("runtime");
    QTest::newRow("records") << false << "same";
    QTest::newRow("demonstration") << true << "same";
    // The lock lies beside the store: another runtime folder, or none,
    // meets it all the same.
    QTest::newRow("records, no runtime folder") << false << "none";
    QTest::newRow("records, another runtime folder") << false << "other";
}

// A program already running on the store (stood in for by this process
// holding its lock): the second start says so and ends, touching nothing;
// the other store is free.
void TestStartup::secondStartOnTheSameStoreIsRefused()
{
    QFETCH(bool, demo);
    QFETCH(QString, runtime);
    writeDatabase(dataHome + "/brivane/demo.db", "demo");
    writeDatabase(recordsDb(), "mine");
    const QByteArray before = readFile(recordsDb());
    const QString demoCopy = DemoCopy::workingCopyPath();
    QFile::remove(demoCopy);
    const QStringList demoArgument = demo ? QStringList{"--demo"} : QStringList{};
    const QStringList otherArgument = demo ? QStringList{} : QStringList{"--demo"};

    InstanceLock running;
    QCOMPARE(running.acquire(demo ? demoCopy : recordsDb()), InstanceLock::Acquired);
    const QByteArray ownRuntime = qgetenv("XDG_RUNTIME_DIR");
    if (runtime == "none") {
        qunsetenv("XDG_RUNTIME_DIR");
    } else if (runtime == "other") {
        const QString other = IsolatedEnvironment::path(QStringLiteral("case-%1/runtime").arg(caseCount));
        QVERIFY(QDir().mkpath(other));
        QVERIFY(::chmod(QFile::encodeName(other).constData(), 0700) == 0);
        qputenv("XDG_RUNTIME_DIR", QFile::encodeName(other));
    }
    Run result = run(QCoreApplication::applicationDirPath() + "/brivane_startup_harness", demoArgument);
    qputenv("XDG_RUNTIME_DIR", ownRuntime);
    const QString all = result.lines.join('\n');
    QCOMPARE(result.exitCode, 1);
    QCOMPARE(result.boxes(),
             QStringList({QStringLiteral("MESSAGE BOX|%1|Критическая ошибка|Программа Brivane уже запущена и работает "
                                         "с этой базой записей. Перейдите в её окно.|OK")
                              .arg(int(QMessageBox::Warning))}));
    QVERIFY2(!result.lines.contains("MAIN WINDOW SHOWN"), qPrintable(all));
    QVERIFY2(!result.lines.filter("Startup: the store is in use by another running program:").isEmpty(), qPrintable(all));
    QCOMPARE(readFile(recordsDb()), before);
    QVERIFY(!QFile::exists(demoCopy));

    result = run(QCoreApplication::applicationDirPath() + "/brivane_startup_harness", otherArgument);
    QCOMPARE(result.exitCode, 0);
    QVERIFY2(result.lines.contains("MAIN WINDOW SHOWN"), qPrintable(result.lines.join('\n')));
}

void TestStartup::storeLockedByAnotherProcess_data()
{
    QTest::addColumn<QString>("lock");
    QTest::newRow("writing") << "BEGIN IMMEDIATE";
    QTest::newRow("exclusive") << "BEGIN EXCLUSIVE";
}

// Another process holds the store locked: start-up ends with the fatal box
// after the driver's one wait of a few seconds, however many records are
// due for the purge (not one wait per record, and then a window on a store
// that takes no download), and every record is still there.
void TestStartup::storeLockedByAnotherProcess()
{
    QFETCH(QString, lock);
    writeSettings({{"db/retentionDays", 1}});
    QVERIFY(QDir().mkpath(QFileInfo(recordsDb()).path()));
    bool ok = false;
    QString rows;
    for (int id = 1; id <= 7; ++id)
        rows += QStringLiteral("%1(%2, 1)").arg(id > 1 ? "," : "").arg(id);
    sqlite3(recordsDb(),
            QString::fromLatin1(RecordDb::createTableStatement) + ";"
                + QString::fromLatin1(RecordDb::createListIndexStatement)
                + QStringLiteral(";INSERT INTO records (id, receiveTick) VALUES %1;").arg(rows),
            &ok);
    QVERIFY(ok);

    Run result;
    {
        QSqlDatabase other = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), QStringLiteral("other"));
        other.setDatabaseName(recordsDb());
        QVERIFY(other.open());
        QSqlQuery hold(other);
        QVERIFY2(hold.exec(lock), qPrintable(hold.lastError().text()));
        result = run(QCoreApplication::applicationDirPath() + "/brivane_startup_harness", {});
        QVERIFY(hold.exec(QStringLiteral("ROLLBACK")));
        other.close();
    }
    QSqlDatabase::removeDatabase(QStringLiteral("other"));

    const QString all = result.lines.join('\n');
    QCOMPARE(result.exitCode, 1);
    // Not a broken disk: the user is told another program uses the store.
    QVERIFY2(!result.lines.filter("FATAL ERROR: База записей занята другой программой: " + recordsDb()).isEmpty(),
             qPrintable(all));
    QVERIFY(!result.lines.contains("MAIN WINDOW SHOWN"));
    QCOMPARE(sqlite3(recordsDb(), "SELECT count(*) FROM records;"), QStringLiteral("7"));
}

// Without QT_LOGGING_RULES the log file holds the run's info lines (start
// with the store, a purge, exit) and warnings, no debug line.
void TestStartup::logFileKeepsTheRunForSupport()
{
    qunsetenv("QT_LOGGING_RULES");
    writeSettings({{"db/retentionDays", 1}});
    QVERIFY(QDir().mkpath(QFileInfo(recordsDb()).path()));
    bool ok = false;
    sqlite3(recordsDb(),
            QString::fromLatin1(RecordDb::createTableStatement)
                + QStringLiteral(";INSERT INTO records (id, receiveTick) VALUES (1, 1), (2, %1);")
                      .arg(QDateTime::currentMSecsSinceEpoch()),
            &ok);
    QVERIFY(ok);
    const Run result = run(QCoreApplication::applicationDirPath() + "/brivane_startup_harness", {});
    QCOMPARE(result.exitCode, 0);
    const QString log = QString::fromUtf8(readFile(dataHome + "/Kavrelo/Brivane/logs/brivane.log"));
    QVERIFY2(log.contains(QStringLiteral("info Startup: Brivane %1 store \"%2\" demonstration no read-only no\n")
                              .arg(QStringLiteral(BRIVANE_VERSION_FOR_TESTS), recordsDb())),
             qPrintable(log));
    QVERIFY2(log.contains("info Startup: purged 1 records received more than 1 days before the newest record and "
                          "the clock, ids 1\n"),
             qPrintable(log));
    QVERIFY2(log.contains("info Exit: status 0\n"), qPrintable(log));
    QVERIFY2(!log.contains(" debug "), qPrintable(log));
}

// SIGTERM while start-up still runs (here while its Bluetooth warning
// waits): the program ends in order without building the window, which
// would draw the newest record first.
void TestStartup::signalDuringStartUpOpensNoWindow()
{
    writeDatabase(recordsDb(), "mine");
    qputenv("BRIVANE_HARNESS_SIGTERM_AT_BOX", "1");
    const Run result = run(QCoreApplication::applicationDirPath() + "/brivane_startup_harness", {});
    qunsetenv("BRIVANE_HARNESS_SIGTERM_AT_BOX");
    const QString all = result.lines.join('\n');
    QCOMPARE(result.exitCode, 0);
    QCOMPARE(result.boxes().size(), 1);
    QVERIFY2(!all.contains("[CtgDrawer::draw]") && !result.lines.contains("MAIN WINDOW SHOWN"), qPrintable(all));
    QVERIFY2(result.lines.contains("Exit: ended by a signal during start-up"), qPrintable(all));
}

// A records table every list query would fail on: the fatal box names the
// missing columns and the file, which stays as it was.
void TestStartup::tableWithoutAColumnIsNamed()
{
    QVERIFY(QDir().mkpath(QFileInfo(recordsDb()).path()));
    bool ok = false;
    sqlite3(recordsDb(),
            "CREATE TABLE records (id INTEGER PRIMARY KEY AUTOINCREMENT, recordData BLOB, recordHdr BLOB, "
            "receiveTick BIGINT, sent INTEGER); INSERT INTO records (receiveTick) VALUES (1);",
            &ok);
    QVERIFY(ok);
    const QByteArray before = readFile(recordsDb());
    const Run result = run(QCoreApplication::applicationDirPath() + "/brivane_startup_harness", {});
    const QString all = result.lines.join('\n');
    QCOMPARE(result.exitCode, 1);
    QVERIFY2(!result.lines.filter("FATAL ERROR: База записей повреждена: в таблице records нет столбцов "
                                  "recordStartTick, auxInfoJson.").isEmpty(),
             qPrintable(all));
    QVERIFY2(all.contains("Файл: " + recordsDb()), qPrintable(all));
    QVERIFY(!result.lines.contains("MAIN WINDOW SHOWN"));
    QCOMPARE(readFile(recordsDb()), before);
}

// A store on a file system mounted read-only (in a private mount namespace,
// as root may make one): the window opens, says "только чтение" in its title
// and status line, and nothing is purged.
void TestStartup::readOnlyStoreIsViewedOnly()
{
    if (QProcess::execute("unshare", {"-m", "true"}) != 0)
        QSKIP("no private mount namespace here");
    writeSettings({{"db/retentionDays", 1}});
    QVERIFY(QDir().mkpath(QFileInfo(recordsDb()).path()));
    bool ok = false;
    sqlite3(recordsDb(),
            QString::fromLatin1(RecordDb::createTableStatement)
                + ";INSERT INTO records (id, receiveTick) VALUES (1, 1), (2, 1000);",
            &ok);
    QVERIFY(ok);
    const QByteArray before = readFile(recordsDb());
    const QString folder = QFileInfo(recordsDb()).path();
    // The user tries to delete the record shown.
    qputenv("BRIVANE_HARNESS_DELETE_SHOWN", "1");
    const Run result = run("unshare", {"-m", "sh", "-c",
                                       "mount --bind \"$0\" \"$0\" && mount -o remount,bind,ro \"$0\" && exec \"$1\"",
                                       folder, QCoreApplication::applicationDirPath() + "/brivane_startup_harness"});
    qunsetenv("BRIVANE_HARNESS_DELETE_SHOWN");
    const QString all = result.lines.join('\n');
    QCOMPARE(result.exitCode, 0);
    const QStringList window = result.lines.filter(QRegularExpression("^WINDOW\\|"));
    QCOMPARE(window.size(), 1);
    QVERIFY2(window.first().startsWith("WINDOW|Brivane Suite [только чтение]|База записей открыта только для чтения"),
             qPrintable(all));
    QVERIFY2(!result.lines.filter("Startup: the store is read-only, no purge this run").isEmpty(), qPrintable(all));
    QVERIFY2(result.criticalBoxes().isEmpty(), qPrintable(all));
    // The delete is refused before any question, and says why.
    QVERIFY2(all.contains("MESSAGE BOX|1|Удаление записи|База записей открыта только для чтения: запись не удалена"),
             qPrintable(all));
    QCOMPARE(readFile(recordsDb()), before);
}


void TestStartup::sharedStoreRefusedOrUnreachable_data()
{
    QTest::addColumn<QVariantMap>("settings");
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<QString>("boxText");
    QTest::addColumn<QString>("logLine");

    const QString password = QStringLiteral("Адрес базы данных содержит пароль.");
    const QString refusedLine = QStringLiteral("Startup: the store address (db/url or --db) was refused:");
    QTest::newRow("password in the setting")
        << QVariantMap{{"db/url", "postgresql://ws1:s3cr3t@db.ward/ctg"}} << QStringList() << password << refusedLine;
    QTest::newRow("password as an option of --db")
        << QVariantMap() << QStringList{"--db", "postgresql://db.ward/ctg?password=s3cr3t"} << password << refusedLine;
    QTest::newRow("not a postgresql address")
        << QVariantMap() << QStringList{"--db=mysql://db.ward/ctg"}
        << QStringLiteral("Адрес базы данных (настройка «db/url» или параметр --db) не понят") << refusedLine;
    // Nobody answers on the socket: the run ends as for a file that cannot
    // be opened, and says what to do.
    QTest::newRow("server unreachable")
        << QVariantMap{{"db/url", "postgresql:///ctg?host=/nonexistent-brivane-socket"}} << QStringList()
        << QStringLiteral("Не удалось подключиться к общей базе записей отделения: postgresql:///ctg")
        << QStringLiteral("RecordDb: Failed to open the shared store:");
}

void TestStartup::sharedStoreRefusedOrUnreachable()
{
    QFETCH(QVariantMap, settings);
    QFETCH(QStringList, arguments);
    QFETCH(QString, boxText);
    QFETCH(QString, logLine);
    writeSettings(settings);

    const Run result = run(QCoreApplication::applicationDirPath() + "/brivane_startup_harness", arguments);
    const QString all = result.lines.join('\n');
    QCOMPARE(result.exitCode, 1);
    QCOMPARE(result.criticalBoxes().size(), 1);
    QVERIFY2(result.criticalBoxes().first().contains(boxText), qPrintable(all));
    QVERIFY2(!result.lines.filter(logLine).isEmpty(), qPrintable(all));
    QVERIFY2(!result.lines.filter("FATAL ERROR: ").isEmpty(), qPrintable(all));
    // A secret never reaches a box or the log.
    QVERIFY2(!all.contains("s3cr3t"), qPrintable(all));
    QVERIFY(!result.lines.contains("MAIN WINDOW SHOWN"));
    // The file of the default store was not made on the way.
    QVERIFY(!QFile::exists(recordsDb()));
}

// A ward's store opens the window; its records are not this workstation's
// to purge, however short the retention.
void TestStartup::sharedStoreOpensWithoutPurge()
{
    if (BrivaneTest::PostgresServer::binDirectory().isEmpty())
        QSKIP("PostgreSQL is not installed (/usr/lib/postgresql/*/bin): the shared store cannot be tried");
    BrivaneTest::PostgresServer server;
    QString error;
    QVERIFY2(server.start(&error), qPrintable(error));
    const QString url = server.createDatabase(QStringLiteral("ward"), &error);
    QVERIFY2(!url.isEmpty(), qPrintable(error));
    {
        RecordDb ward;
        QVERIFY(ward.openShared(StoreLocation::fromUrl(url)));
        QVERIFY(ward.saveRecord("old record", "HDR", 60, 1, "Палата 1", "QVX1") > 0);
    }
    QVERIFY(server.execute("ward", "UPDATE records SET receiveTick = 1000"));
    writeSettings({{"db/retentionDays", 1}, {"db/url", url}});

    const Run result = run(QCoreApplication::applicationDirPath() + "/brivane_startup_harness", {});
    const QString all = result.lines.join('\n');
    QCOMPARE(result.exitCode, 0);
    QVERIFY2(result.lines.contains("MAIN WINDOW SHOWN"), qPrintable(all));
    QVERIFY2(result.criticalBoxes().isEmpty(), qPrintable(all));
    QString count;
    QVERIFY(server.execute("ward", "SELECT count(*) FROM records", &count));
    QCOMPARE(count, QStringLiteral("1"));
}

BRIVANE_TEST_MAIN(TestStartup)
#include "tst_startup.moc"
