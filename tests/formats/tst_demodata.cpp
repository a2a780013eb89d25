// The demonstration database and the simulated monitors' record files that
// the build writes, read back with the sqlite3 command line and our readers.

#include "analysisheader.h"
#include "recorddatafile.h"
#include "testenv.h"

#include <QDateTime>
#include <QFile>
#include <QProcess>

#include <algorithm>
#include <limits>

namespace {

const QString binDir = QStringLiteral(BRIVANE_BINARY_DIR "/bin");
const QString simDir = QStringLiteral(BRIVANE_BINARY_DIR "/share/sim");

// One record of the database, with both blobs already converted back from hex.
struct Row
{
    int id = 0;
    qint64 recordStartTick = 0;
    qint64 receiveTick = 0;
    int sent = -1;
    QString auxInfoJson;
    QByteArray recordData;
    QByteArray recordHdr;
};

// Runs one statement through the sqlite3 command line and returns its output lines, columns
// separated by '|'. The database is opened read-only, so a test cannot change the built file. A
// failed start, a timeout or an error exit gives an empty list, which looks the same as a query
// without rows.
QStringList sqlite(const QString &sql)
{
    QProcess process;
    process.start(QStringLiteral("sqlite3"),
                  {QStringLiteral("-batch"), QStringLiteral("-readonly"), binDir + QStringLiteral("/demo.db"), sql});
    if (!process.waitForFinished(120000) || process.exitCode() != 0)
        return {};
    return QString::fromUtf8(process.readAllStandardOutput()).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
}

QList<Row> readRows()
{
    QList<Row> rows;
    // hex() keeps the blobs printable: raw bytes could contain the column separator or a line
    // break.
    const QStringList lines = sqlite(QStringLiteral(
        "SELECT id, recordStartTick, receiveTick, sent, auxInfoJson, hex(recordData), hex(recordHdr) "
        "FROM records ORDER BY id"));
    for (const QString &line : lines) {
        const QStringList f = line.split(QLatin1Char('|'));
        // A '|' inside a text column would give an eighth field. The whole result is dropped then,
        // and initTestCase reports it.
        if (f.size() != 7)
            return {};
        Row r;
        r.id = f[0].toInt();
        r.recordStartTick = f[1].toLongLong();
        r.receiveTick = f[2].toLongLong();
        r.sent = f[3].toInt();
        r.auxInfoJson = f[4];
        r.recordData = QByteArray::fromHex(f[5].toLatin1());
        r.recordHdr = QByteArray::fromHex(f[6].toLatin1());
        rows.append(r);
    }
    return rows;
}

QString jsonString(const QString &text)
{
    QString quoted = text;
    // Backslashes are doubled before quotes are escaped; in the other order the backslash added
    // for a quote would be doubled too.
    quoted.replace(QLatin1Char('\\'), QStringLiteral("\\\\")).replace(QLatin1Char('"'), QStringLiteral("\\\""));
    return QLatin1Char('"') + quoted + QLatin1Char('"');
}

// Cuts the label out by position: the searched key text is 9 characters long, and the last two
// characters of the JSON are the closing quote and brace. This needs the label to be the last key.
// Without the key the result is an empty string.
QString labelOf(const QString &auxInfoJson)
{
    const int at = auxInfoJson.indexOf(QStringLiteral("\"label\":\""));
    return at < 0 ? QString() : auxInfoJson.mid(at + 9).chopped(2);
}

} // namespace

// The rows are loaded once in initTestCase and then only read, so the tests do not depend on each
// other's order.
class TestDemoData : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void table();
    void rowsMatchTheirBlobs();
    void analysisAgreesWithTrace();
    void recordVariety();
    void simulatedMonitorFiles_data();
    void simulatedMonitorFiles();

private:
    QList<Row> m_rows;
};

// Qt Test runs this slot first and skips the tests if it fails, so they can rely on rows being
// there.
void TestDemoData::initTestCase()
{
    QVERIFY2(QFile::exists(binDir + QStringLiteral("/demo.db")),
             "demo.db is missing beside the executables: build the target brivane_demo_data");
    m_rows = readRows();
    QVERIFY2(!m_rows.isEmpty(), "sqlite3 could not read the records");
}

