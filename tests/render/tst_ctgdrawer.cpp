/*
 * Renders made-up records with CtgDrawer and checks the page by its size, by the colour of chosen
 * pixels or by comparing it with another page. The usual path runs from a RecordDataContent
 * through writeRecordData to bytes, which recordOf wraps as a stored record and render draws.
 * fhrRow and tocoRow turn a value into a pixel row, and across the page one minute of 960 samples
 * takes one centimetre, starting at 0.5 cm. Damaged input is made by patching or cutting those
 * bytes. The last tests draw records from a RecordDb and check the log lines.
 */
#include "testenv.h"

#include "criteriatable.h"
#include "ctgdrawer.h"
#include "ctgtrace.h"
#include "pagegeometry.h"
#include "recorddb.h"
#include "renderfixtures.h"

#include <QPainter>
#include <QRegularExpression>

#include <cmath>
#include <limits>

using namespace RenderFixtures;

// Lets QTest keep a RecordDataContent in a data column. The macro has to stand at global scope,
// outside the unnamed namespace, and before the first addColumn that uses the type.
Q_DECLARE_METATYPE(RecordDataContent)

namespace {

// The probes in this file compare these colours with tolerance 0, so a change to a page colour has
// to be repeated here.
const QColor White(255, 255, 255);
const QColor Pink(255, 227, 227);
const QColor Yellow(255, 255, 204);
const QColor TocoGrey(230, 230, 230);
const QColor GridGrey(172, 172, 172);
const QColor Black(0, 0, 0);

// Pixel row of heart rate r in the chart of fetus 1 (top 1 cm) or 2 (9 cm).
int fhrRow(double rate, double chartTop = 1)
{
    // One centimetre covers 20 bpm, with 210 at the chart's top. 145 bpm in the first chart is at
    // 1 + 65 / 20 = 4.25 cm, row 251. 50 bpm comes out 8 cm below the top, exactly where the next
    // chart begins.
    return cmToPx(chartTop + (210 - rate) / 20);
}

int tocoRow(double value, double chartTop = 9)
{
    // The scale from 100 down to 0 covers 4 cm. The default top of 9 cm fits a one-fetus page;
    // with two fetuses the chart moves to 17 cm, which callers must pass. A value of 25 is at 9 +
    // 3 = 12 cm, row 709.
    return cmToPx(chartTop + 4 * (1 - value / 100));
}

// A record the store would hand over for id: no row gives only the id.
StoredRecord recordOf(qint64 id, const QByteArray &recordData = QByteArray(),
                      const QByteArray &recordHdr = QByteArray())
{
    StoredRecord record;
    record.info.id = id;
    record.blobs = {recordData, recordHdr};
    return record;
}

// Gives a null image when draw fails, so a test that expects a page checks isNull or the size
// before it trusts a pixel.
QImage render(const QByteArray &recordData, const QByteArray &recordHdr = QByteArray())
{
    CtgDrawer drawer(recordOf(0, recordData, recordHdr));
    if (!drawer.draw())
        return QImage();
    return drawer.image;
}

QImage render(const RecordDataContent &content, const QByteArray &recordHdr = QByteArray())
{
    return render(writeRecordData(content), recordHdr);
}

// An event is written {time, code}, and one unit of time is 60 samples: {10, -253} takes effect at
// sample 600.
QByteArray headerWithEvents(const QVector<AnalysisEvent> &fetus1,
                            const QVector<AnalysisEvent> &fetus2 = {})
{
    AnalysisHeaderContent content;
    content.events[0] = fetus1;
    content.events[1] = fetus2;
    return writeAnalysisHeader(content);
}

// Whether pixel p is colour c laid over white with one partial opacity: a
// semi-transparent trace (alpha 127 times the line's coverage of the pixel),
// neither missing nor opaque.
bool traceOverWhite(QRgb p, const QColor &c)
{
    // Works back from the pixel to an opacity per channel. Red over white at half opacity gives
    // about (255, 128, 128): green and blue each yield 127 / 255, close to 0.5, and red has no
    // span to measure.
    const int pixel[3] = {qRed(p), qGreen(p), qBlue(p)};
    const int colour[3] = {c.red(), c.green(), c.blue()};
    double low = 1, high = 0;
    for (int k = 0; k < 3; ++k) {
        const int span = 255 - colour[k];
        // A channel that hardly differs from white is left out of the estimate, since one step of
        // rounding would weigh too much in it. It is just checked for not being darker than the
        // colour could make it.
        if (span > 40) {
            const double opacity = double(255 - pixel[k]) / span;
            low = std::min(low, opacity);
            high = std::max(high, opacity);
        } else if (255 - pixel[k] > span * 0.6 + 4 || pixel[k] > 255) {
            return false;
        }
    }
    // The channels must agree, or the hue is another one. Full coverage at alpha 127 gives 0.5, so
    // 0.65 rules out an opaque line, and 0.2 rules out a missing one.
    return high - low < 0.08 && low > 0.2 && high < 0.65;
}

QString describe(QRgb p)
{
    return QColor(p).name();
}

// What an analysis adds to the page's width: a gap of half a centimetre and both table columns. It
// is measured, not fixed, because the columns follow the font.
int tableExtraWidth()
{
    const CriteriaColumnWidths columns = criteriaColumnWidths();
    return cmToPx(0.5) + columns.captionWidth + columns.valueWidth;
}

} // namespace

class TestCtgDrawer : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void pageSize_data();
    void pageSize();
    void rightBorderFollowsDeclaredMinutes_data();
    void rightBorderFollowsDeclaredMinutes();
    void longRecordPageStopsAtNineHours_data();
    void longRecordPageStopsAtNineHours();
    void bandColours_data();
    void bandColours();
    void gridLines_data();
    void gridLines();
    void labelsOnlyInLabelledColumns();
    void traceColourFromEvents_data();
    void traceColourFromEvents();
    void secondFetusUsesItsOwnEvents();
    void gapsAtZeroSamples();
    void damagedBlockKeepsItsPlace();
    void singleSamplePeaksReachTheirValue();
    void valuesBeyondScaleDrawnOnEdges_data();
    void valuesBeyondScaleDrawnOnEdges();
    void marksAsPennantsAndBars();
    void anyNonZeroMarkByteContinuesARun();
    void damagedInputRendersWithinBounds_data();
    void damagedInputRendersWithinBounds();
    void missingDataFails_data();
    void missingDataFails();
    void loadsFromStoreOnce();
    void logsProgressLines();
};

