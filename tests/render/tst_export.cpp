#include "testenv.h"

#include "ctgdrawer.h"
#include "recorddb.h"
#include "renderfixtures.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QSqlDatabase>
#include <QSqlQuery>

using namespace RenderFixtures;

namespace {

struct Run
{
    int exitCode = -1;
    QString out;
    QString err;
};

QString exporterPath()
{
    return QCoreApplication::applicationDirPath() + QStringLiteral("/brivane-export");
}

Run runExporter(const QStringList &arguments, const QString &workingDir = BrivaneTest::IsolatedEnvironment::root())
{
    QProcess process;
    process.setWorkingDirectory(workingDir);
    process.start(exporterPath(), arguments);
    Run run;
    if (!process.waitForFinished(300000) || process.exitStatus() != QProcess::NormalExit)
        return run;
    run.exitCode = process.exitCode();
    run.out = QString::fromUtf8(process.readAllStandardOutput());
    run.err = QString::fromUtf8(process.readAllStandardError());
    return run;
}

QByteArray fileHash(const QString &path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return QByteArray();
    return QCryptographicHash::hash(file.readAll(), QCryptographicHash::Sha256);
}

QString freshFolder(const QString &name)
{
    const QString path = BrivaneTest::IsolatedEnvironment::path(name);
    QDir(path).removeRecursively();
    QDir().mkpath(path);
    return path;
}

QStringList fileLines(const QString &path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return {};
    QStringList lines = QString::fromUtf8(file.readAll()).split(QLatin1Char('\n'));
    if (!lines.isEmpty() && lines.last().isEmpty())
        lines.removeLast();
    return lines;
}

} // namespace

class TestExport : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void helpExplainsTheInterface();
    void listsNewestFirst();
    void pngIsTheDrawnPage();
    void pdfIsOneA4LandscapePage();
    void paperPdfKeepsThePageScale();
    void csvHasOneRowPerDeclaredSample();
    void csvOfTwoFetusesAndLostBlocks();
    void demoReadsTheDemonstrationSource();
    void failsClearly_data();
    void failsClearly();
    void neverWritesTheDatabase();

private:
    RecordDb *db = nullptr;
    QString dbPath;
    int oneFetus = 0;
    int twoFetuses = 0;
    int truncated = 0;
    qint64 startTick = 0;
};

void TestExport::initTestCase()
{
    const QString problem = sansFontProblem();
    QVERIFY2(problem.isEmpty(), qPrintable(problem));
    QVERIFY2(QFileInfo(exporterPath()).isExecutable(),
             qPrintable(QStringLiteral("%1 is missing: build the brivane-export target").arg(exporterPath())));

    // The program's names, so the store lands where the exporter looks by
    // default (inside this test's private data folder).
    QCoreApplication::setOrganizationName(QStringLiteral("Kavrelo"));
    QCoreApplication::setApplicationName(QStringLiteral("Brivane"));
    db = new RecordDb(this);
    QVERIFY(db->open(false));
    dbPath = db->databasePath();
    QVERIFY(dbPath.startsWith(BrivaneTest::IsolatedEnvironment::root()));

    startTick = QDateTime(QDate(2024, 3, 14), QTime(9, 5)).toMSecsSinceEpoch();
    AnalysisHeaderContent analysis;
    analysis.events[0] = {{10, -253}};
    RecordDataContent one = steadyRecord(2 * 960, 145, 20);
    one.fhr1Marks = QVector<quint8>(2 * 960, 0);
    one.fhr1Marks[17] = 1;
    oneFetus = db->saveRecord(writeRecordData(one), writeAnalysisHeader(analysis), 120, startTick,
                              QStringLiteral("Bed 3"), QStringLiteral("QVX7-0000-0000-0000-0001"));

    RecordDataContent two = steadyRecord(960, 145, 7, true);
    two.fhr2 = QVector<float>(960, 135.5f);
    two.fhr2Marks = QVector<quint8>(960, 0);
    two.fhr2Marks[1] = 1;
    twoFetuses = db->saveRecord(writeRecordData(two), QByteArray(), 60, 0,
                                QStringLiteral("tab\there\nnewline"), QStringLiteral("QVX7-0000-0000-0000-0002"));

    // 20 blocks declared, 10 held.
    const QByteArray whole = writeRecordData(steadyRecord(120, 150, 30));
    truncated = db->saveRecord(whole.left(256 + 10 * 32), QByteArray(), 7, startTick, QString(), QString());
    QVERIFY(oneFetus > 0 && twoFetuses > oneFetus && truncated > twoFetuses);
}

