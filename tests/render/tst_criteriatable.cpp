/*
 * Checks the table of analysis criteria on three levels: the texts of single numbers and status
 * marks, the list of rows made for one fetus, and the pixels of the painted table. Row and pixel
 * tests fill an AnalysisHeaderContent, turn it into bytes with writeAnalysisHeader and pass it on
 * as a stored header would be. tableImage paints with the left edge at x 20, and rowStep gives the
 * distance between rows, so that a probe can be placed by row number. All pixel positions depend
 * on the font, which is why initTestCase checks it before anything else runs.
 */
#include "testenv.h"

#include "analysisheader.h"
#include "criteriatable.h"
#include "pagegeometry.h"
#include "renderfixtures.h"

#include <QFontMetrics>
#include <QPainter>

#include <limits>

using namespace RenderFixtures;

namespace {

// The image is wider than the table, which ends below x 600, so a value that runs past its column
// still leaves ink that a probe can find.
QImage tableImage(const QByteArray &recordHdr, int height = 812)
{
    QImage image(900, height, QImage::Format_RGB32);
    image.fill(Qt::white);
    const CriteriaColumnWidths columns = criteriaColumnWidths();
    QPainter painter(&image);
    drawCriteriaTable(painter, 20, columns.captionWidth, columns.valueWidth, recordHdr);
    // Painting ends before the image is handed out, so no active painter still refers to it.
    painter.end();
    return image;
}

int rowStep()
{
    // Must match the step drawCriteriaTable uses, or the row probes drift further off with each
    // row. The font part is cut to a whole pixel: a height of 26 would give 6 + 18 = 24.
    return cmToPx(0.1) + int(QFontMetrics(criteriaTableFont()).height() * 0.7);
}

// Looks for one pixel within 2 of the colour in each channel. Antialiased edges of a glyph are too
// pale to count, so some pixel has to be covered in full. An area outside the image gives false.
bool hasColour(const QImage &image, const QRect &area, const QColor &colour)
{
    const QRect clipped = area & image.rect();
    for (int y = clipped.top(); y <= clipped.bottom(); ++y) {
        for (int x = clipped.left(); x <= clipped.right(); ++x) {
            if (nearColour(image.pixel(x, y), colour, 2))
                return true;
        }
    }
    return false;
}

} // namespace

class TestCriteriaTable : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void formatTenths_data();
    void formatTenths();
    void formatCount_data();
    void formatCount();
    void statusMarks_data();
    void statusMarks();
    void rowsOfAFetus();
    void verdictFromOverallResult_data();
    void verdictFromOverallResult();
    void columnWidthsFitTheWidestTexts();
    void sectionsStartAtEachFetusChart_data();
    void sectionsStartAtEachFetusChart();
    void marksSitLeftOfTheValueColumn();
};

void TestCriteriaTable::initTestCase()
{
    const QString problem = sansFontProblem();
    // A failure here keeps QTest from running the other tests, so a wrong font shows as one clear
    // message and not as many shifted pixels.
    QVERIFY2(problem.isEmpty(), qPrintable(problem));
}

void TestCriteriaTable::formatTenths_data()
{
    QTest::addColumn<float>("value");
    QTest::addColumn<QString>("text");

    const float inf = std::numeric_limits<float>::infinity();
    QTest::newRow("whole number") << 36.0f << "36.0";
    // 4.25 is exact in binary, so this is a true half and not a value slightly to one side of it.
    QTest::newRow("half rounds up") << 4.25f << "4.3";
    QTest::newRow("zero") << 0.0f << "0.0";
    QTest::newRow("rounds down") << 12.34f << "12.3";
    QTest::newRow("largest shown") << 999999.0f << "999999.0";
    QTest::newRow("one million") << 1000000.0f << "---";
    QTest::newRow("minus one million") << -1000000.0f << "---";
    // The whole part is 0 and has no sign of its own; a text put together from whole part and
    // tenth would lose the minus.
    QTest::newRow("negative below one keeps its sign") << -0.5f << "-0.5";
    QTest::newRow("negative") << -12.34f << "-12.3";
    // A half goes upwards for negative values too, so -0.05 becomes zero and is written without a
    // minus, while -0.06 in the next row goes to -0.1.
    QTest::newRow("negative half rounds up to zero") << -0.05f << "0.0";
    QTest::newRow("negative rounding away from zero") << -0.06f << "-0.1";
    QTest::newRow("NaN") << std::numeric_limits<float>::quiet_NaN() << "---";
    QTest::newRow("infinity") << inf << "---";
    QTest::newRow("minus infinity") << -inf << "---";
    QTest::newRow("largest float") << std::numeric_limits<float>::max() << "---";
}

