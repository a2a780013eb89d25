/*
 * Runs the brivane-export program as a child process against a record store built once, then
 * checks its exit status, its two output streams and the files it leaves. The set-up saves five
 * records of different shape: one fetus, two fetuses, cut short, one damaged block and an
 * overstated length. The tests refer to them through ids kept as members. Expected values come
 * from the same store read in this process, from reading the written files back, or from figures
 * worked out from the fixtures. Cases needing a special store build their own database file, and
 * output goes into folders emptied beforehand. The tests add no record to the shared store, so
 * their counts of five hold in whatever order they run.
 */
#include "testenv.h"

#include "ctgdrawer.h"
#include "pagegeometry.h"
#include "recorddatafile.h"
#include "recorddb.h"
#include "renderfixtures.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QRegularExpression>
#include <QSqlDatabase>
#include <QSqlQuery>

#include <edflib.h>

#include <csignal>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

using namespace RenderFixtures;

namespace {

// Result of one exporter run, with both streams decoded as UTF-8 so that Cyrillic patient names
// compare as text.
struct Run
{
    // Stays at -1 unless the process ended normally, so a crash, a timeout or a failed start
    // cannot pass for one of the tool's own statuses 0, 1 and 2.
    int exitCode = -1;
    QString out;
    QString err;
};

// The exporter is looked for beside the test binary, so both targets have to be built into the
// same folder; initTestCase stops the run when it is absent.
QString exporterPath()
{
    return QCoreApplication::applicationDirPath() + QStringLiteral("/brivane-export");
}

// The exporter under resource limits: on the size of any file it writes
// (past it a write fails, and the kernel sends SIGXFSZ) and on its address
// space.
class SizeLimitedProcess : public QProcess
{
public:
    // RLIM_INFINITY stands for "leave this limit alone", so an object made with the defaults
    // starts the exporter under the limits the test itself has.
    explicit SizeLimitedProcess(rlim_t maxFileBytes = RLIM_INFINITY, rlim_t maxAddressSpace = RLIM_INFINITY)
        : maxFileBytes(maxFileBytes), maxAddressSpace(maxAddressSpace)
    {
    }

protected:
    // Qt calls this in the child between fork and exec. Limits set here survive the exec and bind
    // the exporter, while the test process keeps its own. Code at this point should stay with
    // plain system calls, since after a fork locks held by other threads of the parent may never
    // be released.
    void setupChildProcess() override
    {
        if (maxFileBytes != RLIM_INFINITY) {
            // Soft and hard limit get the same value, so an unprivileged exporter cannot raise its
            // own ceiling again.
            const rlimit limit{maxFileBytes, maxFileBytes};
            ::setrlimit(RLIMIT_FSIZE, &limit);
        }
        if (maxAddressSpace != RLIM_INFINITY) {
            const rlimit limit{maxAddressSpace, maxAddressSpace};
            ::setrlimit(RLIMIT_AS, &limit);
        }
    }

private:
    rlim_t maxFileBytes;
    rlim_t maxAddressSpace;
};

// Runs the exporter to its end and collects what it printed. The working folder matters when no -o
// is given, because the files then land there; the default is the root of the isolated
// environment, which failsClearly searches for stray record files.
Run runExporter(const QStringList &arguments, const QString &workingDir = BrivaneTest::IsolatedEnvironment::root(),
                rlim_t maxFileBytes = RLIM_INFINITY, rlim_t maxAddressSpace = RLIM_INFINITY)
{
    SizeLimitedProcess process(maxFileBytes, maxAddressSpace);
    process.setWorkingDirectory(workingDir);
    process.start(exporterPath(), arguments);
    Run run;
    // Five minutes is the ceiling for one run. On a timeout, a failed start or a death by signal
    // the untouched Run goes back, with -1 and empty texts, so a failure message built from err is
    // blank in that case.
    if (!process.waitForFinished(300000) || process.exitStatus() != QProcess::NormalExit)
        return run;
    run.exitCode = process.exitCode();
    run.out = QString::fromUtf8(process.readAllStandardOutput());
    run.err = QString::fromUtf8(process.readAllStandardError());
    return run;
}

// SHA-256 of the whole file. A file that cannot be opened gives an empty array, which differs from
// the digest of an empty file, as that still has 32 bytes.
QByteArray fileHash(const QString &path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return QByteArray();
    return QCryptographicHash::hash(file.readAll(), QCryptographicHash::Sha256);
}

// A store file made of the records table alone, filled by one INSERT (its
// ? bound to the given values), as written by an older or other program.
bool makeBareStore(const QString &path, const QString &insert, const QVariantList &values = {})
{
    // SQLite would open a file left by an earlier run, and the CREATE TABLE or the fixed ids of
    // the INSERT could then clash with what it holds.
    QFile::remove(path);
    bool made = false;
    {
        // The inner block exists for the lifetime of the connection: the query and the database
        // object must be destroyed before removeDatabase, or Qt warns that the connection is still
        // in use.
        QSqlDatabase build = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), QStringLiteral("bare"));
        build.setDatabaseName(path);
        QSqlQuery query(build);
        // The steps are chained with &&, so the first failure skips the rest and ends as false.
        // The table has to exist before the prepare, because SQLite resolves table and column
        // names when it compiles a statement.
        made = build.open() && query.exec(QString::fromLatin1(RecordDb::createTableStatement))
               && query.prepare(insert);
        // Values are bound by position, so their order in the list must follow the order of the ?
        // marks in the statement.
        for (const QVariant &value : values)
            query.addBindValue(value);
        made = made && query.exec();
        build.close();
    }
    QSqlDatabase::removeDatabase(QStringLiteral("bare"));
    return made;
}

// Gives an empty folder under the isolated root. Anything there is deleted first, so data rows
// that reuse one name, such as "edf" or "selected", do not see the files of the row before.
QString freshFolder(const QString &name)
{
    const QString path = BrivaneTest::IsolatedEnvironment::path(name);
    QDir(path).removeRecursively();
    QDir().mkpath(path);
    return path;
}

// Splits a text file into lines, giving an empty list when it cannot be opened.
QStringList fileLines(const QString &path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return {};
    QStringList lines = QString::fromUtf8(file.readAll()).split(QLatin1Char('\n'));
    // A file ending in a newline yields one empty last element, which would add one to each line
    // count. A single element is dropped, so a surplus blank line at the end of an export still
    // shows up in the count.
    if (!lines.isEmpty() && lines.last().isEmpty())
        lines.removeLast();
    return lines;
}

} // namespace

