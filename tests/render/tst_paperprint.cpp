// A CTG page printed at its own scale over as many sheets as it needs,
// measured in the PDF as a reader would measure the paper: rendered at
// 254 dpi, where a centimetre is 100 pixels.
#include "testenv.h"

#include "ctgdrawer.h"
#include "pagegeometry.h"
#include "paperprint.h"
#include "renderfixtures.h"

#include <QPrinter>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>

#include <cmath>

using namespace RenderFixtures;

namespace {

constexpr int Dpi = 254;   // 100 pixels per centimetre
constexpr double MarginCm = 1;

bool drawRecord(CtgDrawer &drawer, int minutes, bool withTable, bool twoFetuses)
{
    StoredRecord record;
    record.blobs.recordData = writeRecordData(steadyRecord(minutes * 960, 140, 20, twoFetuses));
    record.blobs.recordHdr = withTable ? writeAnalysisHeader(AnalysisHeaderContent()) : QByteArray();
    record.info.label = QStringLiteral("Палата 3");
    record.info.recordStartTick = QDateTime(QDate(2025, 3, 1), QTime(9, 5)).toMSecsSinceEpoch();
    record.info.receiveTick = QDateTime(QDate(2025, 3, 1), QTime(10, 40)).toMSecsSinceEpoch();
    drawer = CtgDrawer(record);
    return drawer.draw();
}

// The PDF as brivane-export writes it: A4, 1 cm margins.
bool writePaperPdf(const CtgDrawer &drawer, const QString &path)
{
    QPrinter printer(QPrinter::HighResolution);
    printer.setOutputFormat(QPrinter::PdfFormat);
    printer.setOutputFileName(path);
    printer.setPageSize(QPageSize(QPageSize::A4));
    printer.setPageMargins(QMarginsF(10, 10, 10, 10), QPageLayout::Millimeter);
    return printPaperScale(printer, drawer);
}

QString run(const QString &program, const QStringList &arguments)
{
    QProcess process;
    process.start(program, arguments);
    if (!process.waitForFinished(120000) || process.exitCode() != 0)
        return QString();
    return QString::fromUtf8(process.readAllStandardOutput());
}

int pageCount(const QString &pdf)
{
    const QString info = run(QStringLiteral("pdfinfo"), {pdf});
    const QRegularExpressionMatch m = QRegularExpression(QStringLiteral("Pages:\\s+(\\d+)")).match(info);
    return m.hasMatch() ? m.captured(1).toInt() : -1;
}

QSizeF pageSizeCm(const QString &pdf)
{
    const QString info = run(QStringLiteral("pdfinfo"), {pdf});
    const QRegularExpressionMatch m =
        QRegularExpression(QStringLiteral("Page size:\\s+([\\d.]+) x ([\\d.]+) pts")).match(info);
    return m.hasMatch() ? QSizeF(m.captured(1).toDouble() / 72 * 2.54, m.captured(2).toDouble() / 72 * 2.54)
                        : QSizeF();
}

QImage renderSheet(const QString &pdf, int sheet, const QString &folder)
{
    const QString prefix = folder + QStringLiteral("/sheet");
    run(QStringLiteral("pdftoppm"), {QStringLiteral("-r"), QString::number(Dpi), QStringLiteral("-f"),
                                     QString::number(sheet), QStringLiteral("-l"), QString::number(sheet),
                                     QStringLiteral("-singlefile"), QStringLiteral("-png"), pdf, prefix});
    return QImage(prefix + QStringLiteral(".png"));
}

// Centres of the dark vertical lines crossing row y, in pixels.
QVector<double> lineCentres(const QImage &image, int y, int background)
{
    QVector<double> centres;
    double weight = 0, sum = 0;
    for (int x = 0; x < image.width(); ++x) {
        const double ink = std::max(0, background - 15 - qGray(image.pixel(x, y)));
        if (ink > 0) {
            weight += ink;
            sum += ink * x;
        } else if (weight > 0) {
            centres.append(sum / weight);
            weight = sum = 0;
        }
    }
    return centres;
}

int px(double cm)
{
    return int(std::lround(cm * Dpi / 2.54));
}

} // namespace

