/*
 * Checks the footer both as text, from pageDateText and pageFooterLines, and as ink measured on
 * images that drawPageFooter has painted. In the text tests a _data method fills the rows and its
 * partner fetches them by column name. The image test compares footers drawn with different labels
 * and page widths, so it needs a usable sans font, which initTestCase checks before the other
 * tests run.
 */
#include "testenv.h"

#include "pagefooter.h"
#include "patientrecord.h"
#include "pagegeometry.h"
#include "renderfixtures.h"

#include <QPainter>

using namespace RenderFixtures;

namespace {

// Both are local times, so the expected texts do not depend on the machine's time zone. The
// single-digit month, hour and minute show the zero padding: 9:05 must come out as 09:05.
const QDateTime Started(QDate(2024, 3, 14), QTime(9, 5));
const QDateTime Stored(QDate(2024, 3, 15), QTime(10, 40));

// The page is filled with white first, so each pixel of another colour counts as footer ink in the
// checks below.
QImage footerImage(int width, int height, const QString &label)
{
    QImage image(width, height, QImage::Format_RGB32);
    image.fill(Qt::white);
    QPainter painter(&image);
    drawPageFooter(painter, width, height, QStringLiteral("ABCD-1234-EFGH-5678-IJKL"), label, Started, Stored);
    // Painting has to end before the image is handed out, since a paint device must not be moved
    // or destroyed under an active painter.
    painter.end();
    return image;
}

// Leftmost column with ink in the given rows.
int leftmostInk(const QImage &image, int top, int bottom)
{
    // Tests one-pixel-wide columns from the left and stops at the first with ink. The bottom row
    // is included, hence the + 1 in the height; a blank band gives -1.
    for (int x = 0; x < image.width(); ++x) {
        if (hasInk(image, QRect(x, top, 1, bottom - top + 1), Qt::white))
            return x;
    }
    return -1;
}

} // namespace

// Lets a PatientInfo travel through a test data column, which stores its values by meta type.
Q_DECLARE_METATYPE(PatientInfo)

class TestPageFooter : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void dateText_data();
    void dateText();
    void lines_data();
    void lines();
    void patientLeadsTheFirstLine_data();
    void patientLeadsTheFirstLine();
    void rightAlignedAtTheBottom();
};

void TestPageFooter::initTestCase()
{
    // An empty string means that the font is usable. A failure here keeps Qt Test from running the
    // other tests, whose pixel limits would mean little with another font.
    const QString problem = sansFontProblem();
    QVERIFY2(problem.isEmpty(), qPrintable(problem));
}

void TestPageFooter::dateText_data()
{
    QTest::addColumn<QDateTime>("time");
    QTest::addColumn<QString>("text");

    QTest::newRow("known") << Started << "14.03.2024, 09:05";
    QTest::newRow("invalid") << QDateTime() << "--.--.----, --:--";
    // QDateTime calls this time valid, yet zero or negative milliseconds since the epoch must give
    // the same placeholder as an invalid time. One millisecond is the first value shown as a date.
    QTest::newRow("the epoch itself") << QDateTime::fromMSecsSinceEpoch(0) << "--.--.----, --:--";
    QTest::newRow("before the epoch") << QDateTime::fromMSecsSinceEpoch(-60000) << "--.--.----, --:--";
    // The expected text is computed, because the clock reading at this moment depends on the local
    // zone: 00:00 in UTC, but 03:00 three hours east of it.
    QTest::newRow("one millisecond after") << QDateTime::fromMSecsSinceEpoch(1, Qt::UTC).toLocalTime()
                                          << QDateTime::fromMSecsSinceEpoch(1).toString("dd.MM.yyyy, HH:mm");
}

void TestPageFooter::dateText()
{
    QFETCH(QDateTime, time);
    QFETCH(QString, text);
    QCOMPARE(pageDateText(time), text);
}

void TestPageFooter::lines_data()
{
    QTest::addColumn<QString>("label");
    QTest::addColumn<QDateTime>("start");
    QTest::addColumn<QString>("secondLine");

    // Without a label the line starts directly with the date, with neither empty quotes nor a
    // leading space.
    QTest::newRow("no label") << QString() << Started << "14.03.2024, 09:05 (15.03.2024, 10:40)";
    QTest::newRow("label") << "Bed 3" << Started << "\"Bed 3\" 14.03.2024, 09:05 (15.03.2024, 10:40)";
    QTest::newRow("unknown start") << QString() << QDateTime() << "--.--.----, --:-- (15.03.2024, 10:40)";
    QTest::newRow("label with quotes kept as is") << "a\"b" << Started
                                                << "\"a\"b\" 14.03.2024, 09:05 (15.03.2024, 10:40)";
    QTest::newRow("line break in the label on one line") << "a\nb" << Started
                                                         << "\"a b\" 14.03.2024, 09:05 (15.03.2024, 10:40)";
    // Each of the three characters becomes one space and runs are not collapsed, so the return and
    // the line separator leave two spaces between b and c.
    QTest::newRow("tab, return and line separator as spaces")
        << QString("a\tb\r") + QChar(0x2028) + "c" << Started
        << "\"a b  c\" 14.03.2024, 09:05 (15.03.2024, 10:40)";
}