void TestCriteriaTable::formatTenths()
{
    QFETCH(float, value);
    QFETCH(QString, text);
    // The leading :: is needed because the test slot of the same name hides the free function
    // inside this class.
    QCOMPARE(::formatTenths(value), text);
}

void TestCriteriaTable::formatCount_data()
{
    QTest::addColumn<int>("value");
    QTest::addColumn<QString>("text");

    QTest::newRow("zero") << 0 << "0";
    QTest::newRow("positive") << 42 << "42";
    QTest::newRow("largest shown") << 999999 << "999999";
    QTest::newRow("one million") << 1000000 << "---";
    QTest::newRow("smallest shown") << -999999 << "-999999";
    QTest::newRow("minus one million") << -1000000 << "---";
    // This value has no positive counterpart in an int, so a range check that first drops the sign
    // would overflow.
    QTest::newRow("most negative int") << std::numeric_limits<int>::min() << "---";
}

void TestCriteriaTable::formatCount()
{
    QFETCH(int, value);
    QFETCH(QString, text);
    QCOMPARE(::formatCount(value), text);
}

void TestCriteriaTable::statusMarks_data()
{
    QTest::addColumn<int>("status");
    QTest::addColumn<QString>("text");
    QTest::addColumn<QColor>("colour");

    // The invalid colour is a filler: statusMarks compares colours just for marks that have a
    // text.
    QTest::newRow("0: none") << 0 << QString() << QColor();
    QTest::newRow("1: unknown") << 1 << "?" << QColor(128, 128, 128);
    QTest::newRow("2: normal") << 2 << QString::fromUtf8("✓") << QColor(0, 128, 0);
    QTest::newRow("3: abnormal") << 3 << QString::fromUtf8("×") << QColor(128, 0, 0);
    QTest::newRow("4: warning") << 4 << " !" << QColor(128, 0, 0);
    QTest::newRow("5: alarm") << 5 << "!!" << QColor(128, 0, 0);
    QTest::newRow("7: none") << 7 << QString() << QColor();
    QTest::newRow("-1: none") << -1 << QString() << QColor();
}

void TestCriteriaTable::statusMarks()
{
    QFETCH(int, status);
    QFETCH(QString, text);
    QFETCH(QColor, colour);

    const CriterionMark mark = criterionStatusMark(status);
    QCOMPARE(mark.text, text);
    if (!text.isEmpty())
        QCOMPARE(mark.colour, colour);
}

void TestCriteriaTable::rowsOfAFetus()
{
    AnalysisHeaderContent content;
    content.analysedFetusCount = 2;
    // The second fetus gets the data and the first keeps its defaults, so a row read from the
    // wrong block shows at once.
    FetusCriteria &c = content.criteria[1];
    c.analysisTime = 36;
    c.analysisTimeStatus = 2;
    c.signalLoss = 4.25f;
    c.signalLossStatus = 4;
    c.baselineFhr = 142.5f;
    c.accelerations = 3;
    c.decelerations = 1000000;
    c.significantDecelerations = -2;
    c.highVariability = 12;
    c.lowVariability = 1000000;
    c.sinusoidalRhythm = 0;
    c.ltvMs = 22.2f;
    c.ltvBpm = 8.25f;
    c.ltvStatus = 5;
    c.stvMs = std::numeric_limits<float>::quiet_NaN();
    c.stvBpm = 0.5f;
    c.stvStatus = 3;
    c.oscillationFrequency = 5.5f;
    c.movementFrequency = 12.04f;
    content.overallResult[1] = 2;
    const AnalysisHeader header(writeAnalysisHeader(content));

    const QVector<CriteriaRow> rows = criteriaRows(header, 1);
    const QStringList captions = {
        "Время анализа", "Потери сигнала", "Базальная ЧСС", "Акцелераций", "Децелераций",
        "Значимых децелераций", "Высокая вариабельность", "Низкая вариабельность",
        "Синусоидальный ритм", "LTV", "STV", "Частота осцилляций", "Частота шевелений", "Критерий"};
    // A count without a unit keeps the blank that separates number and unit, hence "3 " and "---
    // ". In a row of two values each is replaced separately: the NaN gives "---" and 0.5 beside it
    // stays.
    const QStringList values = {
        "36.0 мин", "4.3 %", "142.5 уд/мин", "3 ", "--- ", "-2 ", "12 мин", "--- мин", "0 мин",
        "22.2 мс, 8.3 уд/мин", "--- мс, 0.5 уд/мин", "5.5 1/мин", "12.0 1/час", ""};
    // Rows without a status of their own carry 0. The closing 3 is the verdict, derived from
    // overallResult 2.
    const QVector<int> statuses = {2, 4, 0, 0, 0, 0, 0, 0, 0, 5, 3, 0, 0, 3};
    QCOMPARE(rows.size(), 14);
    for (int i = 0; i < rows.size(); ++i) {
        QCOMPARE(rows[i].caption, captions[i]);
        QCOMPARE(rows[i].value, values[i]);
        QCOMPARE(rows[i].status, statuses[i]);
        // The first row sits at the top and the verdict leaves one line free. Its position is
        // therefore 12 + 2 = 14 steps down although its index is 13, and the pixel tests below use
        // 14.
        QCOMPARE(rows[i].stepsBelowPrevious, i == 0 ? 0 : i == 13 ? 2 : 1);
    }
    // Fetus 1 has its own (empty) block.
    QCOMPARE(criteriaRows(header, 0)[0].value, QStringLiteral("0.0 мин"));
}