void TestCtgDrawer::initTestCase()
{
    const QString problem = sansFontProblem();
    QVERIFY2(problem.isEmpty(), qPrintable(problem));
}

void TestCtgDrawer::pageSize_data()
{
    QTest::addColumn<RecordDataContent>("content");
    QTest::addColumn<bool>("withAnalysis");
    QTest::addColumn<int>("baseWidth");   // before the table columns
    QTest::addColumn<int>("height");

    // The minimum of 797 pixels is 13.5 cm. Above it the width is one centimetre per started
    // minute plus one for the margins: 30 minutes give 31 cm, 1831 pixels.
    QTest::newRow("no samples: one column, minimum width") << steadyRecord(0, 0) << false << 797 << 812;
    QTest::newRow("960 samples: one column") << steadyRecord(960, 140) << false << 797 << 812;
    // Records are stored in blocks of six samples, so one sample more than a minute becomes 966.
    // The second column does not show in this width, which is still the minimum;
    // rightBorderFollowsDeclaredMinutes looks for it.
    QTest::newRow("961 samples: two columns") << steadyRecord(966, 140) << false << 797 << 812;
    QTest::newRow("30 minutes") << steadyRecord(28800, 140) << false << 1831 << 812;
    QTest::newRow("30 minutes, two fetuses") << steadyRecord(28800, 140, 10, true) << false << 1831 << 1284;
    QTest::newRow("30 minutes with analysis") << steadyRecord(28800, 140) << true << 1831 << 812;
    QTest::newRow("no samples with analysis: still the minimum") << steadyRecord(0, 0) << true << 797 << 812;
    // 74832 samples are 77.95 minutes, so 78 columns and 79 cm, 4665 pixels. The second fetus adds
    // 8 cm of height, from 812 to 1284.
    QTest::newRow("longest download, two fetuses") << steadyRecord(74832, 140, 10, true) << true << 4665 << 1284;

    RecordDataContent untagged = steadyRecord(960, 140);
    untagged.numfet = 0;
    QTest::newRow("no fetus count tag: one fetus") << untagged << false << 797 << 812;
    RecordDataContent three = steadyRecord(960, 140);
    three.numfet = '3';
    QTest::newRow("fetus count 3 reads as 0: one fetus") << three << false << 797 << 812;
}

void TestCtgDrawer::pageSize()
{
    QFETCH(RecordDataContent, content);
    QFETCH(bool, withAnalysis);
    QFETCH(int, baseWidth);
    QFETCH(int, height);

    const QImage page = render(content, withAnalysis ? headerWithEvents({}) : QByteArray());
    QVERIFY(!page.isNull());
    // The minimum applies to the page with its table. An empty record has 118 pixels of chart and
    // a table of about 600 at most, which still fits into 797, so the analysis does not widen it.
    const int expectedWidth = baseWidth == 797 ? 797 : baseWidth + (withAnalysis ? tableExtraWidth() : 0);
    QCOMPARE(page.width(), expectedWidth);
    QCOMPARE(page.height(), height);
    QCOMPARE(page.format(), QImage::Format_RGB32);
}

void TestCtgDrawer::rightBorderFollowsDeclaredMinutes_data()
{
    QTest::addColumn<int>("samples");
    QTest::addColumn<int>("borderX");
    QTest::addColumn<int>("gridX");   // -1: none expected left of the border

    // The border stands at 0.5 cm plus one per minute: 1.5 cm is x 89, 2.5 cm is 148 and 12.5 cm
    // is 738. The last grid line is one centimetre before it, and with a single minute there is
    // none between the borders.
    QTest::newRow("960 samples end at minute 1") << 960 << 89 << -1;
    QTest::newRow("966 samples reach into minute 2") << 966 << 148 << 89;
    QTest::newRow("12 minutes") << 11520 << 738 << 679;
}

void TestCtgDrawer::rightBorderFollowsDeclaredMinutes()
{
    QFETCH(int, samples);
    QFETCH(int, borderX);
    QFETCH(int, gridX);

    // A heart rate of 0 draws no trace, so the pixels probed below show just page, grid and
    // borders.
    const QImage page = render(steadyRecord(samples, 0));
    const int y = fhrRow(145);
    QVERIFY(nearColour(page.pixel(30, y), Black));   // left border
    QVERIFY(nearColour(page.pixel(borderX, y), Black));
    QVERIFY(nearColour(page.pixel(borderX + 2, y), White));
    if (gridX > 0)
        QVERIFY(nearColour(page.pixel(gridX, y), GridGrey));
    // Top border across the charts, base line of the TOCO chart at 13 cm.
    QVERIFY(nearColour(page.pixel(borderX - 5, 59), Black));
    QVERIFY(nearColour(page.pixel(borderX - 5, 768), Black));
    QVERIFY(nearColour(page.pixel(borderX - 5, 770), White));
}

// A record longer than 78 minutes shows on its page up to 9 hours; past
// that the page stops (the raster paints nothing beyond 32767 pixels) and
// says so. Past 78 minutes what counts is what the record holds, not what
// its header declares.
void TestCtgDrawer::longRecordPageStopsAtNineHours_data()
{
    QTest::addColumn<int>("declared");
    QTest::addColumn<int>("held");
    QTest::addColumn<int>("minutes");   // grid columns of the page
    QTest::addColumn<bool>("whole");

    QTest::newRow("100 minutes: all of it") << 100 * 960 << 100 * 960 << 100 << true;
    QTest::newRow("9 hours: all of it") << 540 * 960 << 540 * 960 << 540 << true;
    // One sample over 9 hours fills a whole further block, so the record holds six more. That is
    // enough to count as cut.
    QTest::newRow("9 hours and a sample: cut") << 540 * 960 + 1 << 540 * 960 + 6 << 540 << false;
    QTest::newRow("10 hours: the first 9") << 600 * 960 << 600 * 960 << 540 << false;
    // The declared 10 hours are not believed, but the grid does not shrink to the one hour held
    // either: 78 minutes is the least such a page shows.
    QTest::newRow("declares 10 hours, holds 1: grid to 78 minutes") << 600 * 960 << 60 * 960 << 78 << true;
    QTest::newRow("declares 10 hours, holds 2: grid to 2 hours") << 600 * 960 << 120 * 960 << 120 << true;
}

