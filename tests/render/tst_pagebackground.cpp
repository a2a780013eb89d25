#include "testenv.h"

#include "pagebackground.h"

#include <QImage>

namespace {

const QRgb Red = qRgb(255, 0, 0);
const QRgb Green = qRgb(0, 255, 0);
const QRgb Blue = qRgb(0, 0, 255);
const QRgb White = qRgb(255, 255, 255);

QImage blank(int width, int height)
{
    QImage image(width, height, QImage::Format_RGB32);
    image.fill(qRgb(1, 2, 3));
    return image;
}

} // namespace

class TestPageBackground : public QObject
{
    Q_OBJECT

private slots:
    void laterFillsCoverEarlierOnes();
    void dotsComeAfterEveryFill();
    void partsOutsideTheImageAreSkipped();
};

void TestPageBackground::laterFillsCoverEarlierOnes()
{
    PageBackground background;
    background.fill(0, 0, 9, 9, White);
    background.columns({2, 5}, 1, 8, Red);
    background.line(7, 2, 4, Green);   // either order of the ends
    background.fill(5, 6, 5, 9, Blue);
    QImage image = blank(10, 10);
    background.render(image);

    QCOMPARE(image.pixel(0, 0), White);
    QCOMPARE(image.pixel(2, 0), White);     // above the columns
    QCOMPARE(image.pixel(2, 1), Red);
    QCOMPARE(image.pixel(5, 8), Blue);      // the later fill wins
    QCOMPARE(image.pixel(5, 5), Red);
    QCOMPARE(image.pixel(2, 4), Green);     // the line covers both ends
    QCOMPARE(image.pixel(7, 4), Green);
    QCOMPARE(image.pixel(8, 4), White);
    QCOMPARE(image.pixel(2, 9), White);     // below the columns
}

void TestPageBackground::dotsComeAfterEveryFill()
{
    PageBackground background;
    background.dot(3, 3, Red);
    background.fill(0, 0, 9, 9, White);
    background.line(0, 9, 3, Green);
    QImage image = blank(10, 10);
    background.render(image);
    QCOMPARE(image.pixel(3, 3), Red);
    QCOMPARE(image.pixel(4, 3), Green);
}

void TestPageBackground::partsOutsideTheImageAreSkipped()
{
    PageBackground background;
    background.fill(-5, -5, 20, 20, White);
    background.columns({-1, 4, 10, 300}, -3, 30, Red);
    background.line(-10, 100, 9, Green);
    background.dot(10, 2, Blue);
    background.dot(2, 12, Blue);
    background.fill(3, 3, 2, 2, Blue);   // empty: x2 < x1
    QImage image = blank(10, 10);
    background.render(image);
    QCOMPARE(image.pixel(0, 0), White);
    QCOMPARE(image.pixel(4, 0), Red);
    QCOMPARE(image.pixel(9, 8), White);
    QCOMPARE(image.pixel(0, 9), Green);
    QCOMPARE(image.pixel(9, 9), Green);
    QCOMPARE(image.pixel(2, 2), White);
    QCOMPARE(image.pixel(3, 3), White);
}

BRIVANE_TEST_MAIN(TestPageBackground)
#include "tst_pagebackground.moc"