void TestCriteriaTable::verdictFromOverallResult_data()
{
    QTest::addColumn<int>("overallResult");
    QTest::addColumn<int>("status");

    // The two numberings differ by one: result 1 becomes mark 2 and result 2 becomes mark 3. Other
    // results, negative ones included, fall back to mark 1.
    QTest::newRow("1: normal") << 1 << 2;
    QTest::newRow("2: abnormal") << 2 << 3;
    QTest::newRow("0: unknown") << 0 << 1;
    QTest::newRow("7: unknown") << 7 << 1;
    QTest::newRow("-1: unknown") << -1 << 1;
}

void TestCriteriaTable::verdictFromOverallResult()
{
    QFETCH(int, overallResult);
    QFETCH(int, status);

    AnalysisHeaderContent content;
    content.overallResult[0] = overallResult;
    const QVector<CriteriaRow> rows = criteriaRows(AnalysisHeader(writeAnalysisHeader(content)), 0);
    QCOMPARE(rows.last().status, status);
}

void TestCriteriaTable::columnWidthsFitTheWidestTexts()
{
    const CriteriaColumnWidths columns = criteriaColumnWidths();
    // DejaVu Sans at 22 pixels.
    QVERIFY2(columns.captionWidth > 250 && columns.captionWidth < 330,
             qPrintable(QString::number(columns.captionWidth)));
    QVERIFY2(columns.valueWidth > 170 && columns.valueWidth < 250,
             qPrintable(QString::number(columns.valueWidth)));

    // The widest caption ends half a centimetre before the value column; the
    // widest value fills it.
    AnalysisHeaderContent content;
    content.criteria[0].highVariability = 9;
    content.criteria[0].ltvMs = 22.2f;
    // Two values of four characters each give the widest value text, "22.2 мс, 22.2 уд/мин".
    content.criteria[0].ltvBpm = 22.2f;
    const QImage image = tableImage(writeAnalysisHeader(content));
    const int top = cmToPx(1);
    const int step = rowStep();
    // Row 6, counted from 0, has the widest caption. The rectangle stops one pixel short of the
    // value column and of the next row, because a QRect built from two points includes both.
    const QRect highVariabilityCaption(QPoint(20, top + 6 * step), QPoint(20 + columns.captionWidth - 1, top + 7 * step - 1));
    const int captionEnd = rightmostInk(image, highVariabilityCaption, Qt::white);
    QVERIFY2(qAbs(20 + columns.captionWidth - cmToPx(0.5) - captionEnd) <= 3,
             qPrintable(QString::number(captionEnd)));
    // Row 9 is probed up to the image's edge and not just to the column's, so a value that is too
    // wide is caught as well as one that is too narrow.
    const QRect ltvRow(QPoint(20, top + 9 * step), QPoint(899, top + 10 * step - 1));
    const int valueEnd = rightmostInk(image, ltvRow, Qt::white);
    QVERIFY2(qAbs(20 + columns.captionWidth + columns.valueWidth - valueEnd) <= 3,
             qPrintable(QString::number(valueEnd)));
}