void TestCtgDrawer::longRecordPageStopsAtNineHours()
{
    QFETCH(int, declared);
    QFETCH(int, held);
    QFETCH(int, minutes);
    QFETCH(bool, whole);

    QByteArray data = writeRecordData(steadyRecord(held, 140));
    // The header's length field (bytes of data after the header) declares
    // the length; the blocks present are what the record holds.
    const int declaredBytes = (declared + 5) / 6 * 32;
    // The length is three bytes with the lowest first. 100 minutes are 96000 samples, 16000 blocks
    // and 512000 bytes, or 0x07D000, stored as 00 D0 07.
    data[39] = char(declaredBytes & 0xFF);
    data[40] = char((declaredBytes >> 8) & 0xFF);
    data[41] = char((declaredBytes >> 16) & 0xFF);
    CtgDrawer drawer(recordOf(0, data, headerWithEvents({})));
    QVERIFY(drawer.draw());
    QCOMPARE(drawer.showsWholeRecord, whole);
    // At 540 minutes the charts take 541 cm, 31949 pixels, and the table still fits below the
    // limit of 32767. Ten hours would need 35492 pixels for the charts alone.
    QCOMPARE(drawer.image.width(), cmToPx(minutes + 1) + tableExtraWidth());
    QVERIFY(drawer.image.width() <= 32767);
    // The right border, and the trace in the last minute the record holds
    // there: painted, not lost past the raster's range.
    const int y = fhrRow(140);
    QVERIFY(nearColour(drawer.image.pixel(cmToPx(minutes + 0.5), y), Black));
    // Index of the last minute that has both data and a column. With 1 hour held on a grid of 78
    // minutes it is 59, and the probe covers 59.6 to 59.9 cm, inside that minute's column from
    // 59.5 to 60.5.
    const int lastHeld = std::min(minutes, held / 960) - 1;
    QVERIFY(hasInk(drawer.image, QRect(cmToPx(lastHeld + 0.6), y - 2, cmToPx(0.3), 5), White));
}

void TestCtgDrawer::bandColours_data()
{
    QTest::addColumn<int>("y");
    QTest::addColumn<QColor>("colour");

    // A two-fetus page: charts at 1 and 9 cm, TOCO at 17 cm.
    const struct { double rate; QColor colour; } bands[] = {
        {205, Pink}, {195, Pink}, {185, Yellow}, {165, Yellow}, {155, White},
        {125, White}, {115, Yellow}, {95, Yellow}, {85, Pink}, {55, Pink},
    };
    // The rates end in 5 and the grid lines lie on multiples of ten, so no probe falls on a line.
    // Each rate is tried in both charts, since the bands must repeat 8 cm lower.
    for (const auto &band : bands) {
        QTest::addRow("fetus 1 at %d bpm", int(band.rate)) << fhrRow(band.rate, 1) << band.colour;
        QTest::addRow("fetus 2 at %d bpm", int(band.rate)) << fhrRow(band.rate, 9) << band.colour;
    }
    QTest::newRow("TOCO at 95") << tocoRow(95, 17) << TocoGrey;
    QTest::newRow("TOCO at 5") << tocoRow(5, 17) << TocoGrey;
    // The TOCO chart ends at 21 cm and the page at 21.75, so this row is in the blank strip
    // between.
    QTest::newRow("below the TOCO chart") << cmToPx(21.2) << White;
    QTest::newRow("above the charts") << cmToPx(0.98) << White;
}

void TestCtgDrawer::bandColours()
{
    QFETCH(int, y);
    QFETCH(QColor, colour);

    // Both heart rates and TOCO are 0, so no trace can cover a band.
    const QImage page = render(steadyRecord(3 * 960, 0, 0, true));
    QVERIFY(!page.isNull());
    // The middle of grid column 2, clear of vertical lines.
    QVERIFY2(nearColour(page.pixel(cmToPx(3.0), y), colour),
             qPrintable(QColor(page.pixel(cmToPx(3.0), y)).name()));
    // Left of the charts the page stays white.
    QVERIFY(nearColour(page.pixel(10, y), White));
}

void TestCtgDrawer::gridLines_data()
{
    QTest::addColumn<int>("y");
    QTest::addColumn<QString>("kind");
    QTest::addColumn<QColor>("background");

    // Solid and dotted lines alternate every 10 bpm, which is half a centimetre. The background
    // colour is needed for dotted lines alone, whose gaps let it through.
    for (int rate = 60; rate <= 200; rate += 20)
        QTest::addRow("FHR %d solid", rate) << fhrRow(rate) << "solid" << QColor();
    for (int rate = 70; rate <= 190; rate += 20) {
        // A line's row is the first row of the band below it.
        const QColor below = rate >= 170 ? Yellow : rate >= 130 ? White : rate == 110 ? Yellow : Pink;
        QTest::addRow("FHR %d dotted", rate) << fhrRow(rate) << "dotted" << below;
    }
    QTest::newRow("FHR 50 base line") << fhrRow(50) << "base" << QColor();
    QTest::newRow("TOCO 25 solid") << tocoRow(25) << "solid" << QColor();
    QTest::newRow("TOCO 50 solid") << tocoRow(50) << "solid" << QColor();
    QTest::newRow("TOCO 75 solid") << tocoRow(75) << "solid" << QColor();
    QTest::newRow("TOCO 12.5 dotted") << tocoRow(12.5) << "dotted" << TocoGrey;
    QTest::newRow("TOCO 87.5 dotted") << tocoRow(87.5) << "dotted" << TocoGrey;
    QTest::newRow("TOCO 0 base line") << tocoRow(0) << "base" << QColor();
}

