#include "testenv.h"

#include "pagetext.h"

#include <QImage>
#include <QPainter>
#include <QtTest>

namespace {

QFont sansPixels(int pixelSize)
{
    QFont font(QStringLiteral("Sans"));
    font.setPixelSize(pixelSize);
    return font;
}

// The text drawn on a band with its baseline at (17, 45), by Qt's drawText
// or as a page's kept line.
QImage drawn(const QString &text, const QFont &font, const QColor &colour, bool asPageText)
{
    QImage image(480, 80, QImage::Format_RGB32);
    image.fill(qRgb(255, 255, 204));   // a band colour: antialiasing shows against it
    QPainter painter(&image);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setFont(font);
    painter.setPen(colour);
    if (asPageText)
        drawPageText(painter, QPoint(17, 45), text);
    else
        painter.drawText(QPoint(17, 45), text);
    return image;
}

} // namespace

class TestPageText : public QObject
{
    Q_OBJECT

private slots:
    void drawsAsDrawTextDoes_data();
    void drawsAsDrawTextDoes();
};

// A kept line is only reused for the same text in the same font: the same
// text in another size or family is laid out anew.
void TestPageText::drawsAsDrawTextDoes_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<QFont>("font");
    QTest::addColumn<QColor>("colour");
    QTest::newRow("scale number") << QStringLiteral("160") << sansPixels(13) << QColor(172, 172, 172);
    QTest::newRow("chart caption") << QString::fromUtf8("ЧСП1") << sansPixels(15) << QColor(Qt::black);
    QTest::newRow("time label") << QStringLiteral("10:00") << sansPixels(17) << QColor(Qt::black);
    QTest::newRow("table row") << QString::fromUtf8("Базальная ЧСС, уд/мин") << sansPixels(22) << QColor(Qt::black);
    QTest::newRow("same text, other size") << QString::fromUtf8("Базальная ЧСС, уд/мин") << sansPixels(16)
                                           << QColor(Qt::black);
    QTest::newRow("same text, bold") << QStringLiteral("160") << [] {
        QFont font = sansPixels(13);
        font.setBold(true);
        return font;
    }() << QColor(Qt::red);
    QTest::newRow("footer with a patient") << QString::fromUtf8("Пациентка: Иванова А. С., № 12   SN: ABCD-1234")
                                           << sansPixels(16) << QColor(Qt::black);
    QTest::newRow("empty") << QString() << sansPixels(16) << QColor(Qt::black);
}

void TestPageText::drawsAsDrawTextDoes()
{
    QFETCH(QString, text);
    QFETCH(QFont, font);
    QFETCH(QColor, colour);
    const QImage expected = drawn(text, font, colour, false);
    // Twice: laid out on the first call, taken from the kept lines on the second.
    QCOMPARE(drawn(text, font, colour, true), expected);
    QCOMPARE(drawn(text, font, colour, true), expected);
}

BRIVANE_TEST_MAIN(TestPageText)
#include "tst_pagetext.moc"
