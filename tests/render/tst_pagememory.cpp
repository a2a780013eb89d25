/*
 * Checks how newPageImage hands out page memory: separate buffers for images alive together, a
 * released buffer reused when the next page fits, and null for impossible sizes. Buffer addresses
 * show the reuse, while filling and reading back shows that a buffer is large enough. The point at
 * which an image is released decides each outcome, so scopes and assignments of an empty QImage
 * are part of the tests.
 */
#include "testenv.h"

#include "pagememory.h"

#include <QThread>

class TestPageMemory : public QObject
{
    Q_OBJECT

private slots:
    void liveImagesNeverShareMemory();
    void releasedMemoryServesTheNextPageOnlyIfLargeEnough();
    void imageReleasedOnAnotherThread();
    void emptyOrHugeSizesGiveNull_data();
    void emptyOrHugeSizesGiveNull();
};

namespace {

// Every pixel written and read back: a buffer shorter than the image would
// show here (and under the address sanitizer).
bool holdsEveryPixel(QImage &image, QRgb colour)
{
    image.fill(colour);
    for (int y = 0; y < image.height(); ++y) {
        const QRgb *row = reinterpret_cast<const QRgb *>(image.constScanLine(y));
        for (int x = 0; x < image.width(); ++x) {
            // All 32 bits are compared. This works because qRgb sets the top byte to 255, the
            // value Format_RGB32 keeps there.
            if (row[x] != colour)
                return false;
        }
    }
    return true;
}

} // namespace

void TestPageMemory::liveImagesNeverShareMemory()
{
    QImage a = newPageImage(300, 200);
    QImage b = newPageImage(300, 200);
    QVERIFY(!a.isNull() && !b.isNull());
    QCOMPARE(a.format(), QImage::Format_RGB32);
    QCOMPARE(a.size(), QSize(300, 200));
    QVERIFY(a.constBits() != b.constBits());
    a.fill(qRgb(1, 2, 3));
    b.fill(qRgb(4, 5, 6));
    // The last pixel of a is read after b was filled, so overlapping buffers would show the colour
    // of b.
    QCOMPARE(a.pixel(299, 199), qRgb(1, 2, 3));

    // A copy shares the page; painting the copy leaves the original alone.
    QImage copy = a;
    copy.setPixel(0, 0, qRgb(9, 9, 9));
    QCOMPARE(a.pixel(0, 0), qRgb(1, 2, 3));
}

void TestPageMemory::releasedMemoryServesTheNextPageOnlyIfLargeEnough()
{
    // Only compared as an address and never read through, since its image is gone by then.
    const uchar *kept = nullptr;
    {
        QImage page = newPageImage(1000, 500);
        kept = page.constBits();
    }
    // Needs 800 * 400 * 4 = 1,280,000 bytes, which fits in the 2,000,000 of the page just
    // released.
    QImage smaller = newPageImage(800, 400);
    QCOMPARE(smaller.constBits(), kept);   // reused
    QVERIFY(holdsEveryPixel(smaller, qRgb(10, 20, 30)));

    // Gives the buffer back first, so that the larger request meets a free buffer that is too
    // small for it.
    smaller = QImage();
    QImage larger = newPageImage(3000, 1300);   // more than the kept buffer holds
    QVERIFY(!larger.isNull());
    QVERIFY(holdsEveryPixel(larger, qRgb(40, 50, 60)));
}

void TestPageMemory::imageReleasedOnAnotherThread()
{
    QImage page = newPageImage(640, 480);
    QVERIFY(!page.isNull());
    // Moving the page into the lambda leaves the thread with the only reference, so the assignment
    // there really releases the memory on that thread. The lambda is mutable because it changes
    // its captured image.
    QThread *thread = QThread::create([image = std::move(page)]() mutable { image = QImage(); });
    thread->start();
    // The thread must have finished before the delete, as destroying a running QThread aborts the
    // program.
    QVERIFY(thread->wait(30000));
    delete thread;
    QImage next = newPageImage(640, 480);
    QVERIFY(holdsEveryPixel(next, qRgb(70, 80, 90)));
}

void TestPageMemory::emptyOrHugeSizesGiveNull_data()
{
    QTest::addColumn<int>("width");
    QTest::addColumn<int>("height");
    QTest::newRow("zero width") << 0 << 10;
    QTest::newRow("negative height") << 10 << -1;
    // 536,870,912 pixels of 4 bytes make 2,147,483,648 bytes, one more than a signed 32-bit int
    // can hold.
    QTest::newRow("row wider than 2 GB") << (INT32_MAX / 4 + 1) << 1;
}

void TestPageMemory::emptyOrHugeSizesGiveNull()
{
    QFETCH(int, width);
    QFETCH(int, height);
    QVERIFY(newPageImage(width, height).isNull());
}

BRIVANE_TEST_MAIN(TestPageMemory)
#include "tst_pagememory.moc"