void TestCtgDrawer::gridLines()
{
    QFETCH(int, y);
    QFETCH(QString, kind);
    QFETCH(QColor, background);

    const QImage page = render(steadyRecord(12 * 960, 0));
    // Grid column 3 is unlabelled: every line runs through whole.
    const int left = cmToPx(3.5) + 1;
    // Together with left this stays one pixel inside the column, clear of the vertical lines at
    // both ends.
    const int right = cmToPx(4.5) - 1;
    int onLine = 0;
    for (int x = left; x <= right; ++x) {
        const QRgb p = page.pixel(x, y);
        if (kind == QLatin1String("solid")) {
            QVERIFY2(nearColour(p, GridGrey), qPrintable(QString::number(x)));
        } else if (kind == QLatin1String("base")) {
            QVERIFY2(nearColour(p, Black), qPrintable(QString::number(x)));
        } else {
            QVERIFY2(nearColour(p, GridGrey) || nearColour(p, background),
                     qPrintable(QColor(p).name()));
            onLine += nearColour(p, GridGrey) ? 1 : 0;
            // One pixel on, two off.
            if (x + 3 > right)
                continue;
            // Comparing with the pixel three further on proves the period wherever the pattern
            // starts. The two checks below then make sure that one of the three is grey and not
            // more.
            QCOMPARE(page.pixel(x + 3, y), p);
            if (nearColour(p, GridGrey)) {
                QVERIFY(!nearColour(page.pixel(x + 1, y), GridGrey));
                QVERIFY(!nearColour(page.pixel(x + 2, y), GridGrey));
            }
        }
    }
    // The loop alone would accept a row without a single grey pixel. Here left is 208 and right
    // 265, so at least 57 / 3 - 1 = 18 dots are demanded, of the 19 or 20 that fit.
    if (kind == QLatin1String("dotted"))
        QVERIFY(onLine >= (right - left) / 3 - 1);
    // The vertical line at the column's left edge.
    QVERIFY(nearColour(page.pixel(cmToPx(3.5), fhrRow(145)), GridGrey));
    QVERIFY(nearColour(page.pixel(cmToPx(3.5), tocoRow(40)), GridGrey));
}

void TestCtgDrawer::labelsOnlyInLabelledColumns()
{
    const QImage page = render(steadyRecord(25 * 960, 0));
    // 25 columns and the margins make 26 cm.
    QCOMPARE(page.width(), 1535);   // 25 columns
    for (int j = 0; j < 25; ++j) {
        // Text straddles its line; the rows just above a line hold only band
        // colour unless the column carries the label.
        const auto textAbove = [&](int lineY, const QColor &background) {
            // Column j runs from j + 0.5 to j + 1.5 cm, so this box surrounds its centre. It ends
            // two rows above the line, which keeps the line itself from counting as text.
            return hasInk(page, QRect(QPoint(cmToPx(j + 0.7), lineY - 6), QPoint(cmToPx(j + 1.3), lineY - 2)),
                          background);
        };
        // Heart rate numbers stand in columns 0, 10 and 20, TOCO numbers in 5 and 15, so no column
        // carries both.
        const bool fhrColumn = j % 10 == 0;
        const bool tocoColumn = j % 10 == 5;
        QCOMPARE(textAbove(fhrRow(200), Pink), fhrColumn);
        QCOMPARE(textAbove(fhrRow(140), White), fhrColumn);
        QCOMPARE(textAbove(fhrRow(60), Pink), fhrColumn);
        QCOMPARE(textAbove(fhrRow(50), Pink), fhrColumn);   // caption on the base line
        QCOMPARE(textAbove(tocoRow(50), TocoGrey), tocoColumn);
        QCOMPARE(textAbove(tocoRow(75), TocoGrey), tocoColumn);
        QCOMPARE(textAbove(tocoRow(0), TocoGrey), tocoColumn);   // "МА"
        // No number on dotted lines, in any column.
        QVERIFY(!textAbove(fhrRow(190), Pink));
        QVERIFY(!textAbove(tocoRow(37.5), TocoGrey));
        // Time labels above the chart from the column's left edge.
        const QRect timeArea(QPoint(cmToPx(j + 0.5), 30), QPoint(cmToPx(j + 0.5) + 40, 55));
        QCOMPARE(hasInk(page, timeArea, White), fhrColumn);
        // A labelled line breaks around its text: the middle of the line row
        // is not line-coloured throughout.
        int lineColoured = 0;
        for (int x = cmToPx(j + 0.9); x <= cmToPx(j + 1.1); ++x)
            lineColoured += nearColour(page.pixel(x, fhrRow(160)), GridGrey) ? 1 : 0;
        // The + 1 is there because both ends of the loop are included. In column 0 it runs from 53
        // to 65, 13 pixels, and a label must leave at least one of them without line colour.
        QCOMPARE(lineColoured == cmToPx(j + 1.1) - cmToPx(j + 0.9) + 1, !fhrColumn);
    }
    // Every labelled column shows its numbers exactly as the first one does,
    // pixel for pixel, each centred in its own column.
    const auto numberBox = [&](int j, int lineY) {
        // 14 pixels to each side of the column's centre and 8 above and below the line, so the box
        // has a middle pixel.
        return page.copy(QRect(cmToPx(j + 1) - 14, lineY - 8, 29, 17));
    };
    // A column is a little over 59 pixels wide, so the centres fall on different fractions of a
    // pixel. Numbers placed without rounding could be antialiased differently in each column and
    // would fail this comparison.
    for (int j : {10, 20}) {
        for (int rate : {200, 140, 60})
            QCOMPARE(numberBox(j, fhrRow(rate)), numberBox(0, fhrRow(rate)));
    }
    QCOMPARE(numberBox(15, tocoRow(50)), numberBox(5, tocoRow(50)));
}