void TestExport::helpExplainsTheInterface()
{
    const Run run = runExporter({QStringLiteral("--help")});
    QCOMPARE(run.exitCode, 0);
    for (const char *word : {"list", "png", "pdf", "csv", "--db", "--demo", "-o DIR", "read-only",
                             "time_s,fhr1_bpm,fhr2_bpm,toco,mark1,mark2", "Exit status"})
        QVERIFY2(run.out.contains(QLatin1String(word)), word);
    QVERIFY(run.err.isEmpty() || !run.err.contains(QLatin1String("brivane-export:")));
}

void TestExport::listsNewestFirst()
{
    const Run byDefault = runExporter({QStringLiteral("list")});
    QCOMPARE(byDefault.exitCode, 0);
    const QStringList lines = byDefault.out.split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    QCOMPARE(lines.size(), 3);
    const QStringList newest = lines[0].split(QLatin1Char('\t'));
    const QStringList middle = lines[1].split(QLatin1Char('\t'));
    const QStringList oldest = lines[2].split(QLatin1Char('\t'));
    QCOMPARE(newest.size(), 6);
    QCOMPARE(newest[0].toInt(), truncated);
    QCOMPARE(middle[0].toInt(), twoFetuses);
    QCOMPARE(oldest.size(), 6);
    QCOMPARE(oldest[0].toInt(), oneFetus);
    QCOMPARE(oldest[1], QStringLiteral("2024-03-14 09:05:00"));
    QVERIFY(qAbs(QDateTime::fromString(oldest[2], QStringLiteral("yyyy-MM-dd HH:mm:ss"))
                     .secsTo(QDateTime::currentDateTime())) < 600);
    QCOMPARE(oldest.mid(3), QStringList({QStringLiteral("120"), QStringLiteral("Bed 3"),
                                         QStringLiteral("QVX7-0000-0000-0000-0001")}));
    // Unknown start time; control characters of the label do not split the line.
    QCOMPARE(middle[1], QStringLiteral("-"));
    QCOMPARE(middle[4], QStringLiteral("tab here newline"));

    const Run explicitDb = runExporter({QStringLiteral("--db"), dbPath, QStringLiteral("list")});
    QCOMPARE(explicitDb.exitCode, 0);
    QCOMPARE(explicitDb.out, byDefault.out);
}

void TestExport::pngIsTheDrawnPage()
{
    const QString out = freshFolder(QStringLiteral("png"));
    const Run run = runExporter({QStringLiteral("png"), QString::number(oneFetus), QString::number(twoFetuses),
                                 QStringLiteral("-o"), out});
    QCOMPARE(run.exitCode, 0);
    for (int id : {oneFetus, twoFetuses}) {
        const QString path = out + QStringLiteral("/record-%1.png").arg(id);
        QVERIFY(run.out.contains(path));
        const QImage written(path);
        QVERIFY(!written.isNull());
        CtgDrawer drawer(id, db);
        QVERIFY(drawer.draw());
        QCOMPARE(written.convertToFormat(QImage::Format_RGB32), drawer.image);
    }
    // Without -o the files go to the current folder.
    const QString here = freshFolder(QStringLiteral("here"));
    QCOMPARE(runExporter({QStringLiteral("png"), QString::number(truncated)}, here).exitCode, 0);
    QVERIFY(QFile::exists(here + QStringLiteral("/record-%1.png").arg(truncated)));
}

void TestExport::pdfIsOneA4LandscapePage()
{
    const QString out = freshFolder(QStringLiteral("pdf"));
    const Run run = runExporter({QStringLiteral("pdf"), QString::number(twoFetuses), QStringLiteral("-o"), out});
    QCOMPARE(run.exitCode, 0);
    QFile file(out + QStringLiteral("/record-%1.pdf").arg(twoFetuses));
    QVERIFY(file.open(QIODevice::ReadOnly));
    const QByteArray pdf = file.readAll();
    QVERIFY(pdf.startsWith("%PDF-"));
    QVERIFY(pdf.contains("/MediaBox [0 0 842.000000 595.000000]"));
    // The two-fetus page image itself, 1284 pixels high.
    QVERIFY(pdf.contains("/Height 1284"));
}

