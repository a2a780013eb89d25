/*
 * Prints images to PDF through printPageImage and looks for plain markers in the bytes of the
 * resulting file, then checks that a null image and an unwritable path are both reported as
 * failure. The tests share one printer setup, landscape A4. The markers follow the way Qt's PDF
 * writer spells its objects, down to the spaces and decimals.
 */
#include "testenv.h"

#include "pageprint.h"

#include <QFile>
#include <QPageLayout>
#include <QPageSize>
#include <QPrinter>

namespace {

void preparePdf(QPrinter &printer, const QString &path)
{
    printer.setOutputFormat(QPrinter::PdfFormat);
    printer.setOutputFileName(path);
    printer.setPageSize(QPageSize(QPageSize::A4));
    printer.setPageOrientation(QPageLayout::Landscape);
}

// One grey column followed by two white ones: detail this fine would suffer visibly from
// resampling or lossy compression.
QImage stripedPage(int width, int height)
{
    QImage image(width, height, QImage::Format_RGB32);
    image.fill(Qt::white);
    for (int x = 0; x < width; x += 3)
        for (int y = 0; y < height; ++y)
            image.setPixel(x, y, qRgb(172, 172, 172));
    return image;
}

} // namespace

class TestPagePrint : public QObject
{
    Q_OBJECT

private slots:
    void pageGoesOnOneLandscapePageUnscaledAndLossless();
    void nullImagePrintsNothing();
    void unwritableTargetFails();
};

void TestPagePrint::pageGoesOnOneLandscapePageUnscaledAndLossless()
{
    const QString path = BrivaneTest::IsolatedEnvironment::path(QStringLiteral("page.pdf"));
    QPrinter printer(QPrinter::HighResolution);
    preparePdf(printer, path);
    // The image is almost six times as wide as it is high, far longer than A4, so it fits on one
    // sheet only if the page shrinks it.
    QVERIFY(printPageImage(printer, stripedPage(4665, 812)));

    QFile file(path);
    QVERIFY(file.open(QIODevice::ReadOnly));
    const QByteArray pdf = file.readAll();
    QVERIFY(pdf.startsWith("%PDF-"));
    QVERIFY2(pdf.contains("/MediaBox [0 0 842.000000 595.000000]"), "an A4 landscape page");
    // The newline or space after the word matters: without it the count would also take in /Type
    // /Pages, the page tree.
    QCOMPARE(pdf.count("/Type /Page\n") + pdf.count("/Type /Page "), 1);
    // The image at its own resolution; the page scales it, and no lossy
    // compression blurs the one-pixel lines.
    QVERIFY(pdf.contains("/Width 4665"));
    QVERIFY(pdf.contains("/Height 812"));
    // DCTDecode is the PDF name for JPEG data.
    QVERIFY(!pdf.contains("/DCTDecode"));
}

void TestPagePrint::nullImagePrintsNothing()
{
    const QString path = BrivaneTest::IsolatedEnvironment::path(QStringLiteral("none.pdf"));
    QPrinter printer(QPrinter::HighResolution);
    preparePdf(printer, path);
    QVERIFY(!printPageImage(printer, QImage()));
    // The null image has to be refused before printing begins, because beginning a PDF print
    // already creates the output file.
    QVERIFY(!QFile::exists(path));
}

void TestPagePrint::unwritableTargetFails()
{
    QPrinter printer(QPrinter::HighResolution);
    preparePdf(printer, BrivaneTest::IsolatedEnvironment::path(QStringLiteral("missing/folder/page.pdf")));
    // The folder does not exist, so the painter cannot begin and Qt warns. Announcing the message
    // keeps it out of the log and also makes the test fail if it never comes.
    QTest::ignoreMessage(QtWarningMsg, "QPainter::begin(): Returned false");
    QVERIFY(!printPageImage(printer, stripedPage(900, 812)));
}

BRIVANE_TEST_MAIN(TestPagePrint)
#include "tst_pageprint.moc"