void TestCtgDrawer::traceColourFromEvents_data()
{
    QTest::addColumn<QByteArray>("header");
    QTest::addColumn<QColor>("beforeSample600");
    QTest::addColumn<QColor>("afterSample600");
    QTest::addColumn<QColor>("afterSample2200");

    const QColor red(255, 0, 0);
    QTest::newRow("no analysis header") << QByteArray() << Black << Black << Black;
    QTest::newRow("header without events") << headerWithEvents({}) << Black << Black << Black;

    // Several codes share a colour, and the ones just outside the range, -256 and 0, must give
    // black like any other unknown code.
    const struct { int code; QColor colour; } table[] = {
        {-255, QColor(0, 0, 255)}, {-254, QColor(128, 0, 0)}, {-253, red},
        {-252, QColor(192, 192, 192)}, {-251, Black}, {-250, QColor(0, 127, 0)},
        {-249, QColor(0, 0, 128)}, {-248, QColor(192, 192, 192)}, {-247, red},
        {-256, Black}, {0, Black}, {255, Black},
    };
    for (const auto &entry : table) {
        QTest::addRow("code %d from sample 600", entry.code)
            << headerWithEvents({{10, entry.code}}) << Black << entry.colour << entry.colour;
    }
    QTest::newRow("unknown code switches back to black")
        << headerWithEvents({{10, -253}, {30, 12345}}) << Black << red << Black;
    QTest::newRow("-251 switches back to black")
        << headerWithEvents({{10, -253}, {30, -251}}) << Black << red << Black;
    // Events are taken in list order, each when its sample comes up. The second {10, ...} is due
    // at a sample already handled, so the list stays stuck on it and the event at 30 is not
    // reached. The trace keeps its red to the end.
    QTest::newRow("same time twice: the first applies, later ones blocked")
        << headerWithEvents({{10, -253}, {10, -255}, {30, -250}}) << Black << red << red;
    QTest::newRow("an event already passed blocks the rest")
        << headerWithEvents({{10, -253}, {5, -255}, {30, -250}}) << Black << red << red;
    // The first event's time lies before the record, so it does not come up and holds back the
    // valid one behind it.
    QTest::newRow("negative time blocks everything")
        << headerWithEvents({{-1, -253}, {10, -255}}) << Black << Black << Black;
    QTest::newRow("time beyond the record")
        << headerWithEvents({{std::numeric_limits<int>::max(), -253}}) << Black << Black << Black;
    QTest::newRow("time at the most negative int")
        << headerWithEvents({{std::numeric_limits<int>::min(), -253}}) << Black << Black << Black;

    QByteArray tooMany = headerWithEvents({{10, -253}});
    const qint32 count = 301;
    // Overwrites the stored event count with four bytes of the same length, so everything after it
    // keeps its offset. The one event in the list is valid, but a count out of range must discard
    // the list as a whole.
    tooMany.replace(5112, 4, reinterpret_cast<const char *>(&count), 4);
    QTest::newRow("event count 301: no events") << tooMany << Black << Black << Black;
}

void TestCtgDrawer::traceColourFromEvents()
{
    QFETCH(QByteArray, header);
    QFETCH(QColor, beforeSample600);
    QFETCH(QColor, afterSample600);
    QFETCH(QColor, afterSample2200);

    // 145 bpm lies in the white band, midway between grid lines.
    const QImage page = render(steadyRecord(3 * 960, 145), header);
    QVERIFY(!page.isNull());
    const int y = fhrRow(145);
    // Sample 600 is at x = 66.9; sample 1800 at 140.3.
    const struct { int x; QColor colour; } probes[] = {
        {50, beforeSample600}, {63, beforeSample600}, {71, afterSample600}, {80, afterSample600},
        {130, afterSample600}, {170, afterSample2200}};
    // The probes lie in pairs around the two changes: 63 and 71 around sample 600, 130 and 170
    // around sample 1800, which is where an event at time 30 takes effect.
    for (const auto &probe : probes) {
        const QRgb p = page.pixel(probe.x, y);
        QVERIFY2(traceOverWhite(p, probe.colour),
                 qPrintable(QStringLiteral("x %1: %2, expected a light %3")
                                .arg(probe.x).arg(describe(p), probe.colour.name())));
    }
}

void TestCtgDrawer::secondFetusUsesItsOwnEvents()
{
    RecordDataContent content = steadyRecord(3 * 960, 145, 0, true);
    // A rate of its own, also in the white band and between grid lines, so that the two charts
    // can't be mistaken for each other.
    content.fhr2 = QVector<float>(3 * 960, 135);
    const QImage page = render(content, headerWithEvents({{10, -253}}, {{20, -255}}));
    QVERIFY(traceOverWhite(page.pixel(80, fhrRow(145, 1)), QColor(255, 0, 0)));
    QVERIFY(traceOverWhite(page.pixel(80, fhrRow(135, 9)), Black));
    // Sample 1200 is at x 103.8.
    QVERIFY(traceOverWhite(page.pixel(120, fhrRow(135, 9)), QColor(0, 0, 255)));
    // TOCO never takes event colours: 0 is a gap, so give it a level.
    RecordDataContent withToco = steadyRecord(3 * 960, 145, 40);
    const QImage tocoPage = render(withToco, headerWithEvents({{0, -253}}));
    const QRgb toco = tocoPage.pixel(120, tocoRow(40));
    // Equal channels mean a grey or black line. The check below 200 is needed too, because the
    // bare chart background of 230 is also neutral.
    QVERIFY2(qRed(toco) == qGreen(toco) && qGreen(toco) == qBlue(toco), qPrintable(QColor(toco).name()));
    QVERIFY(qRed(toco) < 200);
}

void TestCtgDrawer::gapsAtZeroSamples()
{
    RecordDataContent content = steadyRecord(3 * 960, 145);
    // Zero means no signal. The trace has to stop at sample 1200 and start again at 1920, without
    // a line across the gap.
    for (int i = 1200; i < 1920; ++i)
        content.fhr1[i] = 0;
    // From here on the record is silent except for sample 2500. A line needs two neighbouring
    // samples, so this one leaves no mark.
    for (int i = 2200; i < 2880; ++i)
        content.fhr1[i] = i == 2500 ? 145 : 0;
    const QImage page = render(content);
    const int y = fhrRow(145);
    QVERIFY(traceOverWhite(page.pixel(80, y), Black));
    // Samples 1200..1919 lie between x 103.3 and 145.7.
    QVERIFY(!hasInk(page, QRect(QPoint(106, y - 4), QPoint(143, y + 4)), White));
    QVERIFY(traceOverWhite(page.pixel(160, y), Black));
    // A single sample between zeros (x 183.3) draws nothing.
    QVERIFY(!hasInk(page, QRect(QPoint(176, y - 8), QPoint(200, y + 8)), White));
}