// The class is declared in a .cpp file, which is why the matching .moc file is included at the
// very end; without it the Q_OBJECT code would be missing at link time.
class TestExport : public QObject
{
    Q_OBJECT

private slots:
    // Qt Test runs this slot before the others, the _data functions included, so those can put the
    // saved ids into their rows. The other slots run in the order declared here, and a slot ending
    // in _data supplies the rows for the slot named without that ending.
    void initTestCase();
    void helpExplainsTheInterface();
    void listsNewestFirst();
    void pngIsTheDrawnPage();
    void pdfIsOneA4LandscapePage();
    void paperPdfKeepsThePageScale();
    void csvHasOneRowPerDeclaredSample();
    void csvOfTwoFetusesAndLostBlocks();
    void csvKeepsADamagedBlockInPlace();
    void csvAndPageShareTheLengthBound();
    void edfReadsBackThroughEdflib_data();
    void edfReadsBackThroughEdflib();
    void selectsRecords_data();
    void selectsRecords();
    void workersWriteTheSameBytes_data();
    void workersWriteTheSameBytes();
    void csvToStandardOutputVersionAndQuiet();
    void demoReadsTheDemonstrationSource();
    void failsClearly_data();
    void failsClearly();
    void neverWritesTheDatabase();
    void plantedLinkIsReplacedNotFollowed_data();
    void plantedLinkIsReplacedNotFollowed();
    void failedWriteKeepsTheEarlierFile_data();
    void failedWriteKeepsTheEarlierFile();
    void listNamesEveryRecordItCannotRead();
    void recordBeyondTheAddressSpaceFailsCleanly();
    void signalRemovesTheTemporary_data();
    void signalRemovesTheTemporary();
    void idsPast32BitsAreListedAsTheyAre();
    void pageOfALongerRecordIsWarnedAbout_data();
    void pageOfALongerRecordIsWarnedAbout();

private:
    // Created with the test object as its parent, which deletes it. It stays open while the
    // exporter reads the same file from another process.
    RecordDb *db = nullptr;
    QString dbPath;
    // Ids of the saved records, rising in the order declared here. Tests rely on that order: the
    // list is expected to show the last one first.
    int oneFetus = 0;
    int twoFetuses = 0;
    int truncated = 0;
    int damagedBlock = 0;
    int overlong = 0;
    // Start time shared by four of the five records, in milliseconds since the epoch; twoFetuses
    // is saved with 0 instead, which stands for an unknown start.
    qint64 startTick = 0;
};

// Builds the shared store. Adding or removing a record here also means changing the list size and
// positions in listsNewestFirst, the rows of selectsRecords and the file count in
// workersWriteTheSameBytes.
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
    // Stops before anything is saved if the store resolved to a place outside the isolated root,
    // such as a user's real data folder.
    QVERIFY(dbPath.startsWith(BrivaneTest::IsolatedEnvironment::root()));

    // Built as local time. The exporter inherits the same time zone, so its list must print 09:05
    // wherever the test runs.
    startTick = QDateTime(QDate(2024, 3, 14), QTime(9, 5)).toMSecsSinceEpoch();
    AnalysisHeaderContent analysis;
    // An event at position 10 with value -253; the EDF+ test expects it back at sample 600, which
    // is 37.5 seconds in.
    analysis.events[0] = {{10, -253}};
    // At 16 samples a second a minute is 960 samples, so this record lasts 120 seconds, with a
    // steady rate of 145 and a toco of 20.
    RecordDataContent one = steadyRecord(2 * 960, 145, 20);
    one.fhr1Marks = QVector<quint8>(2 * 960, 0);
    // Sample 17 lies at 17 / 16 = 1.0625 seconds. It is off a whole second on purpose of the
    // checks: an offset by one sample or a rounded time would show in the CSV row and in the EDF+
    // annotation.
    one.fhr1Marks[17] = 1;
    oneFetus = db->saveRecord(writeRecordData(one), writeAnalysisHeader(analysis), 120, startTick,
                              QStringLiteral("Bed 3"), QStringLiteral("QVX7-0000-0000-0000-0001"));

    RecordDataContent two = steadyRecord(960, 145, 7, true);
    // A rate with a half in it shows whether a tenth of a beat survives: 135.5 must appear as such
    // in the CSV and as 1355 in the EDF+ samples.
    two.fhr2 = QVector<float>(960, 135.5f);
    two.fhr2Marks = QVector<quint8>(960, 0);
    two.fhr2Marks[1] = 1;
    // Start 0 and a label holding a tab and a newline: the list must print a dash for the start
    // and keep the record on one line.
    twoFetuses = db->saveRecord(writeRecordData(two), QByteArray(), 60, 0,
                                QStringLiteral("tab\there\nnewline"), QStringLiteral("QVX7-0000-0000-0000-0002"));

    QVERIFY(db->setPatient(twoFetuses, {QStringLiteral("Иванова\tАнна"), QStringLiteral("117"), QString()},
                           QStringLiteral("u")));

    // 20 blocks declared, 10 held.
    const QByteArray whole = writeRecordData(steadyRecord(120, 150, 30));
    // The layout is a 256-byte header followed by 32-byte blocks of 6 samples. 120 samples make 20
    // blocks; keeping 256 + 10 * 32 = 576 bytes leaves 10 of them, or 60 samples, under a header
    // that still declares 120.
    truncated = db->saveRecord(whole.left(256 + 10 * 32), QByteArray(), 7, startTick, QString(), QString());
    QVERIFY(oneFetus > 0 && twoFetuses > oneFetus && truncated > twoFetuses);

    // Block 3 of 20 fails its check.
    QByteArray damaged = whole;
    // Blocks count from 0, so block 3 starts at byte 256 + 96 = 352 and covers samples 18 to 23.
    // Flipping one bit of its second byte is enough to make its check fail.
    damaged[256 + 3 * 32 + 1] = char(damaged[256 + 3 * 32 + 1] ^ 0x04);
    damagedBlock = db->saveRecord(damaged, QByteArray(), 7, startTick, QString(), QString());
    // A header declaring the largest length its field holds over 4 blocks.
    QByteArray forged = writeRecordData(steadyRecord(24, 150, 30));
    // Three bytes of 0xFF give 16,777,215 whatever their order. At 32 bytes a block that is
    // 524,287 blocks, or 3,145,722 samples, about 54.6 hours, while the data behind the header
    // holds 24 samples.
    forged[39] = forged[40] = forged[41] = char(0xFF);
    overlong = db->saveRecord(forged, QByteArray(), 7, startTick, QString(), QString());
    QVERIFY(overlong > damagedBlock && damagedBlock > truncated);
}