void TestPageFooter::lines()
{
    QFETCH(QString, label);
    QFETCH(QDateTime, start);
    QFETCH(QString, secondLine);

    // The patient argument is left out here, so the first line must hold the serial number alone.
    // Comparing the whole list also catches an extra or missing line.
    const QStringList lines = pageFooterLines(QStringLiteral("ABCD-1234-EFGH-5678-IJKL"), label, start, Stored);
    QCOMPARE(lines, QStringList({QStringLiteral("SN: ABCD-1234-EFGH-5678-IJKL"), secondLine}));
}

void TestPageFooter::patientLeadsTheFirstLine_data()
{
    QTest::addColumn<PatientInfo>("patient");
    QTest::addColumn<QString>("firstLine");
    const QString sn = QStringLiteral("SN: ABCD-1234-EFGH-5678-IJKL");
    QTest::newRow("none") << PatientInfo() << sn;
    QTest::newRow("note only is not shown") << PatientInfo{QString(), QString(), "двойня"} << sn;
    // Name and number are joined by a comma, and three spaces separate the patient from the serial
    // number.
    QTest::newRow("name and number")
        << PatientInfo{"Иванова Анна", "117", QString()} << "Пациентка: Иванова Анна, № 117   " + sn;
    // The spaces around the number are trimmed, and without a name the comma goes too.
    QTest::newRow("number only") << PatientInfo{QString(), " 117 ", QString()} << "Пациентка: № 117   " + sn;
    QTest::newRow("line break on one line")
        << PatientInfo{"Иванова\nАнна", QString(), QString()} << "Пациентка: Иванова Анна   " + sn;
}

void TestPageFooter::patientLeadsTheFirstLine()
{
    QFETCH(PatientInfo, patient);
    QFETCH(QString, firstLine);
    // The text passes through shortText() first, so a row checks both how the patient is put into
    // words and where the footer places it.
    const QStringList lines = pageFooterLines(QStringLiteral("ABCD-1234-EFGH-5678-IJKL"), QString(), Started, Stored,
                                              patient.shortText());
    QCOMPARE(lines.first(), firstLine);
    QCOMPARE(lines.last(), QStringLiteral("14.03.2024, 09:05 (15.03.2024, 10:40)"));
}

void TestPageFooter::rightAlignedAtTheBottom()
{
    const QImage plain = footerImage(797, 812, QString());
    const QImage labelled = footerImage(797, 812, QStringLiteral("Bed 3"));
    const int rightEdge = 797 - cmToPx(0.5);   // 767
    const int end = rightmostInk(plain, QRect(0, 0, 797, 812), Qt::white);
    // The last glyph may leave a little room on its right, so columns 763 to 766 are accepted; 767
    // already belongs to the margin.
    QVERIFY2(end < rightEdge && end >= rightEdge - 4, qPrintable(QString::number(end)));
    // Nothing outside the bottom-right corner.
    QVERIFY(!hasInk(plain, QRect(0, 0, 797, 812 - 45), Qt::white));
    // The margin, columns 767 to 796, stays blank over the full height.
    QVERIFY(!hasInk(plain, QRect(rightEdge, 0, 797 - rightEdge, 812), Qt::white));
    // Line 2 reaches down to the bottom rows; line 1 sits above it.
    QVERIFY(hasInk(plain, QRect(0, 812 - 8, 797, 8), Qt::white));
    // The label lengthens line 2 leftwards only.
    const int line2Top = 812 - cmToPx(0.05) - 16;
    QVERIFY(leftmostInk(labelled, line2Top, 811) < leftmostInk(plain, line2Top, 811) - 40);
    QCOMPARE(rightmostInk(labelled, QRect(0, 0, 797, 812), Qt::white), end);
    // On a wider page the footer moves with the right edge.
    const QImage wide = footerImage(1500, 812, QString());
    // The page is 1500 - 797 = 703 pixels wider, and the last inked column must move by exactly
    // that much.
    QCOMPARE(rightmostInk(wide, QRect(0, 0, 1500, 812), Qt::white), end + 703);
}

BRIVANE_TEST_MAIN(TestPageFooter)
#include "tst_pagefooter.moc"
