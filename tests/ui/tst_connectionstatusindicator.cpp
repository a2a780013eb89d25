/*
 * Checks a small widget that paints a solid bar while connected and otherwise a row of five dots
 * with one lit dot moving along. Most checks step the animation by calling its slot directly and
 * then read the frame number or pixels of a rendered image. They do not return to the event loop
 * between steps, so the widget's own timer cannot add a frame.
 */
#include "connectionstatusindicator.h"

#include "testenv.h"
#include "windowfixture.h"

#include <QImage>
#include <QTimer>

namespace {
const QRgb kColor = qRgb(0x3B, 0x9E, 0xB0);

// Rendering without the window background leaves unpainted pixels white, so a test can tell where
// the widget drew.
QImage renderOnWhite(ConnectionStatusIndicator &w)
{
    QImage image(w.size(), QImage::Format_RGB32);
    image.fill(Qt::white);
    w.render(&image, QPoint(), QRegion(), QWidget::DrawChildren);
    return image;
}

void tick(ConnectionStatusIndicator &w)
{
    QVERIFY(QMetaObject::invokeMethod(&w, "onAnimTick"));
}
} // namespace

class TestConnectionStatusIndicator : public QObject
{
    Q_OBJECT
private slots:
    void startsAnimatingDisconnected()
    {
        ConnectionStatusIndicator w;
        QCOMPARE(w.size(), QSize(56, 22));
        QVERIFY(!w.isConnected());
        QCOMPARE(w.currentFrame(), 0);
        QVERIFY(w.isAnimating());
        auto *timer = w.findChild<QTimer *>();
        QVERIFY(timer);
        QCOMPARE(timer->interval(), 200);
    }

    void litDotStepsAndWraps()
    {
        ConnectionStatusIndicator w;
        // Frames run from 0 to 4, so the fifth tick returns to 0.
        for (int expected : {1, 2, 3, 4, 0, 1}) {
            tick(w);
            QCOMPARE(w.currentFrame(), expected);
        }
    }

    void timerAdvancesTheDot()
    {
        ConnectionStatusIndicator w;
        QTRY_VERIFY_WITH_TIMEOUT(w.currentFrame() != 0, 10000);
    }

    void repeatedDisconnectKeepsTheAnimation()
    {
        ConnectionStatusIndicator w;
        tick(w);
        tick(w);
        // Repeating the current state must neither restart the dots nor rewind them to 0.
        w.setConnected(false);
        w.setConnected(false);
        QCOMPARE(w.currentFrame(), 2);
        QVERIFY(w.isAnimating());
    }

    void reconnectStopsAndResumesFromLastDot()
    {
        ConnectionStatusIndicator w;
        tick(w);
        tick(w);
        tick(w);
        w.setConnected(true);
        QVERIFY(w.isConnected());
        QVERIFY(!w.isAnimating());
        w.setConnected(false);
        QVERIFY(w.isAnimating());
        // Connecting stops the animation but keeps the frame, here 3 after three ticks.
        QCOMPARE(w.currentFrame(), 3);
        tick(w);
        QCOMPARE(w.currentFrame(), 4);
    }

    void paintsBarWhenConnected()
    {
        ConnectionStatusIndicator w;
        w.setConnected(true);
        const QImage image = renderOnWhite(w);
        // The widget is 56 by 22 and the bar is inset by 2, so its corner pixels are (2, 2) and
        // (53, 19), with white just outside.
        QCOMPARE(image.pixel(2, 2), kColor);
        QCOMPARE(image.pixel(53, 19), kColor);
        QCOMPARE(image.pixel(28, 11), kColor);
        QCOMPARE(image.pixel(1, 1), qRgb(255, 255, 255));
        QCOMPARE(image.pixel(54, 20), qRgb(255, 255, 255));
    }

    void paintsOneLitDotWhenDisconnected()
    {
        ConnectionStatusIndicator w;
        tick(w);
        tick(w);
        const QImage image = renderOnWhite(w);
        // Dot i is inscribed in the 6x6 square at (10 i + 3, h/2 - 3).
        for (int i = 0; i < 5; ++i) {
            // For dot 2 the square starts at x = 23 and y = 8, so its centre is (26, 11).
            const QRgb centre = image.pixel(10 * i + 6, 11);
            if (i == 2)
                QCOMPARE(centre, kColor);
            else
                QVERIFY2(qRed(centre) > 0xB0 && centre != qRgb(255, 255, 255),
                         qPrintable(QString::number(i)));
        }
        // Both points lie inside the connected bar's area but outside the dots, so a bar left
        // painted would show here.
        QCOMPARE(image.pixel(52, 11), qRgb(255, 255, 255));
        QCOMPARE(image.pixel(6, 2), qRgb(255, 255, 255));
    }
};

BRIVANE_WINDOW_TEST_MAIN(TestConnectionStatusIndicator)
#include "tst_connectionstatusindicator.moc"