// Checks that the help text names the commands, the options and the CSV columns, so renaming one
// of them in the tool has to be followed here.
void TestExport::helpExplainsTheInterface()
{
    const Run run = runExporter({QStringLiteral("--help")});
    QCOMPARE(run.exitCode, 0);
    for (const char *word : {"list", "png", "pdf", "csv", "edf", "EDFbrowser", "where the record's bytes end", "--db", "--demo", "-o DIR", "read-only",
                             "time_s,fhr1_bpm,fhr2_bpm,toco,mark1,mark2", "Exit status"})
        QVERIFY2(run.out.contains(QLatin1String(word)), word);
    // Qt or the platform may print notices of their own on the error stream; a line with the
    // tool's own prefix is what counts as a failure.
    QVERIFY(run.err.isEmpty() || !run.err.contains(QLatin1String("brivane-export:")));
}

// Checks the order and the nine tab-separated columns of the list. The fixtures come out as
// overlong, damagedBlock, truncated, twoFetuses, oneFetus, which puts the three examined here at
// positions 2, 3 and 4.
void TestExport::listsNewestFirst()
{
    const Run byDefault = runExporter({QStringLiteral("list")});
    QCOMPARE(byDefault.exitCode, 0);
    const QStringList lines = byDefault.out.split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    QCOMPARE(lines.size(), 5);
    // Splitting a row keeps empty fields, unlike splitting the output into lines, so a record
    // without patient, number and note still has nine columns.
    const QStringList newest = lines[2].split(QLatin1Char('\t'));
    const QStringList middle = lines[3].split(QLatin1Char('\t'));
    const QStringList oldest = lines[4].split(QLatin1Char('\t'));
    QCOMPARE(newest.size(), 9);
    QCOMPARE(newest[0].toInt(), truncated);
    QCOMPARE(middle[0].toInt(), twoFetuses);
    QCOMPARE(oldest.size(), 9);
    QCOMPARE(oldest[0].toInt(), oneFetus);
    QCOMPARE(oldest[1], QStringLiteral("2024-03-14 09:05:00"));
    // The receive time is stamped when the set-up saves the record, so it cannot be compared
    // exactly; within ten minutes of now, either way, is accepted.
    QVERIFY(qAbs(QDateTime::fromString(oldest[2], QStringLiteral("yyyy-MM-dd HH:mm:ss"))
                     .secsTo(QDateTime::currentDateTime())) < 600);
    QCOMPARE(oldest.mid(3), QStringList({QStringLiteral("120"), QStringLiteral("Bed 3"),
                                         QStringLiteral("QVX7-0000-0000-0000-0001"), QString(), QString(),
                                         QString()}));
    // The patient, hospital number and note entered for the record.
    QCOMPARE(middle.mid(6), QStringList({QStringLiteral("Иванова Анна"), QStringLiteral("117"), QString()}));
    // Unknown start time; control characters of the label do not split the line.
    QCOMPARE(middle[1], QStringLiteral("-"));
    // The tab and the newline of the label each became a space. Left alone, they would have added
    // a column and a line for any program reading this output.
    QCOMPARE(middle[4], QStringLiteral("tab here newline"));

    const Run explicitDb = runExporter({QStringLiteral("--db"), dbPath, QStringLiteral("list")});
    QCOMPARE(explicitDb.exitCode, 0);
    QCOMPARE(explicitDb.out, byDefault.out);
}

// Draws each page again in this process and expects the PNG to hold exactly the same pixels, which
// ties the tool to the drawing code the test links.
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
        CtgDrawer drawer(db->getRecord(id));
        QVERIFY(drawer.draw());
        // QImage equality also takes the pixel format into account, and the PNG reader chooses its
        // own, so the image is converted before comparing.
        QCOMPARE(written.convertToFormat(QImage::Format_RGB32), drawer.image);
        // 150 dpi in the file too, so it prints at the page's own scale.
        QCOMPARE(written.dotsPerMeterX(), 5906);
        // PNG stores whole pixels per metre: 150 / 0.0254 = 5905.5, which rounds to 5906.
        QCOMPARE(written.dotsPerMeterY(), 5906);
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
    // PDF page sizes are in points of 1/72 inch. A4 is 297 x 210 mm, which comes to about 842 x
    // 595, and the larger number first means landscape.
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
    // MediaBox states the size of a page, so the absence of the landscape one shows that no sheet
    // of this file was turned.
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

// A second fetus fills the columns fhr2_bpm and mark2, which stay empty, not zero, for a record of
// one fetus.
void TestExport::csvOfTwoFetusesAndLostBlocks()
{
    const QString out = freshFolder(QStringLiteral("csv2"));
    const Run run = runExporter({QStringLiteral("csv"), QString::number(twoFetuses), QString::number(truncated),
                                 QStringLiteral("-o"), out});
    QCOMPARE(run.exitCode, 0);
    const QStringList two = fileLines(out + QStringLiteral("/record-%1.csv").arg(twoFetuses));
    // The patient's lines before the header; no note, no note line.
    QCOMPARE(two.size(), 2 + 1 + 960);
    QCOMPARE(two.mid(0, 3), QStringList({QStringLiteral("# patient: Иванова Анна"),
                                         QStringLiteral("# hospital_number: 117"),
                                         QStringLiteral("time_s,fhr1_bpm,fhr2_bpm,toco,mark1,mark2")}));
    QCOMPARE(two[3], QStringLiteral("0.0000,145.0,135.5,7,0,0"));
    QCOMPARE(two[4], QStringLiteral("0.0625,145.0,135.5,7,0,1"));

    // 120 samples declared, the bytes of 60 held: the rows end with them.
    const QStringList cut = fileLines(out + QStringLiteral("/record-%1.csv").arg(truncated));
    QCOMPARE(cut.size(), 1 + 60);
    // The last sample held is number 59, at 59 / 16 = 3.6875 seconds.
    QCOMPARE(cut[60], QStringLiteral("3.6875,150.0,,30,0,"));
    QVERIFY2(run.err.contains(QStringLiteral("holds the bytes of only 60")), qPrintable(run.err));
}

// A damaged block keeps its six rows, empty, and every later row its time.
void TestExport::csvKeepsADamagedBlockInPlace()
{
    const QString out = freshFolder(QStringLiteral("csv-damaged"));
    QCOMPARE(runExporter({QStringLiteral("csv"), QString::number(damagedBlock), QStringLiteral("-o"), out}).exitCode,
             0);
    const QStringList rows = fileLines(out + QStringLiteral("/record-%1.csv").arg(damagedBlock));
    QCOMPARE(rows.size(), 1 + 120);
    QCOMPARE(rows[18], QStringLiteral("1.0625,150.0,,30,0,"));
    QCOMPARE(rows[19], QStringLiteral("1.1250,,,,,"));
    QCOMPARE(rows[24], QStringLiteral("1.4375,,,,,"));
    QCOMPARE(rows[25], QStringLiteral("1.5000,150.0,,30,0,"));
    QCOMPARE(rows[120], QStringLiteral("7.4375,150.0,,30,0,"));
}