// A block that fails its check is drawn as the same record with no signal
// in its six samples: everything after it (traces, marks, colour changes)
// stays at its own time.
void TestCtgDrawer::damagedBlockKeepsItsPlace()
{
    RecordDataContent content = steadyRecord(2 * 960, 145, 40, true);
    content.fhr2 = QVector<float>(2 * 960, 0);
    content.fhr1Marks = QVector<quint8>(2 * 960, 0);
    content.fhr2Marks = QVector<quint8>(2 * 960, 0);
    for (int i = 0; i < 2 * 960; ++i) {
        // The three curves change at different rates, every 40, 30 and 25 samples, so a shift by
        // one block changes the page in each of them.
        content.fhr1[i] = 120 + (i / 40) % 50;   // a saw: samples moved by six show
        content.fhr2[i] = 170 - (i / 30) % 60;
        content.toco[i] = float((i / 25) % 90);
        content.fhr1Marks[i] = quint8((i / 200) % 2);
        content.fhr2Marks[i] = quint8((i / 150) % 2);
    }
    // These events fall on samples 1200, 1500 and 1800, all behind the last damaged block, so
    // dropping a block instead of blanking it would move the colour changes.
    const QByteArray events = headerWithEvents({{20, -250}, {30, -253}}, {{25, -255}});
    QByteArray damaged = writeRecordData(content);
    // Blocks follow a header of 256 bytes and take 32 bytes each. Flipping one bit makes a block
    // fail its check. 50 and 51 are neighbours, samples 300 to 311, and 140 stands alone at
    // samples 840 to 845.
    for (int block : {50, 51, 140})
        damaged[256 + 32 * block + 7] = char(damaged[256 + 32 * block + 7] ^ 0x10);

    RecordDataContent gaps = content;
    for (int block : {50, 51, 140}) {
        for (int i = 6 * block; i < 6 * block + 6; ++i) {
            gaps.fhr1[i] = gaps.fhr2[i] = gaps.toco[i] = 0;
            gaps.fhr1Marks[i] = gaps.fhr2Marks[i] = 0;
        }
    }
    const QImage page = render(damaged, events);
    QVERIFY(!page.isNull());
    QVERIFY(page == render(gaps, events));
    // Shows that the damage is visible at all; without it the comparison above would prove
    // nothing.
    QVERIFY(page != render(content, events));
}

void TestCtgDrawer::singleSamplePeaksReachTheirValue()
{
    // Sixteen samples share a pixel column; one sample far off the others
    // still draws its line out to its value and back.
    RecordDataContent content = steadyRecord(3 * 960, 145);
    // The peak must be drawn up to its own value: ink is expected at 184 and on the way at 175,
    // and none at 188. The dip to 105 is checked in the same manner, with 106 and 102.
    content.fhr1[1500] = 185;   // x 122.3
    content.fhr1[1700] = 105;   // x 134.6
    content.fhr1[2000] = 0;     // a one-sample gap at x 152.9
    const QImage page = render(content);
    QVERIFY(hasInk(page, QRect(121, fhrRow(184), 3, 1), Yellow));
    QVERIFY(hasInk(page, QRect(121, fhrRow(175), 3, 1), Yellow));
    QVERIFY(!hasInk(page, QRect(121, fhrRow(188), 3, 1), Yellow));
    QVERIFY(hasInk(page, QRect(133, fhrRow(106), 3, 1), Yellow));
    QVERIFY(!hasInk(page, QRect(133, fhrRow(102), 3, 1), Yellow));
    // Neighbouring columns stay flat.
    QVERIFY(!hasInk(page, QRect(110, fhrRow(175), 8, 1), Yellow));
    // The gap is much narrower than a pixel, so the trace on both sides must still show in at
    // least one of the two columns next to it.
    QVERIFY(traceOverWhite(page.pixel(152, fhrRow(145)), Black) || traceOverWhite(page.pixel(153, fhrRow(145)), Black));
}

void TestCtgDrawer::valuesBeyondScaleDrawnOnEdges_data()
{
    QTest::addColumn<float>("fhr");
    QTest::addColumn<float>("toco");
    QTest::addColumn<float>("sameAsFhr");
    QTest::addColumn<float>("sameAsToco");

    // Each row pairs values off the scale with the limit they should be held at: 210 and 50 for
    // the heart rate, 100 for TOCO. The values in range are the same in both pages.
    QTest::newRow("FHR 250 on the top edge") << 250.0f << 20.0f << 210.0f << 20.0f;
    QTest::newRow("FHR 30 on the bottom edge") << 30.0f << 20.0f << 50.0f << 20.0f;
    QTest::newRow("TOCO 255 on the top edge") << 140.0f << 255.0f << 140.0f << 100.0f;
}

void TestCtgDrawer::valuesBeyondScaleDrawnOnEdges()
{
    QFETCH(float, fhr);
    QFETCH(float, toco);
    QFETCH(float, sameAsFhr);
    QFETCH(float, sameAsToco);

    const QImage page = render(steadyRecord(2 * 960, fhr, toco));
    const QImage edge = render(steadyRecord(2 * 960, sameAsFhr, sameAsToco));
    // Guards against a false match: two pages on which the trace was left out would be equal as
    // well.
    const QImage empty = render(steadyRecord(2 * 960, 0, 0));
    QCOMPARE(page, edge);
    QVERIFY(page != empty);
}

void TestCtgDrawer::marksAsPennantsAndBars()
{
    // No heart rate and no TOCO, so black ink around the charts' top edges comes from the marks or
    // the border.
    RecordDataContent content = steadyRecord(6 * 960, 0, 0, true);
    content.fhr1Marks = QVector<quint8>(6 * 960, 0);
    content.fhr2Marks = QVector<quint8>(6 * 960, 0);
    for (int i = 3000; i < 3960; ++i)
        content.fhr1Marks[i] = content.fhr2Marks[i] = 1;
    // No zero follows this run, so it has to be closed by the end of the record and not by a
    // change in the marks.
    for (int i = 5000; i < 6 * 960; ++i)
        content.fhr1Marks[i] = 1;   // still open at the end
    const QImage page = render(content);

    // Run 3000..3959: from x 214 to 272, rows 53..55 above the top border.
    QVERIFY(nearColour(page.pixel(214, 54), Black));
    QVERIFY(nearColour(page.pixel(240, 53), Black));
    QVERIFY(nearColour(page.pixel(272, 55), Black));
    QVERIFY(nearColour(page.pixel(274, 54), White));
    // Together with the next probe this fixes the bar's thickness at three rows, 53 to 55.
    QVERIFY(nearColour(page.pixel(240, 52), White));
    QVERIFY(nearColour(page.pixel(240, 56), White));
    // The pennant hangs from the bar's start into the chart.
    QVERIFY(nearColour(page.pixel(215, 70), Black));
    QVERIFY(nearColour(page.pixel(215, 80), Black));
    // The pennant is narrow: ten pixels right of the run's start the band shows again, though the
    // bar above goes on.
    QVERIFY(nearColour(page.pixel(224, 70), Pink));
    QVERIFY(nearColour(page.pixel(250, 70), Pink));
    // The open run reaches the last sample (right border at 384).
    QVERIFY(nearColour(page.pixel(338, 54), Black));
    QVERIFY(nearColour(page.pixel(382, 54), Black));
    // Fetus 2's marks sit on its chart's top at 9 cm: rows 526..528.
    QVERIFY(nearColour(page.pixel(240, 527), Black));
    QVERIFY(nearColour(page.pixel(240, 524), Pink));
    QVERIFY(nearColour(page.pixel(215, 545), Black));
    QVERIFY(!nearColour(page.pixel(340, 527), Black));   // fetus 2 has no open run
}