void TestDemoData::table()
{
    // Each line is name, type and primary key position; comparing the whole list fixes the column
    // order too.
    const QStringList columns = sqlite(QStringLiteral("SELECT name, type, pk FROM pragma_table_info('records')"));
    QCOMPARE(columns, QStringList({QStringLiteral("id|INTEGER|1"), QStringLiteral("recordData|BLOB|0"),
                                   QStringLiteral("recordHdr|BLOB|0"), QStringLiteral("recordStartTick|BIGINT|0"),
                                   QStringLiteral("receiveTick|BIGINT|0"), QStringLiteral("sent|INTEGER|0"),
                                   QStringLiteral("auxInfoJson|TEXT|0")}));
    // SQLite creates the sqlite_sequence table once a table uses AUTOINCREMENT.
    QCOMPARE(sqlite(QStringLiteral("SELECT count(*) FROM sqlite_master WHERE name = 'sqlite_sequence'")),
             QStringList{QStringLiteral("1")});   // AUTOINCREMENT
    QVERIFY(m_rows.size() >= 6 && m_rows.size() <= 10);
}

void TestDemoData::rowsMatchTheirBlobs()
{
    for (const Row &r : m_rows) {
        const RecordDataFile file(r.recordData);
        QVERIFY(file.isValid());
        // The blob ends exactly where the declared length says, with no surplus bytes.
        QCOMPARE(r.recordData.size(), 256 + file.dataLength());
        QCOMPARE(r.recordHdr.size(), 5120);
        QCOMPARE(r.sent, 0);
        // The text is compared as a whole, so key order and the absence of blanks count. The
        // duration is in seconds at 16 samples per second: 74832 samples give 4677. The label
        // comes from the row itself, so this checks its place and form, not its wording.
        const QString expected = QStringLiteral("{\"deviceId\":%1,\"duration\":%2,\"label\":%3}")
                                     .arg(jsonString(file.serialText()))
                                     .arg(file.sampleCount() / 16)
                                     .arg(jsonString(labelOf(r.auxInfoJson)));
        QCOMPARE(r.auxInfoJson, expected);
        const DecodedRecord decoded = decodeRecordData(file);
        QCOMPARE(decoded.decodedCount, file.sampleCount());   // no block fails its CRC
        // Ticks are milliseconds; a record is received later than its last sample was taken.
        QVERIFY(r.receiveTick > r.recordStartTick + file.sampleCount() / 16 * 1000);
    }
}

// Recomputes length, signal loss and a median from the decoded trace and compares them with the
// stored analysis of each fetus.
void TestDemoData::analysisAgreesWithTrace()
{
    for (const Row &r : m_rows) {
        const DecodedRecord decoded = decodeRecordData(RecordDataFile(r.recordData));
        const AnalysisHeader header(r.recordHdr);
        QCOMPARE(header.analysedFetusCount(), decoded.fetusCount);
        for (int fetus = 0; fetus < decoded.fetusCount; ++fetus) {
            const QVector<float> &fhr = fetus == 0 ? decoded.fhr1 : decoded.fhr2;
            const FetusCriteria c = header.fetusCriteria(fetus);
            // 960 samples are one minute. The tolerance admits a value rounded to one decimal,
            // which is off by at most 0.05, plus a little for float error.
            QVERIFY(qAbs(c.analysisTime - fhr.size() / 960.0f) <= 0.051f);
            QVector<float> present;
            std::copy_if(fhr.begin(), fhr.end(), std::back_inserter(present), [](float v) { return v > 0; });
            const float loss = 100.0f * float(fhr.size() - present.size()) / float(fhr.size());
            QVERIFY2(qAbs(c.signalLoss - loss) <= 0.051f, qPrintable(QStringLiteral("row %1: %2 %3").arg(r.id).arg(c.signalLoss).arg(loss)));
            std::sort(present.begin(), present.end());
            // The middle of the sorted non-zero rates is their median; with an even count it is
            // the upper of the two middle values.
            QVERIFY(qAbs(c.baselineFhr - present.at(present.size() / 2)) <= 0.5f);
            const QVector<AnalysisEvent> events = header.events(fetus);
            QVERIFY(!events.isEmpty());
            // Starting at -1 admits a first event at time 0.
            int previous = -1;
            for (const AnalysisEvent &e : events) {
                QVERIFY(e.eventTime > previous);   // in time order
                // An event time counts steps of 60 samples, 3.75 seconds each: time 16 is sample
                // 960, one minute in. The event must lie inside the trace.
                QVERIFY(60 * e.eventTime < fhr.size());
                QVERIFY(e.eventCode >= -255 && e.eventCode <= -247);
                previous = e.eventTime;
            }
            const int overall = header.overallResult(fetus);
            QVERIFY(overall >= 0 && overall <= 2);
        }
    }
}