// A header declaring 16 MB over 4 blocks: the CSV holds those blocks, not
// 54 hours of empty rows; the page's empty grid stops at 78 minutes.
void TestExport::csvAndPageShareTheLengthBound()
{
    const QString out = freshFolder(QStringLiteral("overlong"));
    const Run run = runExporter({QStringLiteral("csv"), QString::number(overlong), QStringLiteral("-o"), out});
    QCOMPARE(run.exitCode, 0);
    QVERIFY2(run.err.contains(QStringLiteral("warning: record")), qPrintable(run.err));
    const QStringList rows = fileLines(out + QStringLiteral("/record-%1.csv").arg(overlong));
    QCOMPARE(rows.size(), 1 + 24);
    QCOMPARE(rows[24], QStringLiteral("1.4375,150.0,,30,0,"));
    CtgDrawer drawer(db->getRecord(overlong));
    QVERIFY(drawer.draw());
    // The drawer gets the same overstated record; its page must be 79 cm wide, one centimetre for
    // each of the 78 minutes plus one more.
    QCOMPARE(drawer.image.width(), cmToPx(78 + 1));
}

namespace {
// One EDF+ annotation with its times in samples, so the expected rows can be written with the
// sample numbers used in the set-up.
struct EdfAnnotation
{
    long long onset = 0;   // in samples
    // -1 stands for an annotation without a duration; the reading loop maps the negative durations
    // EDFlib returns to the same value, so both sides compare equal.
    long long duration = -1;
    QString text;
    bool operator==(const EdfAnnotation &o) const
    {
        return onset == o.onset && duration == o.duration && text == o.text;
    }
};
using EdfAnnotations = QVector<EdfAnnotation>;
} // namespace
// Needed for a test data column of this type, since QTest stores the cells by their meta type.
Q_DECLARE_METATYPE(EdfAnnotations)
namespace QTest {
// Lets a failing QCOMPARE print both lists. Qt Test frees the result with delete[], which is why
// it comes from qstrdup and does not point into a temporary.
template <>
char *toString(const EdfAnnotations &list)
{
    QStringList parts;
    for (const EdfAnnotation &a : list)
        parts << QStringLiteral("%1+%2 %3").arg(a.onset).arg(a.duration).arg(a.text);
    return qstrdup(parts.join(QStringLiteral(" | ")).toUtf8().constData());
}
} // namespace QTest

// The EDF+ file read back through EDFlib: every sample as the decoder has
// it (a sample not held is the digital minimum, -1), the start, the
// identity and every annotation of the record.
void TestExport::edfReadsBackThroughEdflib_data()
{
    // The columns hold what the file should say after the round trip, not what was saved. Mark
    // positions equal the sample indices of the set-up, and the gap is block 3 times 6 samples, so
    // onset 18 and length 6.
    QTest::addColumn<int>("id");
    QTest::addColumn<int>("signalCount");
    QTest::addColumn<QDateTime>("start");
    QTest::addColumn<QString>("recording");
    QTest::addColumn<QString>("patient");
    QTest::addColumn<EdfAnnotations>("annotations");
    const QDateTime atStart = QDateTime::fromMSecsSinceEpoch(startTick);
    QTest::newRow("one fetus: label, mark, event")
        << oneFetus << 2 << atStart << "Bed 3" << "X X X X"
        << EdfAnnotations{{0, -1, "Label: Bed 3"}, {17, 1, "Mark FHR1"}, {600, -1, "FHR1 event -253 (red)"}};
    RecordInfo two;
    QVERIFY(db->getRecordInfo(twoFetuses).id == twoFetuses);
    two = db->getRecordInfo(twoFetuses);
    // Without a start time the file needs some date, so the receive time is used and both the
    // recording field and an annotation say so. The name is expected in Latin letters with an
    // underscore, because spaces separate the parts of the EDF+ patient field.
    QTest::newRow("two fetuses, start unknown")
        << twoFetuses << 3 << QDateTime::fromMSecsSinceEpoch(two.receiveTick) << "start=received"
        << "117 X X Ivanova_Anna"
        << EdfAnnotations{{0, -1, "Label: tab here newline"}, {0, -1, "Start unknown: time received"},
                          {1, 1, "Mark FHR2"}};
    QTest::newRow("damaged block: a gap in place")
        << damagedBlock << 2 << atStart << "" << "X X X X" << EdfAnnotations{{18, 6, "No data"}};
    // No gap is annotated for the lost second half: the file simply ends with the samples held.
    QTest::newRow("cut short: the samples it holds")
        << truncated << 2 << atStart << "" << "X X X X" << EdfAnnotations{};
}

