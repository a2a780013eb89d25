/*
 * Round-trip tests of the two format writers against their readers, and tests of the WFDB import
 * and of series upsampling. A content struct goes through a writer to a byte blob, and the
 * reader's values are compared with what went in. Sizes and some fixed offsets are checked as
 * well, because a round trip alone would miss a mistake made the same way on both sides. The WFDB
 * tests read recordings from the source tree, and those that alter one work on copies under the
 * test environment's path.
 */
#include "analysisheader.h"
#include "analysisheaderwriter.h"
#include "recorddatafile.h"
#include "recorddatawriter.h"
#include "testenv.h"
#include "wfdbrecording.h"

#include <QDir>
#include <QFile>

#include <algorithm>
#include <functional>

namespace {

const QString recordings = QStringLiteral(BRIVANE_SOURCE_DIR "/data/ctg-real");

// Reads the whole source file, lets the callback edit the bytes in memory and writes the result.
// If the source cannot be opened, the || stops before the target is created, so no empty file is
// left behind. A short write also gives false.
bool copyWith(const QString &from, const QString &to, const std::function<void(QByteArray &)> &change)
{
    QFile in(from);
    QFile out(to);
    if (!in.open(QIODevice::ReadOnly) || !out.open(QIODevice::WriteOnly))
        return false;
    QByteArray bytes = in.readAll();
    change(bytes);
    return out.write(bytes) == bytes.size();
}

} // namespace

// Qt Test pairs each slot with the slot of the same name plus _data and runs it once per row added
// there.
class TestCtgWriter : public QObject
{
    Q_OBJECT

private slots:
    void recordDataRoundTrip();
    void recordDataHeaderFields();
    void valuesAreRoundedAndClamped_data();
    void valuesAreRoundedAndClamped();
    void analysisHeaderRoundTrip();
    void analysisHeaderKeepsAtMost300Events();

    void readsWfdbRecording();
    void wfdbAcceptsLfLineEndings();
    void wfdbRejects_data();
    void wfdbRejects();
    void upsample_data();
    void upsample();
};

void TestCtgWriter::recordDataRoundTrip()
{
    RecordDataContent content;
    content.numfet = '2';
    for (int i = 0; i < 100; ++i) {   // not a multiple of six: the last block is padded
        content.fhr1 << (i % 13 == 0 ? 0.0f : 110.0f + i * 0.5f);
        content.fhr2 << 150.0f - i * 0.3f;
        content.toco << float(i % 101);
        content.fhr1Marks << quint8(i == 17);
        content.fhr2Marks << quint8(i == 42);
    }
    const QByteArray blob = writeRecordData(content);
    // 100 samples at six to a block need 17 blocks, so the blob is 256 + 17 * 32 = 800 bytes.
    QCOMPARE(blob.size(), 256 + 17 * 32);
    const RecordDataFile file(blob);
    QVERIFY(file.isValid());
    QCOMPARE(file.dataLength(), 17 * 32);
    const DecodedRecord r = decodeRecordData(file);
    QCOMPARE(r.decodedCount, 102);
    for (int i = 0; i < 100; ++i) {
        // Heart rates are stored in tenths, so the expected value takes the same rounding before
        // the comparison. TOCO is stored in whole units, and the input has only whole numbers.
        QCOMPARE(r.fhr1.at(i), float(qRound(content.fhr1.at(i) * 10)) / 10.0f);
        QCOMPARE(r.fhr2.at(i), float(qRound(content.fhr2.at(i) * 10)) / 10.0f);
        QCOMPARE(r.toco.at(i), content.toco.at(i));
        QCOMPARE(r.fhr1Marks.at(i), content.fhr1Marks.at(i));
        QCOMPARE(r.fhr2Marks.at(i), content.fhr2Marks.at(i));
    }
    // Block 17 holds samples 96 to 101; the two that fill it up must read as 0, the value for no
    // signal.
    QCOMPARE(r.fhr1.at(100), 0.0f);
    QCOMPARE(r.fhr1.at(101), 0.0f);
}

void TestCtgWriter::recordDataHeaderFields()
{
    RecordDataContent content;
    content.serial = "qvx7";   // short: padded to 20 characters
    content.counter = "123456789";
    content.magic = "CTG.JXD.BIN.1";
    // Three different length bytes make a swapped or dropped byte visible.
    const QByteArray header = recordDataHeader(content, 0x123456);
    QCOMPARE(header.size(), 256);
    const RecordDataFile file(header);
    QVERIFY(file.isValid());
    QCOMPARE(file.dataLength(), 0x123456);
    QCOMPARE(file.fetusCount(), 1);   // no tag
    QCOMPARE(file.serialText(), QStringLiteral("QVX7-0000-0000-0000-0000"));
    // The nine digits start at 85, behind the five-byte tag at 80, and a 0xff byte follows them at
    // 94.
    QCOMPARE(header.mid(85, 10), QByteArray("123456789\xff"));
    // Bytes 96 to 102 are the place of the seven-byte NUMFET tag; they stay zero when no fetus
    // number is set.
    QCOMPARE(header.mid(96, 7), QByteArray(7, '\0'));
}

