// `cmake --install` into a private prefix, as a packager or an administrator
// runs it: the files a desktop needs are there and valid, and the installed
// program and export tool find the demonstration database under that prefix
// alone (the test's data locations list no folder of it).
#include "simulator.h"
#include "startup.h"
#include "testenv.h"

#include <QDir>
#include <QFileInfo>
#include <QImage>
#include <QProcess>
#include <QRegularExpression>
#include <QSettings>
#include <QStandardPaths>
#include <QtTest>

#include <csignal>

using BrivaneTest::IsolatedEnvironment;

namespace {

constexpr int Deadline = 60000;   // generous: a loaded 2-core machine
const QString appId = QStringLiteral("org.kavrelo.Brivane");
const int iconSizes[] = {16, 22, 24, 32, 48, 64, 128, 256};

QByteArray readFile(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

struct Tool
{
    int exitCode = -1;
    QByteArray output;
};

Tool runTool(const QString &program, const QStringList &arguments)
{
    QProcess process;
    process.setProcessChannelMode(QProcess::MergedChannels);
    process.start(program, arguments);
    Tool result;
    if (process.waitForFinished(Deadline) && process.exitStatus() == QProcess::NormalExit)
        result.exitCode = process.exitCode();
    result.output = process.readAll();
    return result;
}

// A desktop entry's keys of its main group.
QMap<QString, QString> desktopEntry(const QString &path)
{
    QMap<QString, QString> keys;
    bool inMain = false;
    for (const QByteArray &raw : readFile(path).split('\n')) {
        const QString line = QString::fromUtf8(raw).trimmed();
        if (line.startsWith(QLatin1Char('[')))
            inMain = line == QLatin1String("[Desktop Entry]");
        else if (inMain && line.contains(QLatin1Char('=')))
            keys.insert(line.section(QLatin1Char('='), 0, 0), line.section(QLatin1Char('='), 1));
    }
    return keys;
}

} // namespace

class TestInstall : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();

    void layoutUnderThePrefix_data();
    void layoutUnderThePrefix();
    void installedGuideHasItsPictures();
    void iconAtEverySizeIsTheWindowIcon();
    void desktopFilesValidateAndPointAtInstalledFiles();
    void exportToolFindsTheInstalledDemonstration();
    void commandLineAnsweredWithoutAWindow_data();
    void commandLineAnsweredWithoutAWindow();
    void installedProgramRunsTheDemonstrationAndEndsInOrder();
    void terminationWhileAStartUpBoxWaitsEndsTheProgram();

private:
    QString installed(const QString &relative) const { return m_prefix + QLatin1Char('/') + relative; }
    // The installed program, started with this test's isolated environment.
    void startProgram(QProcess &program, const QStringList &arguments, const QString &systemBus);
    void terminate(QProcess &program, QByteArray &output);

    QString m_prefix;
};

void TestInstall::initTestCase()
{
    m_prefix = IsolatedEnvironment::path(QStringLiteral("prefix"));
    const Tool install = runTool(QStringLiteral(BRIVANE_CMAKE_COMMAND),
                                 {"--install", BRIVANE_BINARY_DIR, "--prefix", m_prefix});
    QVERIFY2(install.exitCode == 0, install.output.constData());
}

void TestInstall::layoutUnderThePrefix_data()
{
    QTest::addColumn<QString>("path");
    QTest::addColumn<bool>("executable");
    QTest::newRow("program") << "bin/brivane" << true;
    QTest::newRow("export tool") << "bin/brivane-export" << true;
    QTest::newRow("demonstration database") << "share/brivane/demo.db" << false;
    QTest::newRow("desktop entry") << "share/applications/" + appId + ".desktop" << false;
    QTest::newRow("metainfo") << "share/metainfo/" + appId + ".metainfo.xml" << false;
    QTest::newRow("user's guide") << "share/doc/brivane/README.md" << false;
    QTest::newRow("data attribution") << "share/doc/brivane/data/ctg-real/README.md" << false;
    QTest::newRow("data notes") << "share/doc/brivane/data/README.md" << false;
    QTest::newRow("licence") << "share/doc/brivane/LICENSE" << false;
    QTest::newRow("program's manual page") << "share/man/man1/brivane.1" << false;
    QTest::newRow("export tool's manual page") << "share/man/man1/brivane-export.1" << false;
    QTest::newRow("scalable icon") << "share/icons/hicolor/scalable/apps/" + appId + ".svg" << false;
}