// The measurements of paper-scale sheets are the paper printing's own test;
// here the tool's switch reaches it: a two-fetus page on portrait A4.
void TestExport::paperPdfKeepsThePageScale()
{
    const QString out = freshFolder(QStringLiteral("paper"));
    const Run run = runExporter({QStringLiteral("pdf"), QStringLiteral("--paper"), QString::number(twoFetuses),
                                 QString::number(oneFetus), QStringLiteral("-o"), out});
    QCOMPARE(run.exitCode, 0);
    QFile two(out + QStringLiteral("/record-%1.pdf").arg(twoFetuses));
    QVERIFY(two.open(QIODevice::ReadOnly));
    const QByteArray pdf = two.readAll();
    QVERIFY(pdf.contains("/MediaBox [0 0 595.000000 842.000000]"));
    QVERIFY(!pdf.contains("/MediaBox [0 0 842.000000 595.000000]"));
    QFile one(out + QStringLiteral("/record-%1.pdf").arg(oneFetus));
    QVERIFY(one.open(QIODevice::ReadOnly));
    QVERIFY(one.readAll().contains("/MediaBox [0 0 842.000000 595.000000]"));
}

void TestExport::csvHasOneRowPerDeclaredSample()
{
    const QString out = freshFolder(QStringLiteral("csv"));
    const Run run = runExporter({QStringLiteral("csv"), QString::number(oneFetus), QStringLiteral("-o"), out});
    QCOMPARE(run.exitCode, 0);
    const QStringList lines = fileLines(out + QStringLiteral("/record-%1.csv").arg(oneFetus));
    QCOMPARE(lines.size(), 1 + 2 * 960);
    QCOMPARE(lines[0], QStringLiteral("time_s,fhr1_bpm,fhr2_bpm,toco,mark1,mark2"));
    QCOMPARE(lines[1], QStringLiteral("0.0000,145.0,,20,0,"));
    QCOMPARE(lines[18], QStringLiteral("1.0625,145.0,,20,1,"));
    QCOMPARE(lines[1920], QStringLiteral("119.9375,145.0,,20,0,"));
}

void TestExport::csvOfTwoFetusesAndLostBlocks()
{
    const QString out = freshFolder(QStringLiteral("csv2"));
    const Run run = runExporter({QStringLiteral("csv"), QString::number(twoFetuses), QString::number(truncated),
                                 QStringLiteral("-o"), out});
    QCOMPARE(run.exitCode, 0);
    const QStringList two = fileLines(out + QStringLiteral("/record-%1.csv").arg(twoFetuses));
    QCOMPARE(two.size(), 1 + 960);
    QCOMPARE(two[1], QStringLiteral("0.0000,145.0,135.5,7,0,0"));
    QCOMPARE(two[2], QStringLiteral("0.0625,145.0,135.5,7,0,1"));

    // 120 samples declared, 60 held: the rest are zeros.
    const QStringList cut = fileLines(out + QStringLiteral("/record-%1.csv").arg(truncated));
    QCOMPARE(cut.size(), 1 + 120);
    QCOMPARE(cut[60], QStringLiteral("3.6875,150.0,,30,0,"));
    QCOMPARE(cut[61], QStringLiteral("3.7500,0.0,,0,0,"));
    QCOMPARE(cut[120], QStringLiteral("7.4375,0.0,,0,0,"));
}

void TestExport::demoReadsTheDemonstrationSource()
{
    const QString demoDir = qEnvironmentVariable("XDG_DATA_HOME") + QStringLiteral("/brivane");
    QVERIFY(QDir().mkpath(demoDir));
    const QString demo = demoDir + QStringLiteral("/demo.db");
    QFile::remove(demo);
    QVERIFY(QFile::copy(dbPath, demo));
    const QByteArray before = fileHash(demo);

    const Run run = runExporter({QStringLiteral("--demo"), QStringLiteral("list")});
    QCOMPARE(run.exitCode, 0);
    QCOMPARE(run.out, runExporter({QStringLiteral("list")}).out);
    const QString out = freshFolder(QStringLiteral("demo"));
    QCOMPARE(runExporter({QStringLiteral("--demo"), QStringLiteral("csv"), QString::number(oneFetus),
                          QStringLiteral("-o"), out}).exitCode, 0);
    // The source is read in place: unchanged, and no working copy is made.
    QCOMPARE(fileHash(demo), before);
    QVERIFY(QDir(QDir::tempPath()).entryList({QStringLiteral("brivane-*")}, QDir::AllEntries).isEmpty());
    QFile::remove(demo);
}