void TestExport::edfReadsBackThroughEdflib()
{
    QFETCH(int, id);
    QFETCH(int, signalCount);
    QFETCH(QDateTime, start);
    QFETCH(QString, recording);
    QFETCH(QString, patient);
    QFETCH(EdfAnnotations, annotations);
    const QString out = freshFolder(QStringLiteral("edf"));
    const Run run = runExporter({QStringLiteral("edf"), QString::number(id), QStringLiteral("-o"), out});
    QVERIFY2(run.exitCode == 0, qPrintable(run.err));
    const QByteArray path = QFile::encodeName(out + QStringLiteral("/record-%1.edf").arg(id));

    edf_hdr_struct header;
    QCOMPARE(edfopen_file_readonly(path.constData(), &header, EDFLIB_READ_ALL_ANNOTATIONS), 0);
    // The checks below leave the function on failure, so the guard closes the file on those paths
    // as well. EDFlib refuses to open a path it already has open, and a handle left behind would
    // also count against its limit.
    const auto closeFile = qScopeGuard([&header] { edfclose_file(header.handle); });
    QCOMPARE(header.filetype, EDFLIB_FILETYPE_EDFPLUS);
    QCOMPARE(header.edfsignals, signalCount);
    const QDateTime local = start.toLocalTime();
    QCOMPARE(QDate(header.startdate_year, header.startdate_month, header.startdate_day), local.date());
    QCOMPARE(QTime(header.starttime_hour, header.starttime_minute, header.starttime_second),
             QTime(local.time().hour(), local.time().minute(), local.time().second()));
    // EDFlib counts parts of a second in units of 100 nanoseconds, so a millisecond is 10,000 of
    // them.
    QCOMPARE(header.starttime_subsecond, qint64(local.time().msec()) * 10000);
    QCOMPARE(QString::fromLatin1(header.equipment), db->getRecordInfo(id).deviceId);
    QCOMPARE(QString::fromLatin1(header.recording_additional).trimmed(), recording);
    // The patient field as written: code, sex, birth date, name.
    QFile raw(QString::fromLocal8Bit(path));
    QVERIFY(raw.open(QIODevice::ReadOnly));
    // An EDF header starts with 8 bytes of version and then 80 bytes of patient field. Reading
    // them raw checks the field as one string, where the library would hand out its parts
    // separately.
    QCOMPARE(QString::fromLatin1(raw.read(88).mid(8)).trimmed(), patient);

    const RecordBlobs blobs = db->getRecordData(id);
    const DecodedRecord decoded = decodeRecordData(RecordDataFile(blobs.recordData));
    const int samples = RecordDataFile(blobs.recordData).presentSampleCount();
    // The last signal is toco in both layouts. With two signals the second entry is toco already;
    // with three it is the second heart rate and the third entry is used.
    const QVector<float> *series[] = {&decoded.fhr1, signalCount == 3 ? &decoded.fhr2 : &decoded.toco,
                                      &decoded.toco};
    for (int s = 0; s < signalCount; ++s) {
        const bool toco = s == signalCount - 1;
        const edf_param_struct &signal = header.signalparam[s];
        QCOMPARE(QByteArray(signal.label).trimmed(),
                 toco ? QByteArray("TOCO") : QByteArray(s == 0 ? "FHR1" : "FHR2"));
        QCOMPARE(signal.smp_in_datarecord, 16);
        // EDF holds whole data records, here of 16 samples, so the count is rounded up. The cut
        // record with 60 samples gives (60 + 15) / 16 = 4 records, or 64 samples, and the last
        // four must carry the gap value.
        QCOMPARE(signal.smp_in_file, qint64((samples + 15) / 16 * 16));
        QVector<int> values(int(signal.smp_in_file));
        QCOMPARE(edfread_digital_samples(header.handle, s, values.size(), values.data()), values.size());
        for (int i = 0; i < values.size(); ++i) {
            const float v = toco ? decoded.toco.value(i) : series[s]->value(i);
            // Heart rates are stored in tenths, so 145 is 1450, while toco is stored as a whole
            // number. Samples past the end or inside a damaged block are expected as -1, which
            // keeps them apart from a real 0.
            const int expected = i < samples && decoded.holds(i) ? (toco ? int(v) : qRound(v * 10)) : -1;
            if (values[i] != expected)
                QFAIL(qPrintable(QStringLiteral("signal %1 sample %2: %3, expected %4")
                                     .arg(s).arg(i).arg(values[i]).arg(expected)));
        }
        // Heart rates at 0.1 bpm a step, the gap value below every rate.
        QCOMPARE(signal.dig_min, -1);
        QCOMPARE(signal.phys_min, toco ? -1.0 : -0.1);
    }

    EdfAnnotations read;
    for (long long n = 0; n < header.annotations_in_file; ++n) {
        edf_annotation_struct a;
        QCOMPARE(edf_get_annotation(header.handle, int(n), &a), 0);
        // One sample lasts 1/16 second, which is 625,000 units of 100 nanoseconds. An onset must
        // be an exact multiple, or the division below would hide a rounding error in the written
        // time.
        QCOMPARE(a.onset % 625000, 0LL);
        read.append({a.onset / 625000, a.duration_l < 0 ? -1 : a.duration_l / 625000,
                     QString::fromUtf8(a.annotation)});
    }
    QCOMPARE(read, annotations);
}

// Uses a copy of the shared store as the demonstration source, so --demo list must print exactly
// what the plain list does.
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
    // A working copy would show up in the temporary folder under this prefix, hence the search
    // there once both runs have ended.
    QVERIFY(QDir(QDir::tempPath()).entryList({QStringLiteral("brivane-*")}, QDir::AllEntries).isEmpty());
    QFile::remove(demo);
}

// One row per way to fail. Status 1 stands for a request that was understood but could not be
// carried out, 2 for a wrong command line. The bad files are only named here; failsClearly creates
// them before it starts the exporter.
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
    // A known id stands before the unknown one, so a tool that exported first and checked later
    // would leave a file in "mixed".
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
    QTest::newRow("IDs and --all") << QStringList{"png", id, "--all"} << 2 << "not both";
    QTest::newRow("not a date") << QStringList{"png", "--since", "14.03.2024"} << 2 << "is not a date";
    QTest::newRow("no workers") << QStringList{"png", "--all", "-j", "0"} << 2 << "-j takes";
    QTest::newRow("-o - with two IDs") << QStringList{"csv", id, id, "-o", "-"} << 2 << "one CSV";
    QTest::newRow("-o - with png") << QStringList{"png", id, "-o", "-"} << 2 << "one CSV";
}

void TestExport::failsClearly()
{
    QFETCH(QStringList, arguments);
    QFETCH(int, exitCode);
    QFETCH(QString, message);

    QFile garbage(BrivaneTest::IsolatedEnvironment::path(QStringLiteral("garbage.db")));
    QVERIFY(garbage.open(QIODevice::WriteOnly));
    // 4096 bytes of text, so the file exists and can be opened but has no SQLite header. It
    // differs from other.db, which is a valid database without a records table.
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
    // Standard output has to stay empty on failure, so that a script reading it does not take an
    // error for a result.
    QVERIFY(run.out.isEmpty());
    // Nothing was written for a request that failed its checks.
    QVERIFY(QDir(BrivaneTest::IsolatedEnvironment::path(QStringLiteral("mixed"))).entryList(QDir::Files).isEmpty());
    // The exporter runs in this folder, so a command that ignored its error and fell back to the
    // current folder would be noticed here.
    QVERIFY(QDir(BrivaneTest::IsolatedEnvironment::root()).entryList({QStringLiteral("record-*")}).isEmpty());
}

// Compares the bytes, the modification time and the list of files beside the database. The last
// one would reveal a journal or other side file left by a connection that was opened for writing.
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

namespace {
// Rows shared by several data functions: the format, which is also the file suffix, and the first
// bytes of a finished file. The CSV row holds for oneFetus because that record has no patient
// lines before the column header.
void formats()
{
    QTest::addColumn<QString>("format");
    QTest::addColumn<QByteArray>("magic");
    QTest::newRow("png") << "png" << QByteArray("\x89PNG");
    QTest::newRow("pdf") << "pdf" << QByteArray("%PDF");
    QTest::newRow("csv") << "csv" << QByteArray("time_s,");
}

// An unreadable file gives the same empty array as an empty one, so callers compare with content
// that is not empty.
QByteArray readAll(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

bool writeAll(const QString &path, const QByteArray &bytes)
{
    QFile file(path);
    return file.open(QIODevice::WriteOnly | QIODevice::Truncate) && file.write(bytes) == bytes.size();
}

// Everything in the folder, hidden entries included: no temporary is left.
QStringList allEntries(const QString &folder)
{
    return QDir(folder).entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot);
}
} // namespace