void TestCtgWriter::valuesAreRoundedAndClamped_data()
{
    QTest::addColumn<float>("fhr");
    QTest::addColumn<float>("toco");
    QTest::addColumn<float>("fhrRead");
    QTest::addColumn<float>("tocoRead");
    QTest::newRow("tenths rounded") << 143.64f << 12.4f << 143.6f << 12.0f;
    QTest::newRow("negative to 0") << -5.0f << -1.0f << 0.0f << 0.0f;
    // 5000 bpm would be 50000 tenths, but 15 bits end at 32767, hence 3276.7. TOCO has one byte,
    // hence 255.
    QTest::newRow("beyond 15 bits to the largest") << 5000.0f << 300.0f << 3276.7f << 255.0f;
}

void TestCtgWriter::valuesAreRoundedAndClamped()
{
    QFETCH(float, fhr);
    QFETCH(float, toco);
    QFETCH(float, fhrRead);
    QFETCH(float, tocoRead);
    BlockSamples in;
    in.fhr1[3] = fhr;
    in.fhr2[3] = fhr;
    in.toco[3] = toco;
    // decodeBlock gets its offset and channel count from the caller, so 256 zero bytes are enough
    // of a header here.
    const QByteArray blob = QByteArray(256, '\0') + encodeBlock(in);
    BlockSamples out;
    QVERIFY(RecordDataFile(blob).decodeBlock(256, 2, out));
    QCOMPARE(out.fhr1[3], fhrRead);
    QCOMPARE(out.fhr2[3], fhrRead);
    QCOMPARE(out.toco[3], tocoRead);
    // The mark bit shares a 16-bit word with the rate, so a rate that is too large must not spill
    // into it.
    QCOMPARE(int(out.fhr1Marks[3]), 0);
}

void TestCtgWriter::analysisHeaderRoundTrip()
{
    // The two fetuses get different values, so that a mixed-up fetus index shows.
    AnalysisHeaderContent content;
    content.analysedFetusCount = 2;
    content.overallResult[0] = 1;
    content.overallResult[1] = 2;
    content.criteria[0].analysisTime = 42.5f;
    content.criteria[0].stvMs = 6.25f;
    content.criteria[0].movementFrequencyStatus = 5;
    content.criteria[1].baselineFhr = 151.0f;
    content.criteria[1].reserved132 = -7;
    content.events[0] = {{0, -251}, {16, -253}, {20, -251}};
    content.events[1] = {{3, -250}};
    const QByteArray blob = writeAnalysisHeader(content);
    QCOMPARE(blob.size(), 5120);
    const AnalysisHeader header(blob);
    QCOMPARE(header.analysedFetusCount(), 2);
    QCOMPARE(header.overallResult(0), 1);
    QCOMPARE(header.overallResult(1), 2);
    QCOMPARE(header.fetusCriteria(0).analysisTime, 42.5f);
    QCOMPARE(header.fetusCriteria(0).stvMs, 6.25f);
    QCOMPARE(header.fetusCriteria(0).movementFrequencyStatus, 5);
    QCOMPARE(header.fetusCriteria(1).baselineFhr, 151.0f);
    QCOMPARE(header.fetusCriteria(1).reserved132, -7);
    const QVector<AnalysisEvent> first = header.events(0);
    QCOMPARE(first.size(), 3);
    QCOMPARE(first.at(1).eventTime, 16);
    QCOMPARE(first.at(1).eventCode, -253);
    QCOMPARE(header.events(1).size(), 1);
    QCOMPARE(header.events(1).at(0).eventCode, -250);
}

void TestCtgWriter::analysisHeaderKeepsAtMost300Events()
{
    AnalysisHeaderContent content;
    for (int i = 0; i < 350; ++i)
        content.events[0].append({i, -251});
    const AnalysisHeader header(writeAnalysisHeader(content));
    // The stored count is read directly as well as through events(), so a count of 350 cannot hide
    // behind a limit in the reader. Events 0 to 299 are the ones kept.
    QCOMPARE(header.readInt32(5112), 300);
    QCOMPARE(header.events(0).size(), 300);
    QCOMPARE(header.events(0).last().eventTime, 299);
    QCOMPARE(header.readInt32(2712), 0);   // fetus 2's list untouched
}