void TestInstall::layoutUnderThePrefix()
{
    QFETCH(QString, path);
    QFETCH(bool, executable);
    const QFileInfo info(installed(path));
    QVERIFY2(info.isFile() && info.size() > 0, qPrintable(info.filePath()));
    QCOMPARE(info.isExecutable(), executable);
    if (path.endsWith(QLatin1String("demo.db")))
        QVERIFY(readFile(info.filePath()) == readFile(QStringLiteral(BRIVANE_BINARY_DIR "/bin/demo.db")));
    if (path.endsWith(QLatin1String("ctg-real/README.md")))
        QVERIFY(readFile(info.filePath()).contains("Open Data Commons Attribution License"));
    if (path.endsWith(QLatin1String("LICENSE")))
        QVERIFY(readFile(info.filePath()).contains("GNU GENERAL PUBLIC LICENSE"));
    if (path.endsWith(QLatin1String(".1")))
        QVERIFY(readFile(info.filePath()).startsWith(".TH "));
    if (path.endsWith(QLatin1String(".svg"))) {
        const QByteArray svg = readFile(info.filePath());
        QVERIFY(svg.contains("<svg ") && svg.contains("viewBox=\"0 0 256 256\"") && svg.trimmed().endsWith("</svg>"));
    }
}

// Every picture the installed guide shows is installed where its link points.
void TestInstall::installedGuideHasItsPictures()
{
    const QString guide = installed(QStringLiteral("share/doc/brivane/README.md"));
    const QString text = QString::fromUtf8(readFile(guide));
    QRegularExpression image(QStringLiteral("!\\[[^\\]]*\\]\\(([^)]+)\\)"));
    int pictures = 0;
    for (auto match = image.globalMatch(text); match.hasNext(); ++pictures) {
        const QString link = match.next().captured(1);
        const QString path = QFileInfo(guide).dir().filePath(link);
        QVERIFY2(!QImage(path).isNull(), qPrintable(link));
    }
    QVERIFY(pictures > 0);
}

// Each size drawn for itself, and the 256 px one is the very window icon the
// program carries.
void TestInstall::iconAtEverySizeIsTheWindowIcon()
{
    for (const int size : iconSizes) {
        const QString path = installed(QStringLiteral("share/icons/hicolor/%1x%1/apps/%2.png").arg(size).arg(appId));
        const QImage icon(path, "PNG");
        QVERIFY2(!icon.isNull(), qPrintable(path));
        QCOMPARE(icon.size(), QSize(size, size));
        QVERIFY(icon.hasAlphaChannel());
        QCOMPARE(icon.pixelColor(0, 0).alpha(), 0);   // rounded tile: transparent corner
        QVERIFY(icon.pixelColor(size / 2, size / 5).alpha() == 255);
    }
    setApplicationIdentity();
    const QImage windowIcon(QStringLiteral(":/icons/brivaneIcon256.png"));
    const QImage installed256(installed(QStringLiteral("share/icons/hicolor/256x256/apps/%1.png").arg(appId)));
    QVERIFY(!windowIcon.isNull());
    QCOMPARE(installed256.convertToFormat(QImage::Format_ARGB32), windowIcon.convertToFormat(QImage::Format_ARGB32));
}