// Another user's link at the output name in a shared folder: the link is
// replaced by the new file and its target is never written.
void TestExport::plantedLinkIsReplacedNotFollowed_data()
{
    formats();
}

void TestExport::plantedLinkIsReplacedNotFollowed()
{
    QFETCH(QString, format);
    QFETCH(QByteArray, magic);
    const QString out = freshFolder(QStringLiteral("shared-") + format);
    const QString victim = BrivaneTest::IsolatedEnvironment::path(QStringLiteral("victim-") + format);
    QVERIFY(writeAll(victim, "somebody else's file"));
    const QString name = QStringLiteral("record-%1.%2").arg(oneFetus).arg(format);
    QVERIFY(QFile::link(victim, out + "/" + name));

    const Run run = runExporter({format, QString::number(oneFetus), QStringLiteral("-o"), out});
    QCOMPARE(run.exitCode, 0);
    // Opening the output name directly for writing would have gone through the link and
    // overwritten this file.
    QCOMPARE(readAll(victim), QByteArray("somebody else's file"));
    const QFileInfo written(out + "/" + name);
    QVERIFY(!written.isSymLink());
    QVERIFY(written.isFile());
    QVERIFY(readAll(written.filePath()).startsWith(magic));
    // The finished file must be the one entry left, so a temporary that was not cleaned up fails
    // the test even when its name is hidden.
    QCOMPARE(allEntries(out), QStringList{name});
    // Patient data: readable by the user alone, whatever the umask.
    struct stat status;
    QCOMPARE(::stat(QFile::encodeName(written.filePath()).constData(), &status), 0);
    // The mask removes the file type bits and keeps the permissions with the set-id and sticky
    // bits, so 0600 has to match exactly.
    QCOMPARE(status.st_mode & 07777, mode_t(0600));
}

// A file-size limit (as a full disk) reached while a file is written: the
// run fails with a message instead of being killed, the file of the
// earlier export stays as it was and no partial file is left.
void TestExport::failedWriteKeepsTheEarlierFile_data()
{
    formats();
}

void TestExport::failedWriteKeepsTheEarlierFile()
{
    QFETCH(QString, format);
    const QString out = freshFolder(QStringLiteral("full-") + format);
    const QString name = QStringLiteral("record-%1.%2").arg(oneFetus).arg(format);
    const QByteArray earlier = "the earlier export, complete";
    QVERIFY(writeAll(out + "/" + name, earlier));

    // 4096 bytes is less than any of the three formats needs. The CSV alone has 1920 rows of at
    // least 20 bytes, over 38,000 in total, so the limit is reached in the middle of writing.
    const Run run = runExporter({format, QString::number(oneFetus), QStringLiteral("-o"), out},
                                BrivaneTest::IsolatedEnvironment::root(), 4096);
    QCOMPARE(run.exitCode, 1);
    QVERIFY2(run.err.contains(QStringLiteral("cannot write")), qPrintable(run.err));
    // The path of a file must not be announced when that file was not completed.
    QVERIFY(run.out.isEmpty());
    QCOMPARE(readAll(out + "/" + name), earlier);
    QCOMPARE(allEntries(out), QStringList{name});

    // The same export without the limit replaces it.
    QCOMPARE(runExporter({format, QString::number(oneFetus), QStringLiteral("-o"), out}).exitCode, 0);
    // Shows that the failure came from the limit and that an existing file is otherwise no
    // obstacle.
    QVERIFY(readAll(out + "/" + name) != earlier);
}

// A store with a damaged page: list prints what it can read, names what it
// cannot and fails, rather than passing a short list off as the whole.
void TestExport::listNamesEveryRecordItCannotRead()
{
    const QString damaged = BrivaneTest::IsolatedEnvironment::path(QStringLiteral("damaged.db"));
    QFile::remove(damaged);
    {
        QSqlDatabase build = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), QStringLiteral("damaged"));
        build.setDatabaseName(damaged);
        QVERIFY(build.open());
        QSqlQuery query(build);
        // The page size has to be set before the first table is created, since SQLite fixes it
        // when the database gets its first content. The offsets used for the damage below depend
        // on it.
        QVERIFY(query.exec(QStringLiteral("PRAGMA page_size=4096")));
        QVERIFY(query.exec(QString::fromLatin1(RecordDb::createTableStatement)));
        // One transaction for all 300 rows spares a separate commit, with its sync to disk, for
        // each of them.
        QVERIFY(build.transaction());
        for (int i = 1; i <= 300; ++i) {
            // The single arg call replaces both %1 marks, so row 7 gets receive time 7 and the
            // label "record 7".
            QVERIFY(query.exec(QStringLiteral("INSERT INTO records (recordData, receiveTick, auxInfoJson) "
                                              "VALUES (zeroblob(100), %1, '{\"label\":\"record %1\"}')")
                                   .arg(i)));
        }
        QVERIFY(build.commit());
        build.close();
    }
    QSqlDatabase::removeDatabase(QStringLiteral("damaged"));

    // Listing the intact file first proves that all 300 records can be read, so a shorter list
    // afterwards is due to the overwritten page.
    const Run whole = runExporter({QStringLiteral("--db"), damaged, QStringLiteral("list")});
    QCOMPARE(whole.exitCode, 0);
    QCOMPARE(whole.out.count(QLatin1Char('\n')), 300);

    // A leaf page of the table in the middle of the file, overwritten.
    QFile file(damaged);
    QVERIFY(file.open(QIODevice::ReadWrite));
    QVERIFY(file.size() > 8 * 4096);
    // Offset 5 * 4096 is the start of the sixth page. The first page holds the file header and the
    // schema and stays intact, so the database still opens and the damage is met while rows are
    // read.
    QVERIFY(file.seek(5 * 4096));
    QCOMPARE(file.write(QByteArray(4096, '\xff')), qint64(4096));
    file.close();

    const Run run = runExporter({QStringLiteral("--db"), damaged, QStringLiteral("list")});
    QCOMPARE(run.exitCode, 1);
    QVERIFY2(run.err.contains(QStringLiteral("cannot read")), qPrintable(run.err));
    QVERIFY(run.out.count(QLatin1Char('\n')) < 300);
}