void TestCtgWriter::readsWfdbRecording()
{
    WfdbRecording r;
    QString error;
    QVERIFY2(readWfdbRecording(recordings + QStringLiteral("/1020.hea"), r, &error), qPrintable(error));
    QCOMPARE(r.name, QStringLiteral("1020"));
    QCOMPARE(r.frequency, 4.0);
    // 16800 samples at 4 Hz are 70 minutes.
    QCOMPARE(r.fhr.size(), 16800);
    QCOMPARE(r.uc.size(), 16800);
    // First frames: 2e 3b 08 07 2e 3b d0 07.
    QCOMPARE(r.fhr.at(0), 151.5f);
    // Samples are little-endian 16-bit values in hundredths, FHR and UC in turn: 2e 3b is 0x3b2e =
    // 15150, so 151.5, and 08 07 is 0x0708 = 1800, so 18.0.
    QCOMPARE(r.uc.at(0), 18.0f);
    QCOMPARE(r.fhr.at(1), 151.5f);
    QCOMPARE(r.uc.at(1), 20.0f);
    const int missing = int(std::count(r.fhr.begin(), r.fhr.end(), 0.0f));
    QVERIFY(missing > 0);                 // the recording has 1.1 % signal loss
    // The upper bound is 2 %, here 336 samples.
    QVERIFY(missing < r.fhr.size() / 50);
}

void TestCtgWriter::wfdbAcceptsLfLineEndings()
{
    const QString dir = BrivaneTest::IsolatedEnvironment::path(QStringLiteral("lf"));
    QVERIFY(QDir().mkpath(dir));
    // QFile::copy does not overwrite, so this step needs a directory without an earlier copy.
    QVERIFY(QFile::copy(recordings + QStringLiteral("/1031.dat"), dir + QStringLiteral("/1031.dat")));
    QVERIFY(copyWith(recordings + QStringLiteral("/1031.hea"), dir + QStringLiteral("/1031.hea"),
                     [](QByteArray &b) { b.replace("\r\n", "\n"); }));
    WfdbRecording r;
    QString error;
    QVERIFY2(readWfdbRecording(dir + QStringLiteral("/1031.hea"), r, &error), qPrintable(error));
    QCOMPARE(r.fhr.size(), 15600);
}

void TestCtgWriter::wfdbRejects_data()
{
    QTest::addColumn<QString>("damage");
    QTest::newRow("sample changed: checksum") << QStringLiteral("sample");
    QTest::newRow("data file truncated") << QStringLiteral("truncate");
    QTest::newRow("data file missing") << QStringLiteral("nodat");
    QTest::newRow("header missing") << QStringLiteral("nohea");
    QTest::newRow("one signal only") << QStringLiteral("onesignal");
}

void TestCtgWriter::wfdbRejects()
{
    QFETCH(QString, damage);
    // The damage name is also the directory name, which keeps the rows' files apart.
    const QString dir = BrivaneTest::IsolatedEnvironment::path(damage);
    QVERIFY(QDir().mkpath(dir));
    const QString hea = dir + QStringLiteral("/1020.hea");
    const QString dat = dir + QStringLiteral("/1020.dat");
    if (damage != QLatin1String("nohea"))
        QVERIFY(copyWith(recordings + QStringLiteral("/1020.hea"), hea, [&](QByteArray &b) {
            // The second field of the record line is the number of signals.
            if (damage == QLatin1String("onesignal"))
                b.replace("1020 2 4", "1020 1 4");
        }));
    if (damage != QLatin1String("nodat"))
        QVERIFY(copyWith(recordings + QStringLiteral("/1020.dat"), dat, [&](QByteArray &b) {
            // The file length stays the same, so the checksum is what has to reveal this change.
            if (damage == QLatin1String("sample"))
                b[1000] = char(b[1000] + 4);
            // Four bytes are one whole frame, a sample of each signal.
            if (damage == QLatin1String("truncate"))
                b.chop(4);
        }));
    WfdbRecording r;
    QString error;
    QVERIFY(!readWfdbRecording(hea, r, &error));
    QVERIFY(!error.isEmpty());
    // A failed read must not hand out the samples it had already taken in.
    QVERIFY(r.fhr.isEmpty());
}

void TestCtgWriter::upsample_data()
{
    QTest::addColumn<QVector<float>>("in");
    QTest::addColumn<int>("factor");
    QTest::addColumn<QVector<float>>("out");
    // The step from 100 to 104 is divided by 4; the last sample has no right neighbour and is
    // repeated.
    QTest::newRow("linear between present neighbours")
        << QVector<float>{100, 104} << 4 << QVector<float>{100, 101, 102, 103, 104, 104, 104, 104};
    // 0 means no signal, so nothing is interpolated towards it: a value of 60 between 120 and 0
    // would be an invented heart rate.
    QTest::newRow("gap stays zeros, edges repeat")
        << QVector<float>{120, 0, 0, 130} << 2 << QVector<float>{120, 120, 0, 0, 0, 0, 130, 130};
    QTest::newRow("factor 1 copies") << QVector<float>{1, 0, 2} << 1 << QVector<float>{1, 0, 2};
    QTest::newRow("empty") << QVector<float>{} << 4 << QVector<float>{};
}

void TestCtgWriter::upsample()
{
    QFETCH(QVector<float>, in);
    QFETCH(int, factor);
    QFETCH(QVector<float>, out);
    QCOMPARE(upsampleSeries(in, factor), out);
}

BRIVANE_TEST_MAIN(TestCtgWriter)
#include "tst_ctgwriter.moc"