void TestCriteriaTable::sectionsStartAtEachFetusChart_data()
{
    QTest::addColumn<int>("analysedFetusCount");
    QTest::addColumn<int>("pageHeight");
    QTest::addColumn<bool>("firstSection");
    QTest::addColumn<bool>("secondSection");
    QTest::addColumn<bool>("thirdSection");

    QTest::newRow("one fetus") << 1 << 812 << true << false << false;
    QTest::newRow("two fetuses") << 2 << 1284 << true << true << false;
    // The second section starts at 9 cm and the page ends at 13.75 cm, so its first row is there
    // and its last rows are lost.
    QTest::newRow("two on a one-fetus page: cut at the bottom") << 2 << 812 << true << true << false;
    QTest::newRow("zero: no rows") << 0 << 812 << false << false << false;
    QTest::newRow("negative: no rows") << -3 << 812 << false << false << false;
    QTest::newRow("three on a two-fetus page") << 3 << 1284 << true << true << true;
    // Sections lie 8 cm apart, so a fourth would start at 25 cm, below the page's 21.75 cm.
    // Drawing has to stop there and not count on to the end.
    QTest::newRow("2^31 - 1 stops at the page's end") << std::numeric_limits<int>::max() << 1284
                                                     << true << true << true;
}

void TestCriteriaTable::sectionsStartAtEachFetusChart()
{
    QFETCH(int, analysedFetusCount);
    QFETCH(int, pageHeight);
    QFETCH(bool, firstSection);
    QFETCH(bool, secondSection);
    QFETCH(bool, thirdSection);

    AnalysisHeaderContent content;
    content.analysedFetusCount = analysedFetusCount;
    const QImage image = tableImage(writeAnalysisHeader(content), pageHeight);
    QCOMPARE(image.height(), pageHeight);
    // The first row's caption sits just below each section's top.
    const auto sectionAt = [&](double cm) {
        const int top = cmToPx(cm);
        // 200 pixels stay inside the caption column, which is over 250 wide. On the low page the
        // area at 17 cm lies outside the image, is clipped to nothing and counts as empty.
        return hasInk(image, QRect(20, top, 200, rowStep()), Qt::white);
    };
    QCOMPARE(sectionAt(1), firstSection);
    QCOMPARE(sectionAt(9), secondSection);
    QCOMPARE(sectionAt(17), thirdSection);
    // Nothing above the first section.
    QVERIFY(!hasInk(image, QRect(0, 0, 900, cmToPx(1)), Qt::white));
}

void TestCriteriaTable::marksSitLeftOfTheValueColumn()
{
    AnalysisHeaderContent content;
    content.criteria[0].analysisTimeStatus = 2;   // green tick, row 1
    content.criteria[0].signalLossStatus = 5;     // dark red "!!", row 2
    content.criteria[0].baselineFhrStatus = 7;    // nothing, row 3
    content.overallResult[0] = 0;                 // grey "?", verdict row
    const QImage image = tableImage(writeAnalysisHeader(content));
    const CriteriaColumnWidths columns = criteriaColumnWidths();
    // Marks occupy the last 20 pixels of the caption column, within the half centimetre that
    // captions leave free.
    const int markLeft = 20 + columns.captionWidth - 20;
    const int valueLeft = 20 + columns.captionWidth;
    const int top = cmToPx(1);
    const int step = rowStep();
    const auto markArea = [&](int row) { return QRect(markLeft, top + row * step, 20, step); };

    QVERIFY(hasColour(image, markArea(0), QColor(0, 128, 0)));
    QVERIFY(hasColour(image, markArea(1), QColor(128, 0, 0)));
    QVERIFY(!hasInk(image, markArea(2), Qt::white));
    // The verdict is 14 steps down, because row 12 is followed by a blank line.
    QVERIFY(hasColour(image, markArea(14), QColor(128, 128, 128)));
    // Marks stay left of the values; values start at the column, in black.
    QVERIFY(!hasColour(image, QRect(valueLeft, top, 300, step), QColor(0, 128, 0)));
    QVERIFY(hasColour(image, QRect(valueLeft, top, 12, step), QColor(0, 0, 0)));
    // The 6 pixels left of the marks must be blank in the first three rows, so captions and marks
    // do not touch.
    QVERIFY(!hasInk(image, QRect(valueLeft - 20 - 6, top, 6, 3 * step), Qt::white));
    // The verdict row has no value text.
    QVERIFY(!hasInk(image, QRect(valueLeft, top + 14 * step, 300, step), Qt::white));
}

BRIVANE_TEST_MAIN(TestCriteriaTable)
#include "tst_criteriatable.moc"