// A 200 MB record under an address-space limit that leaves the tool room
// for ordinary records: exit 1 with a message, nothing left behind.
void TestExport::recordBeyondTheAddressSpaceFailsCleanly()
{
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
    QSKIP("the sanitizers reserve far more address space than the limit leaves");
#endif
    const QString big = BrivaneTest::IsolatedEnvironment::path(QStringLiteral("big.db"));
    // Set before the store is built, so the file of some 200 MB is removed on each way out,
    // including a build that fails halfway.
    const auto removeBig = qScopeGuard([&big] { QFile::remove(big); });
    QVERIFY(makeBareStore(big, QStringLiteral("INSERT INTO records (recordData, receiveTick, auxInfoJson) "
                                              "VALUES (zeroblob(1000), 1, '{}'), (zeroblob(200000000), 2, '{}')")));
    // Under 256 MB the database library runs out first; under 400 MB the
    // copies of the record do (an exception that ended the run with abort).
    const QString out = freshFolder(QStringLiteral("limited"));
    // The limits are 268,435,456 and 419,430,400 bytes. Two copies of the 200,000,000-byte record
    // do not fit under the first, and under the second they leave less than 20 MB for the rest of
    // the program.
    for (const rlim_t limit : {rlim_t(256) << 20, rlim_t(400) << 20}) {
        // The small record has to succeed under the same limit; otherwise the failures below could
        // mean that the tool cannot even start in so little space. Its file is then removed,
        // because the folder must be empty after each failed run.
        QCOMPARE(runExporter({QStringLiteral("--db"), big, QStringLiteral("csv"), QStringLiteral("1"),
                              QStringLiteral("-o"), out}, out, RLIM_INFINITY, limit).exitCode, 0);
        QFile::remove(out + QStringLiteral("/record-1.csv"));
        for (const char *format : {"png", "csv"}) {
            const Run run = runExporter({QStringLiteral("--db"), big, QLatin1String(format), QStringLiteral("2"),
                                         QStringLiteral("-o"), out}, out, RLIM_INFINITY, limit);
            QCOMPARE(run.exitCode, 1);
            QVERIFY2(run.err.contains(QStringLiteral("brivane-export: ")), qPrintable(run.err));
            QVERIFY(allEntries(out).isEmpty());
        }
    }
}

void TestExport::signalRemovesTheTemporary_data()
{
    QTest::addColumn<int>("signal");
    QTest::newRow("SIGTERM") << int(SIGTERM);
    QTest::newRow("SIGINT") << int(SIGINT);
}

// A signal while files are being written: the file in progress is removed
// with its private folder, the run ends with status 1 and says so, and the
// files already written stay whole.
void TestExport::signalRemovesTheTemporary()
{
    QFETCH(int, signal);
    const QString out = freshFolder(QStringLiteral("signalled"));
    QStringList arguments{QStringLiteral("pdf"), QStringLiteral("--paper"), QStringLiteral("-o"), out};
    // The same record forty times keeps the exporter busy long enough to be caught at work, while
    // all the results share one name, so at most one finished file can remain.
    for (int i = 0; i < 40; ++i)
        arguments << QString::number(overlong);
    QProcess process;
    process.start(exporterPath(), arguments);
    QVERIFY(process.waitForStarted());
    // Caught with a file half-written: its private folder is there.
    QVERIFY(QTest::qWaitFor(
        [&] {
            const QStringList entries = allEntries(out);
            // A hidden entry marks a file in progress. The wait also ends when the process is
            // gone, so a run that finished too early fails at once in the next check and does not
            // use up the 60 seconds.
            return std::any_of(entries.cbegin(), entries.cend(),
                               [](const QString &e) { return e.startsWith(QLatin1Char('.')); })
                   || process.state() == QProcess::NotRunning;
        },
        60000));
    QVERIFY(process.state() == QProcess::Running);
    ::kill(pid_t(process.processId()), signal);
    QVERIFY(process.waitForFinished(30000));
    // A process killed by the default action of the signal would be reported as CrashExit, so this
    // requires that the exporter handled it and left by itself.
    QCOMPARE(process.exitStatus(), QProcess::NormalExit);
    QCOMPARE(process.exitCode(), 1);
    QVERIFY(QString::fromUtf8(process.readAllStandardError()).contains(QStringLiteral("interrupted")));
    const QStringList left = allEntries(out);
    // Empty when the signal came during the first file, one complete name when it came during a
    // later one.
    QVERIFY2(left.isEmpty() || left == QStringList{QStringLiteral("record-%1.pdf").arg(overlong)},
             qPrintable(left.join(QLatin1Char(' '))));
}

void TestExport::selectsRecords_data()
{
    QTest::addColumn<QStringList>("selection");
    QTest::addColumn<QList<int>>("expected");
    // All records but twoFetuses, whose start is unknown; it is selected by its receive time,
    // which is the moment of this test run.
    const QList<int> startedOnTheDay{oneFetus, truncated, damagedBlock, overlong};
    QTest::newRow("--all") << QStringList{"--all"}
                           << QList<int>{oneFetus, twoFetuses, truncated, damagedBlock, overlong};
    QTest::newRow("--until a day: the whole day") << QStringList{"--until", "2024-03-14"} << startedOnTheDay;
    QTest::newRow("--since the next day: the start taken from the receive time")
        << QStringList{"--since", "2024-03-15"} << QList<int>{twoFetuses};
    // Both bounds name the minute in which the records start, so each bound has to include its own
    // minute.
    QTest::newRow("--since and --until one minute") << QStringList{"--since", "2024-03-14 09:05", "--until",
                                                                   "2024-03-14 09:05"}
                                                    << startedOnTheDay;
    // One second before the common start, so nothing matches. An empty selection is expected to
    // exit with 0 and a message, not as an error.
    QTest::newRow("--all narrowed by --until") << QStringList{"--all", "--until", "2024-03-14T09:04:59"}
                                               << QList<int>{};
}

void TestExport::selectsRecords()
{
    QFETCH(QStringList, selection);
    QFETCH(QList<int>, expected);
    const QString out = freshFolder(QStringLiteral("selected"));
    const Run run = runExporter(QStringList{QStringLiteral("csv"), QStringLiteral("-o"), out} + selection);
    QVERIFY2(run.exitCode == 0, qPrintable(run.err));
    QStringList names;
    for (int id : expected)
        names << QStringLiteral("record-%1.csv").arg(id);
    QStringList written = allEntries(out);
    // Both lists are sorted the same way because ids sort differently as text than as numbers:
    // "record-10" comes before "record-9".
    std::sort(names.begin(), names.end());
    std::sort(written.begin(), written.end());
    QCOMPARE(written, names);
    if (expected.isEmpty())
        QVERIFY(run.err.contains(QStringLiteral("no record selected")));
}