class TestPaperPrint : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase()
    {
        const QString problem = sansFontProblem();
        QVERIFY2(problem.isEmpty(), qPrintable(problem));
        for (const char *tool : {"pdfinfo", "pdftoppm", "pdftotext"})
            QVERIFY2(!QStandardPaths::findExecutable(QLatin1String(tool)).isEmpty(),
                     "poppler-utils is not installed (scripts/setup.sh)");
        QVERIFY(folder.isValid());
    }

    void sheetsCoverThePageOnce_data()
    {
        QTest::addColumn<int>("minutes");
        QTest::addColumn<bool>("withTable");
        for (int minutes : {1, 6, 26, 27, 28, 40, 54, 55, 77, 78}) {
            QTest::addRow("%d min with table", minutes) << minutes << true;
            QTest::addRow("%d min", minutes) << minutes << false;
        }
    }

    // Every minute on exactly one sheet, in order; no sheet wider than the
    // paper; the table whole on the last one.
    void sheetsCoverThePageOnce()
    {
        QFETCH(int, minutes);
        QFETCH(bool, withTable);
        CtgDrawer drawer{StoredRecord()};
        QVERIFY(drawRecord(drawer, minutes, withTable, false));
        const double available = 27.7 * double(PageGeometry::PxPerCm);
        const QVector<PaperSheet> sheets = paperSheets(drawer.image.width(), minutes, available);
        QVERIFY(!sheets.isEmpty());
        int next = 0;
        for (const PaperSheet &sheet : sheets) {
            QCOMPARE(sheet.firstMinute, next);
            next = sheet.endMinute;
            QVERIFY(sheet.targetLeft + sheet.sourceRight - sheet.sourceLeft <= available);
        }
        QCOMPARE(next, minutes);
        QCOMPARE(sheets.first().sourceLeft, 0);
        QCOMPARE(sheets.last().sourceRight, drawer.image.width());
    }

    void sheetCount_data()
    {
        QTest::addColumn<int>("minutes");
        QTest::addColumn<bool>("withTable");
        QTest::addColumn<bool>("twoFetuses");
        QTest::addColumn<int>("sheets");
        QTest::addColumn<bool>("landscape");
        // Landscape A4 with 1 cm margins is 27.7 cm wide: 27 minutes a sheet
        // beside the half centimetre left of the grid. The table (about 9 cm)
        // needs the last sheet to itself once 18 or more minutes are left.
        QTest::newRow("6 min") << 6 << true << false << 1 << true;
        QTest::newRow("40 min: 27 + 13 and the table") << 40 << true << false << 2 << true;
        QTest::newRow("78 min: 27 + 27 + 24, the table alone") << 78 << true << false << 4 << true;
        QTest::newRow("78 min without table: 27 + 27 + 24") << 78 << false << false << 3 << true;
        // Two fetuses are 21.75 cm high, more than landscape leaves: portrait,
        // 19 cm wide, 18 minutes a sheet.
        QTest::newRow("40 min, two fetuses: 18 + 18 + 4") << 40 << true << true << 3 << false;
    }

    void sheetCount()
    {
        QFETCH(int, minutes);
        QFETCH(bool, withTable);
        QFETCH(bool, twoFetuses);
        QFETCH(int, sheets);
        QFETCH(bool, landscape);
        CtgDrawer drawer{StoredRecord()};
        QVERIFY(drawRecord(drawer, minutes, withTable, twoFetuses));
        const QString pdf = folder.filePath(QStringLiteral("count.pdf"));
        QVERIFY(writePaperPdf(drawer, pdf));
        QCOMPARE(pageCount(pdf), sheets);
        const QSizeF size = pageSizeCm(pdf);
        QVERIFY2(std::abs(size.width() - (landscape ? 29.7 : 21.0)) < 0.05,
                 qPrintable(QStringLiteral("%1 x %2 cm").arg(size.width()).arg(size.height())));
    }

    // One grid column measures one centimetre on paper.
    void gridCentimetreIsACentimetre()
    {
        CtgDrawer drawer{StoredRecord()};
        QVERIFY(drawRecord(drawer, 40, true, false));
        const QString pdf = folder.filePath(QStringLiteral("measure.pdf"));
        QVERIFY(writePaperPdf(drawer, pdf));
        const QImage sheet = renderSheet(pdf, 1, folder.path());
        QVERIFY(!sheet.isNull());
        QVERIFY(std::abs(sheet.width() - px(29.7)) <= 1);   // A4 is 842 points wide
        // A row through the TOCO chart above its top line: only the minute
        // lines cross it (grey on the chart's grey 230).
        const QVector<double> lines = lineCentres(sheet, px(MarginCm + 9.25), 230);
        QVERIFY2(lines.size() >= 28, qPrintable(QString::number(lines.size())));
        for (int i = 1; i < lines.size(); ++i)
            QVERIFY2(std::abs(lines[i] - lines[i - 1] - 100) <= 2,
                     qPrintable(QStringLiteral("line %1 at %2, previous at %3").arg(i).arg(lines[i]).arg(lines[i - 1])));
        const double span = lines.last() - lines.first();
        const double perCm = span / (lines.size() - 1);
        QVERIFY2(std::abs(perCm - 100) <= 0.1, qPrintable(QString::number(perCm)));
        // The grid starts 0.5 cm inside the margin.
        QVERIFY2(std::abs(lines.first() - px(MarginCm + 0.5)) <= 2, qPrintable(QString::number(lines.first())));
    }

    // The second sheet continues at minute 27: its first time label is 30:00,
    // three centimetres in, and it says which minutes it shows.
    void timeLabelsContinueOnTheNextSheet()
    {
        CtgDrawer drawer{StoredRecord()};
        QVERIFY(drawRecord(drawer, 40, true, false));
        const QString pdf = folder.filePath(QStringLiteral("continue.pdf"));
        QVERIFY(writePaperPdf(drawer, pdf));
        const QImage sheet = renderSheet(pdf, 2, folder.path());
        QVERIFY(!sheet.isNull());
        // The time labels' band, above the top border at 1 cm.
        const auto labelAt = [&](int column) {
            const QRect band(px(MarginCm + 0.5 + column) + 5, px(MarginCm + 0.55), px(0.7),
                             px(0.35));
            return hasInk(sheet, band, Qt::white);
        };
        QVERIFY(!labelAt(0));
        QVERIFY(!labelAt(1));
        QVERIFY(!labelAt(2));
        QVERIFY(labelAt(3));
        QVERIFY(!labelAt(4));

        const QString first = run(QStringLiteral("pdftotext"),
                                  {QStringLiteral("-f"), QStringLiteral("1"), QStringLiteral("-l"),
                                   QStringLiteral("1"), pdf, QStringLiteral("-")});
        const QString second = run(QStringLiteral("pdftotext"),
                                   {QStringLiteral("-f"), QStringLiteral("2"), QStringLiteral("-l"),
                                    QStringLiteral("2"), pdf, QStringLiteral("-")});
        QVERIFY2(first.contains(QStringLiteral("Лист 1 из 2, 00:00–27:00")), qPrintable(first));
        QVERIFY2(second.contains(QStringLiteral("Лист 2 из 2, 27:00–40:00")), qPrintable(second));
        // Every sheet carries the record's identity.
        for (const QString &text : {first, second}) {
            QVERIFY2(text.contains(QStringLiteral("\"Палата 3\" 01.03.2025, 09:05 (01.03.2025, 10:40)")),
                     qPrintable(text));
            QVERIFY(text.contains(QStringLiteral("SN: ")));
        }
    }

private:
    QTemporaryDir folder;
};

BRIVANE_TEST_MAIN(TestPaperPrint)
#include "tst_paperprint.moc"