void TestExport::failsClearly_data()
{
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<int>("exitCode");
    QTest::addColumn<QString>("message");

    const QString missing = BrivaneTest::IsolatedEnvironment::path(QStringLiteral("no/such.db"));
    const QString garbage = BrivaneTest::IsolatedEnvironment::path(QStringLiteral("garbage.db"));
    const QString otherTable = BrivaneTest::IsolatedEnvironment::path(QStringLiteral("other.db"));
    const QString aFile = BrivaneTest::IsolatedEnvironment::path(QStringLiteral("a-file"));
    const QString id = QString::number(oneFetus);

    QTest::newRow("unknown id") << QStringList{"png", "999"} << 1 << "no record with ID 999";
    QTest::newRow("unknown id among known ones") << QStringList{"csv", id, "998", "-o", freshFolder("mixed")}
                                                 << 1 << "no record with ID 998";
    QTest::newRow("missing database") << QStringList{"--db", missing, "list"} << 1 << "cannot read the database";
    QTest::newRow("not a database") << QStringList{"--db", garbage, "list"} << 1 << "cannot read the database";
    QTest::newRow("database without records") << QStringList{"--db", otherTable, "png", "1"} << 1
                                              << "cannot read the database";
    QTest::newRow("missing output folder") << QStringList{"png", id, "-o", missing} << 1 << "does not exist";
    QTest::newRow("output folder is a file") << QStringList{"csv", id, "-o", aFile} << 1 << "not a writable folder";
    QTest::newRow("no command") << QStringList{} << 2 << "no command";
    QTest::newRow("unknown command") << QStringList{"svg", id} << 2 << "unknown command";
    QTest::newRow("id not a number") << QStringList{"png", "abc"} << 2 << "not a record ID";
    QTest::newRow("id zero") << QStringList{"png", "0"} << 2 << "not a record ID";
    QTest::newRow("no id") << QStringList{"pdf"} << 2 << "needs at least one record ID";
    QTest::newRow("list with ids") << QStringList{"list", id} << 2 << "list takes no IDs";
    QTest::newRow("--db with --demo") << QStringList{"--db", garbage, "--demo", "list"} << 2 << "exclude each other";
    QTest::newRow("unknown option") << QStringList{"--frobnicate", "list"} << 2 << "frobnicate";
    QTest::newRow("--paper with png") << QStringList{"png", "--paper", id} << 2 << "--paper applies to pdf only";
}

void TestExport::failsClearly()
{
    QFETCH(QStringList, arguments);
    QFETCH(int, exitCode);
    QFETCH(QString, message);

    QFile garbage(BrivaneTest::IsolatedEnvironment::path(QStringLiteral("garbage.db")));
    QVERIFY(garbage.open(QIODevice::WriteOnly));
    garbage.write(QByteArray(4096, 'x'));
    garbage.close();
    QFile aFile(BrivaneTest::IsolatedEnvironment::path(QStringLiteral("a-file")));
    QVERIFY(aFile.open(QIODevice::WriteOnly));
    aFile.close();
    {
        QSqlDatabase other = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), QStringLiteral("other"));
        other.setDatabaseName(BrivaneTest::IsolatedEnvironment::path(QStringLiteral("other.db")));
        QVERIFY(other.open());
        QSqlQuery(other).exec(QStringLiteral("CREATE TABLE IF NOT EXISTS notes (id INTEGER)"));
        other.close();
    }
    QSqlDatabase::removeDatabase(QStringLiteral("other"));

    const Run run = runExporter(arguments);
    QCOMPARE(run.exitCode, exitCode);
    QVERIFY2(run.err.contains(message), qPrintable(run.err));
    QVERIFY(run.err.contains(QLatin1String("brivane-export: ")));
    QVERIFY(run.out.isEmpty());
    // Nothing was written for a request that failed its checks.
    QVERIFY(QDir(BrivaneTest::IsolatedEnvironment::path(QStringLiteral("mixed"))).entryList(QDir::Files).isEmpty());
    QVERIFY(QDir(BrivaneTest::IsolatedEnvironment::root()).entryList({QStringLiteral("record-*")}).isEmpty());
}

void TestExport::neverWritesTheDatabase()
{
    const QByteArray before = fileHash(dbPath);
    const QDateTime modified = QFileInfo(dbPath).lastModified();
    const QStringList sideFilesBefore = QFileInfo(dbPath).dir().entryList(QDir::Files);
    const QString out = freshFolder(QStringLiteral("all"));
    const QString id = QString::number(oneFetus);
    for (const QStringList &arguments : {QStringList{"list"}, QStringList{"png", id, "-o", out},
                                         QStringList{"pdf", id, "-o", out}, QStringList{"csv", id, "-o", out}})
        QCOMPARE(runExporter(arguments).exitCode, 0);
    QCOMPARE(fileHash(dbPath), before);
    QCOMPARE(QFileInfo(dbPath).lastModified(), modified);
    QCOMPARE(QFileInfo(dbPath).dir().entryList(QDir::Files), sideFilesBefore);
}

BRIVANE_TEST_MAIN(TestExport)
#include "tst_export.moc"