// Adds two rows to the shared ones; each supplies both columns that formats() declares. An EDF
// file starts with its version, a 0 padded to eight characters.
void TestExport::workersWriteTheSameBytes_data()
{
    formats();
    QTest::newRow("edf") << "edf" << QByteArray("0       ");
    QTest::newRow("pdf --paper") << "pdf --paper" << QByteArray("%PDF");
}

// Three workers write every file byte for byte as one does, and name them
// in the same order.
void TestExport::workersWriteTheSameBytes()
{
    QFETCH(QString, format);
    const QString serial = freshFolder(QStringLiteral("serial"));
    const QString parallel = freshFolder(QStringLiteral("parallel"));
    // "pdf --paper" has to reach the exporter as two arguments, so the row's text is split at the
    // space.
    const QStringList command = format.split(QLatin1Char(' '));
    const Run one = runExporter(command + QStringList{"--all", "-j", "1", "-o", serial}, serial);
    // Writes into the same folder as the run before, because the output names the paths of the
    // files and can only match when the folder is the same. Equal text also means equal order,
    // though three workers may finish in a different one.
    const Run three = runExporter(command + QStringList{"--all", "-j", "3", "-o", serial}, serial);
    QVERIFY2(one.exitCode == 0 && three.exitCode == 0, qPrintable(one.err + three.err));
    QCOMPARE(three.out, one.out);
    QCOMPARE(runExporter(command + QStringList{"--all", "-j", "3", "-o", parallel}, parallel).exitCode, 0);
    const QStringList files = allEntries(serial);
    QCOMPARE(files.size(), 5);
    QCOMPARE(allEntries(parallel), files);
    for (const QString &name : files)
        QVERIFY2(fileHash(serial + "/" + name) == fileHash(parallel + "/" + name), qPrintable(name));
}

void TestExport::csvToStandardOutputVersionAndQuiet()
{
    const QString out = freshFolder(QStringLiteral("stdout"));
    QCOMPARE(runExporter({QStringLiteral("csv"), QString::number(damagedBlock), QStringLiteral("-o"), out}).exitCode,
             0);
    // With -o - the CSV goes to standard output and must equal the file. A path or progress line
    // mixed into that stream would break the comparison.
    const Run toStdout = runExporter({QStringLiteral("csv"), QString::number(damagedBlock), QStringLiteral("-o"),
                                      QStringLiteral("-")});
    QCOMPARE(toStdout.exitCode, 0);
    QCOMPARE(toStdout.out.toUtf8(), readAll(out + QStringLiteral("/record-%1.csv").arg(damagedBlock)));

    const Run quiet = runExporter({QStringLiteral("png"), QString::number(oneFetus), QStringLiteral("--quiet"),
                                   QStringLiteral("-o"), out});
    QCOMPARE(quiet.exitCode, 0);
    QVERIFY(quiet.out.isEmpty());
    QVERIFY(QFile::exists(out + QStringLiteral("/record-%1.png").arg(oneFetus)));

    const Run version = runExporter({QStringLiteral("--version")});
    QCOMPARE(version.exitCode, 0);
    QVERIFY2(QRegularExpression(QStringLiteral("^brivane-export \\d+\\.\\d+")).match(version.out).hasMatch(),
             qPrintable(version.out));
}

// Ids past 2^31 - 1: each listed once under its own id, none left out.
void TestExport::idsPast32BitsAreListedAsTheyAre()
{
    const QString path = BrivaneTest::IsolatedEnvironment::path(QStringLiteral("wide-ids.db"));
    // 4294967298 is 2^32 + 2, so cutting it to 32 bits gives 2, the id of another row, and
    // 2147483648 is 2^31, which a signed 32-bit number turns negative. All three share one receive
    // time, so the order expected below is by falling id.
    QVERIFY(makeBareStore(path, QStringLiteral("INSERT INTO records (id, receiveTick, auxInfoJson) VALUES "
                                               "(2, 1, '{}'), (2147483648, 1, '{}'), (4294967298, 1, '{}')")));
    const Run run = runExporter({QStringLiteral("--db"), path, QStringLiteral("list")});
    QCOMPARE(run.exitCode, 0);
    QStringList ids;
    for (const QString &line : run.out.split(QLatin1Char('\n'), Qt::SkipEmptyParts))
        ids << line.section(QLatin1Char('\t'), 0, 0);
    QCOMPARE(ids, QStringList({"4294967298", "2147483648", "2"}));
}

// A record longer than the widest page (9 hours): its PNG and PDF show the
// first 9 hours and say so; CSV and EDF+ carry all of it and say nothing.
void TestExport::pageOfALongerRecordIsWarnedAbout_data()
{
    QTest::addColumn<QString>("format");
    QTest::addColumn<bool>("warned");
    QTest::newRow("png") << QStringLiteral("png") << true;
    QTest::newRow("pdf") << QStringLiteral("pdf") << true;
    QTest::newRow("csv") << QStringLiteral("csv") << false;
    QTest::newRow("edf") << QStringLiteral("edf") << false;
}

void TestExport::pageOfALongerRecordIsWarnedAbout()
{
    QFETCH(QString, format);
    QFETCH(bool, warned);
    const QString path = BrivaneTest::IsolatedEnvironment::path(QStringLiteral("ten-hours.db"));
    // The store is made for the first row and reused by the others: 600 * 960 = 576,000 samples in
    // 96,000 blocks, about 3 MB, which need not be built four times.
    if (!QFile::exists(path)) {
        QVERIFY(makeBareStore(path,
                              QStringLiteral("INSERT INTO records (id, recordData, recordHdr, receiveTick, auxInfoJson) "
                                             "VALUES (5, ?, x'', 1, '{}')"),
                              {writeRecordData(steadyRecord(600 * 960, 140, 20))}));
    }
    const QString out = freshFolder(QStringLiteral("ten-hours-") + format);
    const Run run = runExporter({QStringLiteral("--db"), path, format, QStringLiteral("5"), QStringLiteral("-o"), out});
    QCOMPARE(run.exitCode, 0);
    QVERIFY(QFile::exists(out + QStringLiteral("/record-5.") + format));
    // The record lasts 600 minutes and the page 540, the 9 hours it can show. Comparing with the
    // flag checks both directions: the warning is there for PNG and PDF and absent for CSV and
    // EDF+.
    QCOMPARE(run.err.contains(QStringLiteral("warning: record 5 holds 600.0 minutes; its page shows the first 540")),
             warned);
    // For the formats that carry the whole record any warning at all is a failure, not just this
    // wording.
    QVERIFY2(warned || !run.err.contains(QStringLiteral("warning")), qPrintable(run.err));
}

BRIVANE_TEST_MAIN(TestExport)
#include "tst_export.moc"
