// Decode throughput of the largest record a download can deliver (data
// length 399104 bytes: 12472 blocks) beside one CRC-16/XMODEM pass over the
// same blocks, the floor any decode that checks every block has to pay.
// Also the same record with 1 % and 10 % of its blocks damaged (one byte
// changed, so the block's CRC fails and decoding slides on to resynchronise).
// Prints medians of repeated runs and their ratio.

#include "recorddatafile.h"
#include "recorddatawriter.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QRandomGenerator>

#include <algorithm>
#include <cstdio>
#include <vector>

namespace {

// 74832 samples are 12472 blocks of six; at 32 bytes a block that is the 399104 data bytes main
// divides by for MB/s, so the two numbers have to change together.
constexpr int LargestSampleCount = 74832;
// Odd, so medianOf picks a true middle value: index 20 of 41, with 20 runs on either side.
constexpr int Repeats = 41;

// The fixed seed gives the same samples on every call, so rows and runs compare like with like.
// Each heart rate is a random walk with steps of -1.0 to +1.0 in tenths, clamped to 60..210.
QByteArray largestRecord(char numfet)
{
    QRandomGenerator rng(4242);
    RecordDataContent content;
    content.numfet = numfet;
    float fhr1 = 140, fhr2 = 130;
    for (int i = 0; i < LargestSampleCount; ++i) {
        fhr1 = qBound(60.0f, fhr1 + float(rng.bounded(21) - 10) / 10.0f, 210.0f);
        fhr2 = qBound(60.0f, fhr2 + float(rng.bounded(21) - 10) / 10.0f, 210.0f);
        // 20 samples of every 500 are zero while the walk goes on underneath, so the curve resumes
        // near where it left off.
        content.fhr1 << (i % 500 < 20 ? 0.0f : fhr1);
        content.fhr2 << fhr2;
        content.toco << float(20 + (i / 16) % 80);
        content.fhr1Marks << quint8(i % 3000 == 0);
        content.fhr2Marks << quint8(i % 4000 == 0);
    }
    return writeRecordData(content);
}

// Every step-th block gets one byte of its samples changed.
QByteArray damaged(QByteArray blob, int step)
{
    // Blocks of 32 bytes follow a 256-byte header. The step must be above zero or the loop would
    // not advance; main calls this only for such steps.
    const int blocks = (blob.size() - 256) / 32;
    // Starts half a step in: step 100 hits blocks 50, 150, 250 and so on. main's expected count
    // relies on this start. Offset 5 lies within the bytes the block's CRC covers, and XOR with a
    // non-zero value is sure to change it.
    for (int b = step / 2; b < blocks; b += step)
        blob[256 + b * 32 + 5] = char(blob[256 + b * 32 + 5] ^ 0x5A);
    return blob;
}

// Sorts its own copy, so the caller's order stays. The list must not be empty; for an even count
// it returns the upper of the two middle values.
double medianOf(std::vector<double> values)
{
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

// Medians in milliseconds for one pass each over the same blob.
struct Timing
{
    double decodeMs = 0;
    double crcWholeMs = 0;
    double crcBlocksMs = 0;
};

// Writes to a volatile must happen, so the compiler cannot drop the timed work as unused.
volatile quint32 sink;

Timing measure(const QByteArray &blob, int expectedSamples)
{
    // Built once, outside the timed sections: only decodeRecordData is measured, not the making of
    // this object.
    const RecordDataFile file(blob);
    const auto *data = reinterpret_cast<const uchar *>(blob.constData());
    const int end = 256 + file.dataLength();
    std::vector<double> decode, whole, blocks;
    QElapsedTimer timer;
    for (int r = 0; r < Repeats; ++r) {
        timer.start();
        const DecodedRecord decoded = decodeRecordData(file);
        decode.push_back(timer.nsecsElapsed() / 1e6);
        // A wrong count is reported on stderr but does not stop the run or change the exit status.
        if (decoded.decodedCount != expectedSamples)
            std::fprintf(stderr, "decoded %d samples, expected %d\n", decoded.decodedCount, expectedSamples);
        sink = quint32(decoded.decodedCount);

        timer.start();
        quint32 crc = crc16Xmodem(data, 256, end);
        whole.push_back(timer.nsecsElapsed() / 1e6);
        sink = crc;

        timer.start();
        crc = 0;
        // Stops at byte 30 of each block, leaving out the two that follow. XOR folds the block
        // results into one value so that each of them counts towards the sink.
        for (int p = 256; p + 32 <= end; p += 32)
            crc ^= crc16Xmodem(data, p, p + 30);
        blocks.push_back(timer.nsecsElapsed() / 1e6);
        sink = crc;
    }
    // The order must match the fields of Timing; a swap would compile and silently exchange
    // columns.
    return {medianOf(decode), medianOf(whole), medianOf(blocks)};
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    const double megabytes = 399104 / 1e6;
    std::printf("Decode of the largest record: data length 399104 bytes, %d samples, medians of %d runs\n\n",
                LargestSampleCount, Repeats);
    std::printf("%-22s %12s %10s %16s %10s %16s %10s %10s %10s\n", "record", "decode ms", "MB/s",
                "CRC pass ms", "MB/s", "CRC blocks ms", "MB/s", "ratio", "ratio/blk");
    struct Case
    {
        const char *name;
        char numfet;
        int damageStep;   // every n-th block damaged; 0: none
    };
    const Case cases[] = {{"1 fetus", '1', 0}, {"2 fetuses", '2', 0},
                          {"1 fetus, 1 % damaged", '1', 100}, {"1 fetus, 10 % damaged", '1', 10}};
    for (const Case &c : cases) {
        QByteArray blob = largestRecord(c.numfet);
        int expected = LargestSampleCount;
        if (c.damageStep > 0) {
            blob = damaged(blob, c.damageStep);
            const int blocks = LargestSampleCount / 6;
            // Rounds up the number of blocks damaged() hits; each costs its six samples. Step 100:
            // (12472 - 50 + 99) / 100 = 125 blocks, so 750 samples fewer, 74082 expected. Step 10:
            // 1247 blocks, 67350 expected.
            expected -= 6 * ((blocks - c.damageStep / 2 + c.damageStep - 1) / c.damageStep);
        }
        measure(blob, expected);   // warm-up: page faults, caches, frequency
        const Timing t = measure(blob, expected);
        std::printf("%-22s %12.3f %10.1f %16.3f %10.1f %16.3f %10.1f %10.3f %10.3f\n",
                    c.name, t.decodeMs, megabytes / (t.decodeMs / 1e3),
                    t.crcWholeMs, megabytes / (t.crcWholeMs / 1e3), t.crcBlocksMs,
                    megabytes / (t.crcBlocksMs / 1e3), t.decodeMs / t.crcWholeMs, t.decodeMs / t.crcBlocksMs);
    }
    std::printf("\nratio = decode / one crc16Xmodem pass over the whole data area (target <= 1.25 for\n"
                "intact records); ratio/blk = decode / crc16Xmodem over bytes 0..29 of every block.\n"
                "A damaged block is searched past byte by byte (up to 31 more CRCs of a block each),\n"
                "so damaged records cost more than one pass by design; their rows are for reference.\n");
    return 0;
}