void TestInstall::desktopFilesValidateAndPointAtInstalledFiles()
{
    const QString desktopPath = installed("share/applications/" + appId + ".desktop");
    const QString metainfoPath = installed("share/metainfo/" + appId + ".metainfo.xml");
    const QString desktopValidate = QStandardPaths::findExecutable(QStringLiteral("desktop-file-validate"));
    const QString appstream = QStandardPaths::findExecutable(QStringLiteral("appstreamcli"));
    QVERIFY2(!desktopValidate.isEmpty() && !appstream.isEmpty(),
             "desktop-file-validate and appstreamcli are needed (scripts/setup.sh installs them)");

    const Tool desktop = runTool(desktopValidate, {desktopPath});
    QVERIFY2(desktop.exitCode == 0 && desktop.output.trimmed().isEmpty(), desktop.output.constData());
    const Tool metainfo = runTool(appstream, {"validate", "--no-net", "--no-color", metainfoPath});
    QVERIFY2(metainfo.exitCode == 0, metainfo.output.constData());

    const QMap<QString, QString> entry = desktopEntry(desktopPath);
    QCOMPARE(entry.value("Exec"), QStringLiteral("brivane"));
    QCOMPARE(entry.value("Icon"), appId);
    QVERIFY(QFileInfo(installed("bin/" + entry.value("Exec"))).isExecutable());
    // The window's title names the program; the entry names the same one.
    QCOMPARE(entry.value("Name"), QStringLiteral("Brivane"));
    // The window's class on X11 is the application's name: the desktop
    // matches the running window to this entry through it.
    setApplicationIdentity();
    QCOMPARE(entry.value("StartupWMClass"), QCoreApplication::applicationName());
    const QByteArray metainfoText = readFile(metainfoPath);
    QVERIFY(metainfoText.contains("<id>" + appId.toUtf8() + "</id>"));
    QVERIFY(metainfoText.contains("<launchable type=\"desktop-id\">" + appId.toUtf8() + ".desktop</launchable>"));
    QVERIFY(metainfoText.contains("<project_license>GPL-3.0-or-later</project_license>"));
    QVERIFY(metainfoText.contains("<url type=\"homepage\">"));
    QVERIFY(metainfoText.contains("<screenshot type=\"default\">"));
    // Its screenshots are the guide's own pictures.
    QRegularExpression screenshot(QStringLiteral("<image>[^<]*/docs/([^<]+)</image>"));
    for (auto match = screenshot.globalMatch(QString::fromUtf8(metainfoText)); match.hasNext();) {
        const QString name = match.next().captured(1);
        QVERIFY2(QFileInfo::exists(installed(QStringLiteral("share/doc/brivane/docs/") + name)), qPrintable(name));
    }
}

void TestInstall::exportToolFindsTheInstalledDemonstration()
{
    const Tool list = runTool(installed("bin/brivane-export"), {"--demo", "list"});
    QVERIFY2(list.exitCode == 0, list.output.constData());
    // One line for each of the seven demonstration records.
    QCOMPARE(list.output.trimmed().split('\n').size(), 7);
}

void TestInstall::commandLineAnsweredWithoutAWindow_data()
{
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<int>("exitCode");
    QTest::addColumn<QStringList>("said");
    QTest::newRow("--version") << QStringList{"--version"} << 0 << QStringList{"brivane " BRIVANE_VERSION};
    QTest::newRow("--help") << QStringList{"--help"} << 0 << QStringList{"--demo", "--version", "--help"};
    QTest::newRow("--help after --demo") << QStringList{"--demo", "--help"} << 0 << QStringList{"--version"};
    QTest::newRow("unknown option") << QStringList{"--frobnicate"} << 2
                                    << QStringList{"«--frobnicate»", "brivane --help"};
    QTest::newRow("--demo with a value") << QStringList{"--demo=1"} << 2 << QStringList{"«--demo=1»"};
    QTest::newRow("a stray word") << QStringList{"--demo", "records"} << 2 << QStringList{"«records»"};
}