// Each flag is set when at least one record has the property; one record may set several.
void TestDemoData::recordVariety()
{
    bool twoFetuses = false, longest = false, shortOne = false, noStart = false;
    bool cyrillic = false, latin = false, unlabelled = false;
    // The extreme start values make the first record set both ends of the time range.
    qint64 first = std::numeric_limits<qint64>::max(), last = 0;
    for (const Row &r : m_rows) {
        const RecordDataFile file(r.recordData);
        twoFetuses |= file.fetusCount() == 2;
        // 399104 bytes are 12472 blocks, or 74832 samples, nearly 78 minutes.
        longest |= file.dataLength() == 399104;
        // Shorter than ten minutes at 960 samples per minute.
        shortOne |= file.sampleCount() < 10 * 960;
        noStart |= r.recordStartTick == 0;
        const QString label = labelOf(r.auxInfoJson);
        unlabelled |= label.isEmpty();
        cyrillic |= std::any_of(label.begin(), label.end(), [](QChar c) { return c.script() == QChar::Script_Cyrillic; });
        latin |= std::any_of(label.begin(), label.end(), [](QChar c) { return c.script() == QChar::Script_Latin; });
        first = qMin(first, r.receiveTick);
        last = qMax(last, r.receiveTick);
    }
    QVERIFY(twoFetuses);
    QVERIFY(longest);
    QVERIFY(shortOne);
    QVERIFY(noStart);
    QVERIFY(cyrillic);
    QVERIFY(latin);
    QVERIFY(unlabelled);
    QVERIFY(last - first >= 2 * 24 * 3600 * 1000LL);   // spread over a few days
}

void TestDemoData::simulatedMonitorFiles_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<int>("fetusCount");
    QTest::newRow("monitor1, one fetus") << QStringLiteral("monitor1") << 1;
    QTest::newRow("monitor2, two fetuses") << QStringLiteral("monitor2") << 2;
}

// A simulated monitor has a pair of files with the same base name: the trace in .rec and its
// analysis in .hdr. Both must name the same number of fetuses.
void TestDemoData::simulatedMonitorFiles()
{
    QFETCH(QString, name);
    QFETCH(int, fetusCount);
    QFile rec(simDir + QLatin1Char('/') + name + QStringLiteral(".rec"));
    QFile hdr(simDir + QLatin1Char('/') + name + QStringLiteral(".hdr"));
    QVERIFY(rec.open(QIODevice::ReadOnly));
    QVERIFY(hdr.open(QIODevice::ReadOnly));
    const QByteArray data = rec.readAll();
    const RecordDataFile file(data);
    QVERIFY(file.isValid());
    QCOMPARE(file.fetusCount(), fetusCount);
    QCOMPARE(decodeRecordData(file).decodedCount, file.sampleCount());
    const AnalysisHeader header(hdr.readAll());
    QCOMPARE(header.analysedFetusCount(), fetusCount);
}

BRIVANE_TEST_MAIN(TestDemoData)
#include "tst_demodata.moc"
