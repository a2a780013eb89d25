/*
 * Records fills, columns, lines and dots on a PageBackground, renders them once into a small image
 * and compares the resulting pixels. Coordinates are inclusive at both ends, and nothing is
 * painted until render() runs. The cases pin down the painting order, the row-by-row extent of
 * each shape and clipping at the image edges. Each test builds its own background and image, so
 * they share no state and can run in any order.
 */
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
    // No test expects this colour, so a pixel that render() leaves unpainted fails its comparison
    // instead of passing by chance.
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
    void rowsBelowOneWithDotsOrLinesAreClean();
    void partsOutsideTheImageAreSkipped();
};

void TestPageBackground::laterFillsCoverEarlierOnes()
{
    PageBackground background;
    background.fill(0, 0, 9, 9, White);
    background.columns({2, 5}, 1, 8, Red);
    background.line(7, 2, 4, Green);   // either order of the ends
    // One pixel wide, on the column at x = 5: rows 6 to 8 turn from red to blue, while row 5 stays
    // red.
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
    // Recorded first, yet expected on top: x runs from 3 to 9 in steps of 3, so 3, 6 and 9 stay
    // red over the green line.
    background.dots(3, 9, 3, 3, Red);
    background.fill(0, 0, 9, 9, White);
    background.line(0, 9, 3, Green);
    QImage image = blank(10, 10);
    background.render(image);
    QCOMPARE(image.pixel(3, 3), Red);
    QCOMPARE(image.pixel(4, 3), Green);
    QCOMPARE(image.pixel(6, 3), Red);
    QCOMPARE(image.pixel(9, 3), Red);
}

// Rows that nothing starts or ends on are copies of the row above: a dotted
// or lined row must not be copied on, and a fill's last row must be the
// last to show it.
void TestPageBackground::rowsBelowOneWithDotsOrLinesAreClean()
{
    PageBackground background;
    background.fill(0, 0, 9, 19, White);
    background.columns({1, 8}, 0, 19, Red);
    background.dots(0, 9, 2, 4, Blue);
    background.line(2, 6, 9, Green);
    background.fill(3, 12, 5, 14, Blue);
    QImage image = blank(10, 20);
    background.render(image);
    for (int y = 0; y < 20; ++y) {
        for (int x = 0; x < 10; ++x) {
            QRgb expected = (x == 1 || x == 8) ? Red : White;
            // The checks follow painting order, so a later match overrides: (8, 4) lies on a red
            // column but ends up blue.
            if (y == 4 && x % 2 == 0)
                expected = Blue;
            if (y == 9 && x >= 2 && x <= 6)
                expected = Green;
            if (y >= 12 && y <= 14 && x >= 3 && x <= 5)
                expected = Blue;
            QVERIFY2(image.pixel(x, y) == expected, qPrintable(QStringLiteral("pixel %1,%2").arg(x).arg(y)));
        }
    }
}

void TestPageBackground::partsOutsideTheImageAreSkipped()
{
    PageBackground background;
    background.fill(-5, -5, 20, 20, White);
    // Only x = 4 lies inside the image, and its rows are cut to 0 to 9.
    background.columns({-1, 4, 10, 300}, -3, 30, Red);
    background.line(-10, 100, 9, Green);
    background.dots(10, 12, 1, 2, Blue);
    background.dots(-7, 20, 3, 5, Blue);   // lands on 2, 5, 8
    // Row 12 is below the last row, 9, so this dot must vanish.
    background.dots(2, 2, 1, 12, Blue);
    background.fill(3, 3, 2, 2, Blue);   // empty: x2 < x1
    QImage image = blank(10, 10);
    background.render(image);
    QCOMPARE(image.pixel(0, 0), White);
    QCOMPARE(image.pixel(4, 0), Red);
    // With 10-pixel rows stored back to back, an unclipped x = -1 on row 9 would land here.
    QCOMPARE(image.pixel(9, 8), White);
    QCOMPARE(image.pixel(0, 9), Green);
    QCOMPARE(image.pixel(9, 9), Green);
    // Stays white because fill() doesn't swap reversed corners, unlike line().
    QCOMPARE(image.pixel(2, 2), White);
    QCOMPARE(image.pixel(3, 3), White);
    QCOMPARE(image.pixel(2, 5), Blue);
    QCOMPARE(image.pixel(3, 5), White);
    QCOMPARE(image.pixel(8, 5), Blue);
}

// The class is declared in a source file, so its moc output has to be included below.
BRIVANE_TEST_MAIN(TestPageBackground)
#include "tst_pagebackground.moc"