// Answered and ended before any window or store: --version and --help need
// no display at all; an unknown option is named and ends with status 2.
void TestInstall::commandLineAnsweredWithoutAWindow()
{
    QFETCH(QStringList, arguments);
    QFETCH(int, exitCode);
    QFETCH(QStringList, said);
    QProcess program;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("QT_QPA_PLATFORM"), exitCode == 0 ? QStringLiteral("no-such-platform")
                                                                        : QStringLiteral("offscreen"));
    environment.remove(QStringLiteral("DISPLAY"));
    program.setProcessEnvironment(environment);
    program.setProcessChannelMode(QProcess::MergedChannels);
    program.start(installed(QStringLiteral("bin/brivane")), arguments);
    QVERIFY(program.waitForFinished(Deadline));
    const QString output = QString::fromUtf8(program.readAll());
    QCOMPARE(program.exitStatus(), QProcess::NormalExit);
    QVERIFY2(program.exitCode() == exitCode, qPrintable(output));
    for (const QString &text : said)
        QVERIFY2(output.contains(text), qPrintable(output));
    // Nothing was opened: no store appeared.
    QVERIFY(!QFile::exists(qEnvironmentVariable("XDG_DATA_HOME") + QStringLiteral("/Kavrelo/Brivane/records.db")));
}

void TestInstall::startProgram(QProcess &program, const QStringList &arguments, const QString &systemBus)
{
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("DBUS_SYSTEM_BUS_ADDRESS"), systemBus);
    environment.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    program.setProcessEnvironment(environment);
    program.setProcessChannelMode(QProcess::MergedChannels);
    program.start(installed(QStringLiteral("bin/brivane")), arguments);
    QVERIFY(program.waitForStarted(Deadline));
}

// SIGTERM, as the session sends at log-out; the program ends as if its window
// were closed.
void TestInstall::terminate(QProcess &program, QByteArray &output)
{
    program.terminate();
    const bool finished = program.waitForFinished(Deadline);
    if (!finished)
        program.kill();
    output += program.readAll();
    QVERIFY2(finished, output.constData());
    QVERIFY2(program.exitStatus() == QProcess::NormalExit, output.constData());
    QVERIFY2(program.exitCode() == 0, output.constData());
    QVERIFY2(!output.contains("FATAL ERROR"), output.constData());
}

void TestInstall::installedProgramRunsTheDemonstrationAndEndsInOrder()
{
    BrivaneTest::Simulator simulator;
    QVERIFY2(simulator.start(), qPrintable(simulator.errorString()));
    QVERIFY(simulator.addDevice(BrivaneTest::Simulator::monitorProps("00:1A:7D:DA:71:01", "QVX-740 A", -50)));

    QProcess program;
    startProgram(program, {"--demo"}, simulator.busAddress());
    QByteArray output;
    // Discovery runs once Bluetooth is up, right before the window opens;
    // a demonstration database it could not find would have ended the run.
    QTRY_VERIFY_WITH_TIMEOUT((output += program.readAll()).contains("(00:1A:7D:DA:71:01)"), Deadline);
    terminate(program, output);
    QVERIFY2(!output.contains("Ble::stopWorker"), output.constData());

    // The run's info lines, with time and level, in the diagnostics log;
    // the per-advertisement debug lines only on the output, as nothing asked
    // for them in the file.
    const QString logPath = IsolatedEnvironment::path(QStringLiteral("data/Kavrelo/Brivane/logs/brivane.log"));
    QVERIFY(QFile::exists(logPath));
    const QByteArray log = readFile(logPath);
    QVERIFY2(log.contains(" info Startup: Brivane ") && log.contains(" info Exit: status 0\n"), log.constData());
    QVERIFY2(!log.contains("(00:1A:7D:DA:71:01)"), log.constData());
}

// With no system bus the start-up warning waits for its OK; a termination
// signal then ends the run instead of leaving a window behind the box.
void TestInstall::terminationWhileAStartUpBoxWaitsEndsTheProgram()
{
    QProcess program;
    startProgram(program, {"--demo"}, "unix:path=" + IsolatedEnvironment::path("no-system-bus"));
    QByteArray output;
    QTRY_VERIFY_WITH_TIMEOUT((output += program.readAll()).contains("Ble::init: System D-Bus is not connected"),
                             Deadline);
    terminate(program, output);
}

BRIVANE_TEST_MAIN(TestInstall)
#include "tst_install.moc"
