// The diagnostics log for support: capped files that rotate, whole lines in
// order, safe from several threads, and the program's own log lines filed
// with their time and level in the per-user data folder.
#include "diagnosticslog.h"
#include "startup.h"
#include "testenv.h"

#include <QDir>
#include <QFileInfo>
#include <QRegularExpression>
#include <QThread>
#include <QtTest>

#include <sys/stat.h>

#include <vector>

using BrivaneTest::IsolatedEnvironment;

namespace {

// A missing file reads as empty, so callers can join all the rotated names without asking which of
// them exist.
QByteArray readFile(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// A fresh folder per case.
QString freshFolder(const QString &name)
{
    const QString folder = IsolatedEnvironment::path(QStringLiteral("logs/") + name);
    QDir(folder).removeRecursively();
    QDir().mkpath(folder);
    return folder;
}

QByteArray numberedLine(int n, int width)
{
    QByteArray line = "line " + QByteArray::number(n).rightJustified(4, '0') + ' ';
    return line.leftJustified(width - 1, 'x') + '\n';
}

} // namespace

// Most cases give a RotatingLogFile a small cap in a folder of their own and read the files back.
// The last case runs the program-wide log instead and expects its file to hold exactly three
// lines, so a case added before it must not log there.
class TestDiagnosticsLog : public QObject
{
    Q_OBJECT

private slots:
    void rotationKeepsTheNewestWholeLines_data();
    void rotationKeepsTheNewestWholeLines();
    void anExistingFileCountsTowardsTheCap();
    void linesFromSeveralThreadsStayWhole();
    void ownerOnlyAndNeverThroughALink();
    void aFileThatCannotBeOpenedIsSkipped();
    void aLinkedFolderIsNeverWrittenThrough();
    void longLinesAreCut_data();
    void longLinesAreCut();
    void programLinesAreFiledWithTimeAndLevel();
};

void TestDiagnosticsLog::rotationKeepsTheNewestWholeLines_data()
{
    QTest::addColumn<int>("cap");
    QTest::addColumn<int>("lineSize");
    QTest::addColumn<int>("lines");
    QTest::addColumn<int>("kept");
    // Three 30-byte lines fit in 100 bytes, a fourth would make 120. So 40 lines fill 13 files and
    // leave one line in the live file, the fewest it can hold after a rotation.
    QTest::newRow("three kept") << 100 << 30 << 40 << 3;
    QTest::newRow("one kept") << 100 << 30 << 40 << 1;
    QTest::newRow("none kept") << 100 << 30 << 40 << 0;
    // Three lines make exactly 90 bytes and must share a file. Rotating one line early would leave
    // at most 6 lines in three files, below the 7 required.
    QTest::newRow("lines exactly fill the cap") << 90 << 30 << 12 << 2;
    // A line is never split to fit: each gets a file of its own, which is then 30 bytes, over the
    // cap of 20. That is why the size checks allow the larger of cap and line size.
    QTest::newRow("a line longer than the cap") << 20 << 30 << 5 << 2;
    // 300 bytes in all, so no line may be missing.
    QTest::newRow("never reaches the cap") << 1000 << 30 << 10 << 3;
}

void TestDiagnosticsLog::rotationKeepsTheNewestWholeLines()
{
    QFETCH(int, cap);
    QFETCH(int, lineSize);
    QFETCH(int, lines);
    QFETCH(int, kept);
    const QString path = freshFolder(QTest::currentDataTag()) + QStringLiteral("/test.log");
    {
        // The inner scope ends the log object before its files are read and measured.
        RotatingLogFile file(path, cap, kept);
        for (int n = 0; n < lines; ++n)
            file.append(numberedLine(n, lineSize));
    }

    // Oldest first: .kept ... .1, then the live file.
    QByteArray all;
    for (int k = kept; k >= 1; --k) {
        const QString older = path + QLatin1Char('.') + QString::number(k);
        all += readFile(older);
        QVERIFY(QFileInfo(older).size() <= qMax(cap, lineSize));
    }
    all += readFile(path);
    QVERIFY(QFileInfo(path).size() <= qMax(cap, lineSize));
    QVERIFY2(!QFile::exists(path + QLatin1Char('.') + QString::number(kept + 1)), "a file beyond the kept ones");

    // What is kept is the newest lines, whole and in order, as much as fits.
    const QList<QByteArray> got = all.split('\n').mid(0, all.count('\n'));
    QVERIFY(!got.isEmpty());
    // The numbering ends at lines - 1, so what was kept must be an unbroken tail. With 40 lines
    // written and 10 found, the first must be number 30; a gap, a repeat or a swap fails the
    // comparison.
    const int first = lines - got.size();
    for (int i = 0; i < got.size(); ++i)
        QCOMPARE(got[i] + '\n', numberedLine(first + i, lineSize));
    // The least that must survive is every kept file full plus one line in the live file: for cap
    // 100 and three kept, 3 * 3 + 1 = 10. The outer qMax covers a line longer than the cap, where
    // the division gives 0.
    const int perFile = qMax(1, cap / lineSize);
    QVERIFY2(got.size() >= qMin(lines, perFile * kept + 1), QByteArray::number(got.size()).constData());
}

void TestDiagnosticsLog::anExistingFileCountsTowardsTheCap()
{
    const QString path = freshFolder(QStringLiteral("existing")) + QStringLiteral("/test.log");
    QFile old(path);
    QVERIFY(old.open(QIODevice::WriteOnly));
    old.write(QByteArray(90, 'o') + '\n');
    old.close();

    // The file already holds 91 bytes that this object did not write; 30 more would pass 100, so
    // the very first append has to rotate.
    RotatingLogFile file(path, 100, 2);
    file.append(numberedLine(1, 30));
    // Read while the log object still exists: an appended line must be in the file when append
    // returns.
    QCOMPARE(readFile(path + QStringLiteral(".1")), QByteArray(90, 'o') + '\n');
    QCOMPARE(readFile(path), numberedLine(1, 30));
}

void TestDiagnosticsLog::linesFromSeveralThreadsStayWhole()
{
    const QString path = freshFolder(QStringLiteral("threads")) + QStringLiteral("/test.log");
    // 1600 lines of at most 22 bytes are about 35 KB, some 18 files of 2048 bytes. That is far
    // below 200, so rotation happens often but drops nothing, and the exact count below holds.
    const int threads = 4, perThread = 400, kept = 200;
    {
        RotatingLogFile file(path, 2048, kept);
        std::vector<std::unique_ptr<QThread>> workers;
        for (int t = 0; t < threads; ++t) {
            // t is captured by value because the loop changes it while the threads run; file is
            // shared by reference, which is the point of the test.
            workers.emplace_back(QThread::create([&file, t] {
                for (int n = 0; n < perThread; ++n)
                    file.append("thread " + QByteArray::number(t) + " line " + QByteArray::number(n) + " end\n");
            }));
            workers.back()->start();
        }
        // The workers use file, so they are waited for before it goes out of scope.
        for (auto &worker : workers)
            QVERIFY(worker->wait(60000));
    }
    QByteArray all;
    for (int k = kept; k >= 1; --k)
        all += readFile(path + QLatin1Char('.') + QString::number(k));
    all += readFile(path);
    const QList<QByteArray> got = all.split('\n').mid(0, all.count('\n'));
    QCOMPARE(got.size(), threads * perThread);
    const QRegularExpression whole(QStringLiteral("^thread (\\d) line (\\d+) end$"));
    // The next number expected from each thread. Threads may interleave freely, but within one
    // thread no line may be lost, repeated or moved, also across a rotation.
    QVector<int> next(threads, 0);
    for (const QByteArray &line : got) {
        const QRegularExpressionMatch m = whole.match(QString::fromLatin1(line));
        QVERIFY2(m.hasMatch(), line.constData());
        const int t = m.captured(1).toInt();
        QCOMPARE(m.captured(2).toInt(), next[t]++);   // each thread's lines in its order
    }
}

void TestDiagnosticsLog::ownerOnlyAndNeverThroughALink()
{
    const QString folder = freshFolder(QStringLiteral("modes"));
    const QString path = folder + QStringLiteral("/test.log");
    {
        RotatingLogFile file(path, 1000, 1);
        file.append("one\n");
    }
    struct stat info;
    QCOMPARE(::stat(QFile::encodeName(path).constData(), &info), 0);
    QCOMPARE(info.st_mode & 0777, mode_t(0600));

    // A link planted at the log's name is not written through.
    const QString target = folder + QStringLiteral("/elsewhere");
    const QString linked = folder + QStringLiteral("/linked.log");
    // The link points to a file that does not exist, so writing through it would create the
    // target; its absence afterwards is the proof.
    QVERIFY(QFile::link(target, linked));
    {
        RotatingLogFile file(linked, 1000, 1);
        file.append("two\n");
    }
    QVERIFY(!QFile::exists(target));
}

void TestDiagnosticsLog::aFileThatCannotBeOpenedIsSkipped()
{
    // The parent folder is missing. Ten lines of 30 bytes also pass the cap of 100, so the appends
    // must return quietly even where a rotation would be due.
    const QString path = IsolatedEnvironment::path(QStringLiteral("no/such/folder/test.log"));
    RotatingLogFile file(path, 100, 2);
    for (int n = 0; n < 10; ++n)
        file.append(numberedLine(n, 30));
    QVERIFY(!QFile::exists(path));
}

// The log folder planted as a link to someone else's folder: nothing is
// written or rotated there. A folder of ours open to others is closed.
void TestDiagnosticsLog::aLinkedFolderIsNeverWrittenThrough()
{
    const QString folder = freshFolder(QStringLiteral("planted"));
    const QString victim = folder + QStringLiteral("/victim");
    QVERIFY(QDir().mkpath(victim));
    // These are the live name and the two kept names that a log with two kept files would rename
    // or overwrite.
    for (const char *name : {"test.log", "test.log.1", "test.log.2"}) {
        QFile file(victim + '/' + name);
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write("theirs\n");
    }
    QVERIFY(QFile::link(victim, folder + QStringLiteral("/logs")));
    {
        RotatingLogFile file(folder + QStringLiteral("/logs/test.log"), 50, 2);
        for (int n = 0; n < 10; ++n)
            file.append(numberedLine(n, 30));
    }
    // Although the three files hold the same text, a rotation would show: test.log would be gone
    // or hold numbered lines.
    for (const char *name : {"test.log", "test.log.1", "test.log.2"})
        QCOMPARE(readFile(victim + '/' + name), QByteArray("theirs\n"));
    QVERIFY(!QFile::exists(victim + QStringLiteral("/test.log.3")));

    const QString open = folder + QStringLiteral("/open");
    QVERIFY(QDir().mkpath(open));
    // Set outright, because the mode mkpath leaves depends on the umask.
    QVERIFY(::chmod(QFile::encodeName(open).constData(), 0755) == 0);
    {
        RotatingLogFile file(open + QStringLiteral("/test.log"), 1000, 1);
        file.append("one\n");
    }
    struct stat info;
    QCOMPARE(::stat(QFile::encodeName(open).constData(), &info), 0);
    QCOMPARE(info.st_mode & 0777, mode_t(0700));
    QCOMPARE(readFile(open + QStringLiteral("/test.log")), QByteArray("one\n"));
}

void TestDiagnosticsLog::longLinesAreCut_data()
{
    QTest::addColumn<QByteArray>("text");
    QTest::addColumn<QByteArray>("filed");
    const int max = DiagnosticsLog::maxLineBytes;
    QTest::newRow("short") << QByteArray("a line") << QByteArray("a line\n");
    // The bound counts the text without its newline, so exactly max bytes pass uncut and unmarked.
    QTest::newRow("at the bound") << QByteArray(max, 'x') << QByteArray(max, 'x') + '\n';
    QTest::newRow("3 MB") << QByteArray(3 << 20, 'x')
                          << QByteArray(max, 'x') + " ... [" + QByteArray::number((3 << 20) - max) + " bytes cut]\n";
    // "я" is two bytes; the cut never splits it.
    const QByteArray cyrillic = QByteArray(max - 1, 'x') + QString::fromUtf8("яя").toUtf8();
    // The text is max + 3 bytes and the bound falls between the two bytes of the first "я". The
    // cut steps back one byte, so both letters go and 4 bytes are reported.
    QTest::newRow("not inside a character")
        << cyrillic << QByteArray(max - 1, 'x') + " ... [4 bytes cut]\n";
}

void TestDiagnosticsLog::longLinesAreCut()
{
    QFETCH(QByteArray, text);
    QFETCH(QByteArray, filed);
    QCOMPARE(DiagnosticsLog::boundedLine(text), filed);
}

void TestDiagnosticsLog::programLinesAreFiledWithTimeAndLevel()
{
    // Debug lines are filed only when asked for, as here.
    qputenv("QT_LOGGING_RULES", "*.debug=true");
    // Comes before the path is asked for, as the folder expected below carries the organisation
    // and application names.
    setApplicationIdentity();
    const QString path = DiagnosticsLog::filePath();
    QCOMPARE(path, IsolatedEnvironment::path(QStringLiteral("data/Kavrelo/Brivane/logs/brivane.log")));
    DiagnosticsLog::start();
    DiagnosticsLog::start();   // a second start files nothing twice

    qDebug() << "Starting retrieve of" << QStringLiteral("00:1A:7D:DA:71:01");
    qWarning() << "RecordDb::saveRecord failed:" << QStringLiteral("disk full");
    QThread *worker = QThread::create([] { qDebug() << "Ble::init: from the worker"; });
    worker->start();
    // Waiting here puts the worker's line in the file before it is read, and makes it the third.
    QVERIFY(worker->wait(60000));
    delete worker;

    const QList<QByteArray> lines = readFile(path).split('\n');
    // Date, time to the millisecond and offset from UTC, such as +0300. The quotes in the patterns
    // below are those qDebug puts around a QString.
    const QString stamp = QStringLiteral("^\\d{4}-\\d\\d-\\d\\d \\d\\d:\\d\\d:\\d\\d\\.\\d{3} [+-]\\d{4} ");
    const QStringList want = {
        stamp + QStringLiteral("debug Starting retrieve of \"00:1A:7D:DA:71:01\"$"),
        stamp + QStringLiteral("warning RecordDb::saveRecord failed: \"disk full\"$"),
        stamp + QStringLiteral("debug Ble::init: from the worker$"),
    };
    // Splitting after a final newline adds one empty piece, so three lines give four. A second
    // handler from the repeated start, or any stray message, would raise the count.
    QCOMPARE(lines.size(), want.size() + 1);
    for (int i = 0; i < want.size(); ++i)
        QVERIFY2(QRegularExpression(want[i]).match(QString::fromUtf8(lines[i])).hasMatch(), lines[i].constData());
    QVERIFY(lines.last().isEmpty());
}

BRIVANE_TEST_MAIN(TestDiagnosticsLog)
#include "tst_diagnosticslog.moc"