void TestCtgDrawer::anyNonZeroMarkByteContinuesARun()
{
    // The marks go from 7 straight to 200. Drawing that compares a byte with the one before it,
    // instead of with zero, would see a second run begin at sample 800.
    QVector<quint8> marks(2000, 0);
    for (int i = 500; i < 800; ++i)
        marks[i] = 7;
    for (int i = 800; i < 1100; ++i)
        marks[i] = 200;
    // Calls drawMarks without a page. The chart top is passed as 1 cm, so the bar falls on the
    // same rows as on a real one.
    QImage image(200, 120, QImage::Format_RGB32);
    image.fill(Qt::white);
    QPainter painter(&image);
    painter.setRenderHint(QPainter::Antialiasing);
    drawMarks(painter, marks.constData(), marks.size(), 1);
    painter.end();
    // One bar from sample 500 (x 60) to 1100 (x 97) and one pennant only.
    QVERIFY(nearColour(image.pixel(61, 54), Black));
    QVERIFY(nearColour(image.pixel(96, 54), Black));
    QVERIFY(nearColour(image.pixel(99, 54), White));
    QVERIFY(nearColour(image.pixel(61, 75), Black));
    // A second pennant would hang at sample 800, about x 79, inside this area.
    QVERIFY(!hasInk(image, QRect(QPoint(70, 60), QPoint(110, 100)), White));
}

void TestCtgDrawer::damagedInputRendersWithinBounds_data()
{
    QTest::addColumn<QByteArray>("recordData");
    QTest::addColumn<QByteArray>("recordHdr");
    QTest::addColumn<int>("width");    // 0: any width within the bound
    QTest::addColumn<int>("height");

    RecordDataContent one = steadyRecord(6, 140);
    BlockSamples block;
    std::fill(std::begin(block.fhr1), std::end(block.fhr1), 140.0f);
    const QByteArray oneBlock = encodeBlock(block);
    RecordDataContent two = steadyRecord(6, 140, 0, true);

    // 0xFFFFFF is the most the three length bytes can declare, over 50 hours. With a single block
    // behind it the page falls back to 78 minutes, 4665 pixels.
    QTest::newRow("16 MB declared, one block held")
        << recordDataHeader(one, 0xFFFFFF) + oneBlock << QByteArray() << 4665 << 812;
    QTest::newRow("16 MB declared, two fetuses, with analysis")
        << recordDataHeader(two, 0xFFFFFF) + oneBlock << headerWithEvents({{1, -253}})
        << 4665 + tableExtraWidth() << 1284;
    // 78.95 minutes are declared, just past the limit, so what the record holds decides, and the
    // page again gets 78 columns.
    QTest::newRow("one minute past the longest download")
        << recordDataHeader(one, (74832 + 960) / 6 * 32) + oneBlock << QByteArray() << 4665 << 812;
    // Below the limit the declared length counts, even though nearly all of its data is absent: 30
    // minutes give the full 1831 pixels.
    QTest::newRow("30 minutes declared, one block held")
        << recordDataHeader(one, 30 * 960 / 6 * 32) + oneBlock << QByteArray() << 1831 << 812;
    // The length is in bytes 39 to 41. With 40 bytes just the first of them is there, so the
    // length can't be read and the smallest page results.
    QTest::newRow("header cut inside the length field")
        << recordDataHeader(one, 3200).left(40) << QByteArray() << 797 << 812;
    // Bytes 39..41 of the garbage declare 10.8 MB.
    QTest::newRow("100 bytes of garbage") << QByteArray(100, '\xA5') << QByteArray() << 4665 << 812;
    // One byte short of a whole length field, so the declaration that widens the page in the row
    // above does not count here.
    QTest::newRow("41 bytes of garbage") << QByteArray(41, '\xA5') << QByteArray() << 797 << 812;

    QByteArray noise(300000, '\0');
    // The fixed seed gives the same noise in every run, so a failure can be repeated.
    quint32 seed = 12345;
    for (char &c : noise) {
        seed = seed * 1103515245u + 12345u;
        // Takes the top byte because the low bits of such a generator repeat after short periods.
        c = char(seed >> 24);
    }
    // The noise serves as record and as analysis header, so the width is left open with 0. The
    // height is known, since the record header in front declares two fetuses.
    QTest::newRow("300 kB of noise behind a 16 MB header")
        << recordDataHeader(two, 0xFFFFFF) + noise << noise << 0 << 1284;

    const QByteArray record = writeRecordData(steadyRecord(2 * 960, 140));
    QTest::newRow("analysis header of 1 byte") << record << QByteArray(1, '\x01') << 0 << 812;
    QTest::newRow("analysis header of 100 bytes") << record << QByteArray(100, '\x7F') << 0 << 812;
    QTest::newRow("analysis header of noise") << record << noise.left(20000) << 0 << 812;

    AnalysisHeaderContent strange;
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const float inf = std::numeric_limits<float>::infinity();
    strange.analysedFetusCount = 2;
    // Values that have no sensible text, or overflow when turned into a number of tenths, in
    // several fields at once.
    strange.criteria[0].analysisTime = nan;
    strange.criteria[0].signalLoss = inf;
    strange.criteria[0].baselineFhr = -inf;
    strange.criteria[0].ltvMs = 3e38f;
    strange.criteria[0].stvBpm = -1e7f;
    strange.criteria[0].accelerations = std::numeric_limits<int>::min();
    strange.criteria[0].analysisTimeStatus = 99;
    strange.criteria[1].movementFrequency = nan;
    strange.overallResult[0] = -7;
    // Times 1, 2 and 3 ascend, so none blocks the next and each of the extreme codes is looked up.
    strange.events[0] = {{1, -100000}, {2, std::numeric_limits<int>::max()}, {3, std::numeric_limits<int>::min()}};
    QTest::newRow("NaN, infinite and huge criteria, unknown codes")
        << record << writeAnalysisHeader(strange) << 0 << 812;

    QByteArray manyFetuses = writeAnalysisHeader(AnalysisHeaderContent());
    const qint32 huge = std::numeric_limits<qint32>::max();
    // Replaces the analysed fetus count in place, four bytes for four. The page must keep its 812
    // rows, since its height follows the record and not this count.
    manyFetuses.replace(12, 4, reinterpret_cast<const char *>(&huge), 4);
    QTest::newRow("analysed fetus count 2^31 - 1") << record << manyFetuses << 0 << 812;
    const qint32 negative = -5;
    manyFetuses.replace(12, 4, reinterpret_cast<const char *>(&negative), 4);
    QTest::newRow("negative analysed fetus count") << record << manyFetuses << 0 << 812;
}

void TestCtgDrawer::damagedInputRendersWithinBounds()
{
    QFETCH(QByteArray, recordData);
    QFETCH(QByteArray, recordHdr);
    QFETCH(int, width);
    QFETCH(int, height);

    const QImage page = render(recordData, recordHdr);
    QVERIFY(!page.isNull());
    QCOMPARE(page.height(), height);
    if (width > 0)
        QCOMPARE(page.width(), width);
    // Inside what the raster engine addresses, and one page stays a few
    // tens of megabytes at most.
    QVERIFY(page.width() <= 4665 + tableExtraWidth());
    // The raster limit, stated separately so that it still holds if the expected page width above
    // is ever raised.
    QVERIFY(page.width() < 32767);
}

void TestCtgDrawer::missingDataFails_data()
{
    QTest::addColumn<int>("recordId");
    QTest::addColumn<bool>("withStore");

    QTest::newRow("no id, no store") << 0 << false;
    QTest::newRow("id without a store") << 5 << false;
    QTest::newRow("store without that record") << 4242 << true;
    QTest::newRow("store, id 0") << 0 << true;
}

void TestCtgDrawer::missingDataFails()
{
    QFETCH(int, recordId);
    QFETCH(bool, withStore);

    RecordDb db;
    if (withStore)
        QVERIFY(db.open(false));
    // Both sources give a record without data. With a store the lookup for an unknown id comes
    // back empty, and without one recordOf sets nothing but the id.
    CtgDrawer drawer(withStore ? db.getRecord(recordId) : recordOf(recordId));
    QVERIFY(!drawer.draw());
    // A failed draw leaves the image null, which is what render and other callers can test for.
    QVERIFY(drawer.image.isNull());
    QVERIFY(drawer.recordData.isEmpty());
}

void TestCtgDrawer::loadsFromStoreOnce()
{
    RecordDb db;
    QVERIFY(db.open(false));
    const QByteArray data = writeRecordData(steadyRecord(4 * 960, 150, 20));
    const QByteArray hdr = headerWithEvents({{10, -253}});
    const qint64 startTick = QDateTime(QDate(2024, 3, 14), QTime(9, 5)).toMSecsSinceEpoch();
    const int id = db.saveRecord(data, hdr, 240, startTick, QStringLiteral("Bed 3"),
                                 QStringLiteral("QVX7-0000-0000-0000-0000"));
    QVERIFY(id > 0);
    // The same data without analysis, label or start; a start of 0 stands for an unknown time.
    const int unknownStart = db.saveRecord(data, QByteArray(), 240, 0, QString(), QString());

    CtgDrawer drawer(db.getRecord(id));
    QVERIFY(drawer.draw());
    QCOMPARE(drawer.recordData, data);
    QCOMPARE(drawer.recordHdr, hdr);
    QCOMPARE(drawer.label, QStringLiteral("Bed 3"));
    QCOMPARE(drawer.recordStartTime, QDateTime(QDate(2024, 3, 14), QTime(9, 5)));
    // The receive time is not passed to saveRecord, so it can just be compared with the clock; ten
    // minutes leave room for a slow run.
    QVERIFY(qAbs(drawer.receiveTime.secsTo(QDateTime::currentDateTime())) < 600);
    // Four minutes take 5 cm, and the analysis adds the table.
    QCOMPARE(drawer.image.size(), QSize(cmToPx(5) + tableExtraWidth(), 812));

    // A second draw renders again from what was loaded.
    db.deleteRecord(id);
    // With the row deleted and the image cleared, the second draw can use neither the store nor
    // the old page, just the bytes the drawer kept.
    drawer.image = QImage();
    QVERIFY(drawer.draw());
    QCOMPARE(drawer.image.size(), QSize(cmToPx(5) + tableExtraWidth(), 812));

    CtgDrawer noStart(db.getRecord(unknownStart));
    QVERIFY(noStart.draw());
    // An unknown start must stay invalid and not turn into the beginning of 1970.
    QVERIFY(!noStart.recordStartTime.isValid());
    QVERIFY(noStart.receiveTime.isValid());
    QVERIFY(noStart.recordHdr.isEmpty());
    // Without a table the 5 cm of chart are below the minimum, so the page is 797 wide.
    QCOMPARE(noStart.image.size(), QSize(797, 812));
}

void TestCtgDrawer::logsProgressLines()
{
    // Messages have to be announced before the call that prints them. A draw without data stops
    // after this first line, so the line about fetuses is not expected here.
    QTest::ignoreMessage(QtDebugMsg, "[CtgDrawer::draw] dbId: 7 dbPtr: 0x0 buffSize: 0 hdrSize: 0");
    CtgDrawer empty(recordOf(7));
    QVERIFY(!empty.draw());

    // 1000 samples fill 167 blocks of six, which makes 1002 in the log line below.
    CtgDrawer drawer(recordOf(0, writeRecordData(steadyRecord(1000, 140, 0, true))));
    // The size in bytes is taken from the drawer instead of being written out, and the pattern is
    // anchored so that nothing may stand before or after it.
    QTest::ignoreMessage(QtDebugMsg, QRegularExpression(
        QStringLiteral("^\\[CtgDrawer::draw\\] dbId: 0 dbPtr: 0x0 buffSize: %1 hdrSize: 0$")
            .arg(drawer.recordData.size())));
    QTest::ignoreMessage(QtDebugMsg, "[CtgDrawer::draw] fetuses: 2 recLen: 1002 ctr.len: 1002 hr0.size: 1002");
    QVERIFY(drawer.draw());
}

BRIVANE_TEST_MAIN(TestCtgDrawer)
#include "tst_ctgdrawer.moc"
