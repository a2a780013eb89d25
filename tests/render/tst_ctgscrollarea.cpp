#include "testenv.h"

#include "ctgscrollarea.h"
#include "renderfixtures.h"

#include <QLabel>
#include <QScrollBar>
#include <QStyle>
#include <QStyleOptionSlider>
#include <QWheelEvent>

#include <cmath>

using namespace RenderFixtures;

namespace {

QImage pageImage(int width, int height)
{
    QImage image(width, height, QImage::Format_RGB32);
    image.fill(Qt::white);
    return image;
}

QLabel *labelOf(CtgScrollArea &view)
{
    return qobject_cast<QLabel *>(view.widget());
}

// Sizes the view so that its viewport is exactly width x height before an
// image arrives (no scroll bar is shown yet).
void sizeViewport(CtgScrollArea &view, int width, int height)
{
    view.resize(width, height);
    QTRY_COMPARE(view.viewport()->size(), QSize(width, height));
}

} // namespace

class TestCtgScrollArea : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void construction();
    void pageFillsTheHeightAndScrollsSideways();
    void placeholderFitsBothWays_data();
    void placeholderFitsBothWays();
    void nullImageClearsTheLabel();
    void collapsedViewportChangesNothing();
    void resizeRescales();
    void hiddenViewScalesWhenShown();
    void pageScaledOnceForTheScrollBarItBrings();
    void prescaledPageIsShownWhenItFits_data();
    void prescaledPageIsShownWhenItFits();
    void pageThatFitsOnlyBesideTheBarSettles_data();
    void pageThatFitsOnlyBesideTheBarSettles();
    void placeholderImage();
    void viewportKeepsThePageBackground();
    void scrollBarHandleStandsOutFromItsTrack();
    void wheelScrollsSideways_data();
    void wheelScrollsSideways();
    void newImageOpensAtItsStart();
};

void TestCtgScrollArea::initTestCase()
{
    const QString problem = sansFontProblem();
    QVERIFY2(problem.isEmpty(), qPrintable(problem));
}

void TestCtgScrollArea::construction()
{
    CtgScrollArea view(nullptr);
    QVERIFY(view.image().isNull());
    QVERIFY(labelOf(view));
    QCOMPARE(labelOf(view)->parent(), view.viewport());
    QVERIFY(!view.widgetResizable());
    QCOMPARE(view.verticalScrollBarPolicy(), Qt::ScrollBarAlwaysOff);
    QCOMPARE(view.horizontalScrollBarPolicy(), Qt::ScrollBarAsNeeded);
    QCOMPARE(view.frameShape(), QFrame::NoFrame);
    QCOMPARE(view.alignment(), Qt::AlignCenter);
    QCOMPARE(view.styleSheet(), QString());
    QCOMPARE(view.viewport()->styleSheet(), QStringLiteral("background-color: #FAFAFA;"));
    QCOMPARE(labelOf(view)->alignment(), Qt::AlignCenter);
    QCOMPARE(labelOf(view)->styleSheet(), QStringLiteral("background-color: #FAFAFA;"));
}

void TestCtgScrollArea::pageFillsTheHeightAndScrollsSideways()
{
    CtgScrollArea view(nullptr);
    view.show();
    sizeViewport(view, 800, 600);
    const QImage page = pageImage(2000, 812);
    view.setImage(page);
    QCOMPARE(labelOf(view)->size(), QSize(1478, 600));
    QCOMPARE(labelOf(view)->pixmap(Qt::ReturnByValue).size(), QSize(1478, 600));
    QTRY_VERIFY(view.horizontalScrollBar()->isVisible());
    // Saving and printing get the page as it was given.
    QCOMPARE(view.image(), page);
}

void TestCtgScrollArea::placeholderFitsBothWays_data()
{
    QTest::addColumn<QSize>("viewport");
    QTest::addColumn<QSize>("shown");

    QTest::newRow("wide viewport: height decides") << QSize(1000, 400) << QSize(711, 400);
    QTest::newRow("narrow viewport: width decides") << QSize(500, 400) << QSize(500, 281);
}

void TestCtgScrollArea::placeholderFitsBothWays()
{
    QFETCH(QSize, viewport);
    QFETCH(QSize, shown);

    CtgScrollArea view(nullptr);
    view.show();
    sizeViewport(view, viewport.width(), viewport.height());
    view.setImage(makePlaceholderImage());
    QCOMPARE(labelOf(view)->size(), shown);
    QVERIFY(!view.horizontalScrollBar()->isVisible());
    QCOMPARE(view.image().size(), QSize(1600, 900));

    // A page of any other size scrolls instead of shrinking to the width.
    view.setImage(pageImage(1601, 900));
    QCOMPARE(labelOf(view)->height(), viewport.height());
    QVERIFY(labelOf(view)->width() >= viewport.height() * 1601 / 900);
}

void TestCtgScrollArea::nullImageClearsTheLabel()
{
    CtgScrollArea view(nullptr);
    view.show();
    sizeViewport(view, 800, 600);
    view.setImage(pageImage(2000, 812));
    view.setImage(QImage());
    QVERIFY(view.image().isNull());
    QCOMPARE(labelOf(view)->size(), QSize(0, 0));
    QVERIFY(labelOf(view)->pixmap(Qt::ReturnByValue).isNull());
}

void TestCtgScrollArea::collapsedViewportChangesNothing()
{
    CtgScrollArea view(nullptr);
    view.show();
    sizeViewport(view, 800, 600);
    view.setImage(pageImage(2000, 812));
    view.resize(800, 0);
    QTRY_COMPARE(view.viewport()->height(), 0);
    QCOMPARE(labelOf(view)->size(), QSize(1478, 600));
    // A new image is kept for later even while nothing can be shown.
    const QImage other = pageImage(1000, 812);
    view.setImage(other);
    QCOMPARE(view.image(), other);
    QCOMPARE(labelOf(view)->size(), QSize(1478, 600));
}

void TestCtgScrollArea::resizeRescales()
{
    CtgScrollArea view(nullptr);
    view.show();
    sizeViewport(view, 3000, 406);
    view.setImage(pageImage(1000, 812));
    QCOMPARE(labelOf(view)->size(), QSize(500, 406));
    view.resize(3000, 812);
    QTRY_COMPARE(labelOf(view)->size(), QSize(1000, 812));
}

// A view not on screen has no size to scale for yet: the image given then is
// scaled when the view is shown, also when showing it again brings no resize.
void TestCtgScrollArea::hiddenViewScalesWhenShown()
{
    CtgScrollArea view(nullptr);
    view.resize(3000, 406);
    view.setImage(pageImage(1000, 812));
    QVERIFY(labelOf(view)->pixmap(Qt::ReturnByValue).isNull());
    view.show();
    QCOMPARE(view.viewport()->size(), QSize(3000, 406));
    QCOMPARE(labelOf(view)->size(), QSize(500, 406));
    QCOMPARE(labelOf(view)->pixmap(Qt::ReturnByValue).size(), QSize(500, 406));

    view.hide();
    view.setImage(pageImage(2000, 812));
    view.show();
    QCOMPARE(labelOf(view)->size(), QSize(1000, 406));
}

// Shown in a viewport narrower than the page, the page brings the horizontal
// scroll bar: it ends as tall as the viewport left above the bar, and the
// bar's arrival does not scale it again.
void TestCtgScrollArea::pageScaledOnceForTheScrollBarItBrings()
{
    CtgScrollArea view(nullptr);
    view.resize(800, 600);
    view.setImage(pageImage(2000, 812));
    view.show();
    const qint64 firstScaling = labelOf(view)->pixmap(Qt::ReturnByValue).cacheKey();
    QTRY_VERIFY(view.horizontalScrollBar()->isVisible());
    QTRY_VERIFY(view.viewport()->height() < 600);
    QCoreApplication::processEvents();
    const int height = view.viewport()->height();
    QCOMPARE(labelOf(view)->size(), QSize(int(std::floor(2000.0 / 812 * height + 0.5)), height));
    QCOMPARE(labelOf(view)->pixmap(Qt::ReturnByValue).cacheKey(), firstScaling);

    // Growing back to a viewport wide enough for the page drops the bar.
    view.resize(3000, 600);
    QTRY_VERIFY(!view.horizontalScrollBar()->isVisible());
    QTRY_COMPARE(labelOf(view)->size(), QSize(1478, 600));
}

void TestCtgScrollArea::prescaledPageIsShownWhenItFits_data()
{
    QTest::addColumn<bool>("roomChanged");
    QTest::newRow("scaled for the view as it is") << false;
    QTest::newRow("scaled for a view since resized") << true;
}

// A page scaled beforehand for the view's room (on another thread) is shown
// as it is, already at the height the scroll bar it brings leaves, and that
// bar does not scale it again; scaled for a room the view no longer has, it
// is scaled anew from the page.
void TestCtgScrollArea::prescaledPageIsShownWhenItFits()
{
    QFETCH(bool, roomChanged);

    CtgScrollArea view(nullptr);
    view.show();
    sizeViewport(view, 800, 600);
    const QImage page = pageImage(2000, 812);
    const int barHeight = view.horizontalScrollBar()->sizeHint().height();
    const CtgScrollArea::Room room = view.room();
    QCOMPARE(room.viewport, QSize(800, 600));
    QCOMPARE(room.barHeight, barHeight);
    QImage scaled = CtgScrollArea::scaledForRoom(page, room);
    const QSize fitted(int(std::floor(2000.0 / 812 * (600 - barHeight) + 0.5)), 600 - barHeight);
    QCOMPARE(scaled.size(), fitted);
    scaled.fill(Qt::red);   // tells the given scaling from one made here
    if (roomChanged)
        sizeViewport(view, 800, 500);

    view.setPrescaledImage(page, scaled);
    QCOMPARE(view.image(), page);
    QTRY_VERIFY(view.horizontalScrollBar()->isVisible());
    const QPixmap shown = labelOf(view)->pixmap(Qt::ReturnByValue);
    for (int i = 0; i < 5; ++i)
        QCoreApplication::processEvents();
    QCOMPARE(labelOf(view)->pixmap(Qt::ReturnByValue).cacheKey(), shown.cacheKey());
    const int height = view.viewport()->height();
    QCOMPARE(shown.size(), QSize(int(std::floor(2000.0 / 812 * height + 0.5)), height));
    QCOMPARE(QColor(shown.toImage().pixel(10, 10)), roomChanged ? QColor(Qt::white) : QColor(Qt::red));
}

void TestCtgScrollArea::pageThatFitsOnlyBesideTheBarSettles_data()
{
    QTest::addColumn<bool>("givenBeforeShow");
    QTest::newRow("page given before the view is shown") << true;
    QTest::newRow("page given to the shown view") << false;
}

// A viewport one pixel narrower than the page at full height: the page needs
// the bar at that height and fits beside it once the bar has taken its room.
// The view settles on the page scaled for the bar's room, without the bar,
// instead of rescaling back and forth for ever.
void TestCtgScrollArea::pageThatFitsOnlyBesideTheBarSettles()
{
    QFETCH(bool, givenBeforeShow);

    CtgScrollArea view(nullptr);
    const int barHeight = view.horizontalScrollBar()->sizeHint().height();
    QVERIFY(barHeight > 0);
    view.resize(1477, 600);
    if (givenBeforeShow)
        view.setImage(pageImage(2000, 812));
    view.show();
    QTRY_COMPARE(view.viewport()->size(), QSize(1477, 600));
    if (!givenBeforeShow)
        view.setImage(pageImage(2000, 812));

    const QSize settled(int(std::floor(2000.0 / 812 * (600 - barHeight) + 0.5)), 600 - barHeight);
    QTRY_COMPARE(labelOf(view)->size(), settled);
    const qint64 shown = labelOf(view)->pixmap(Qt::ReturnByValue).cacheKey();
    for (int i = 0; i < 20; ++i)
        QCoreApplication::processEvents();
    QCOMPARE(labelOf(view)->pixmap(Qt::ReturnByValue).cacheKey(), shown);
    QCOMPARE(labelOf(view)->size(), settled);
    QCOMPARE(view.viewport()->size(), QSize(1477, 600));
    QVERIFY(!view.horizontalScrollBar()->isVisible());
}

void TestCtgScrollArea::placeholderImage()
{
    const QImage image = makePlaceholderImage();
    QCOMPARE(image.size(), QSize(1600, 900));
    QCOMPARE(image.format(), QImage::Format_RGB32);
    QVERIFY(nearColour(image.pixel(0, 0), QColor("#FAFAFA")));
    QVERIFY(nearColour(image.pixel(1599, 899), QColor("#FAFAFA")));
    QVERIFY(nearColour(image.pixel(540, 320), Qt::white));          // inside the card
    QVERIFY(nearColour(image.pixel(530, 450), QColor("#E2E6EA")));  // its left outline
    QVERIFY(nearColour(image.pixel(800, 310), QColor("#E2E6EA")));  // its top outline
    QVERIFY(nearColour(image.pixel(780, 360), QColor("#EAF7F9")));  // the circle
    QVERIFY(nearColour(image.pixel(784, 382), QColor("#54BDCE")));  // the pulse line
    QVERIFY(nearColour(image.pixel(816, 382), QColor("#54BDCE")));
    // Title and hint text in their rectangles, nothing below the hint.
    QVERIFY(hasInk(image, QRect(560, 432, 480, 36), Qt::white));
    QVERIFY(hasInk(image, QRect(560, 474, 480, 22), Qt::white));
    QVERIFY(hasInk(image, QRect(560, 496, 480, 22), Qt::white));   // second hint line
    QVERIFY(!hasInk(image, QRect(560, 540, 480, 40), Qt::white));
    QVERIFY(!hasInk(image, QRect(540, 440, 18, 100), Qt::white));
}

namespace {

// A shown view of 600 x 400 holding a page three times wider than it.
void showWidePage(CtgScrollArea &view)
{
    view.resize(600, 400);
    view.show();
    view.setImage(pageImage(3000, 812));
    QTRY_VERIFY(view.horizontalScrollBar()->isVisible());
    QTRY_VERIFY(view.horizontalScrollBar()->maximum() > 0);
}

QRect scrollBarPart(QScrollBar *bar, QStyle::SubControl part)
{
    QStyleOptionSlider option;
    option.initFrom(bar);
    option.orientation = bar->orientation();
    option.minimum = bar->minimum();
    option.maximum = bar->maximum();
    option.sliderPosition = bar->sliderPosition();
    option.sliderValue = bar->value();
    option.singleStep = bar->singleStep();
    option.pageStep = bar->pageStep();
    option.subControls = QStyle::SC_All;
    return bar->style()->subControlRect(QStyle::CC_ScrollBar, &option, part, bar);
}

int colourDistance(QRgb a, QRgb b)
{
    return std::abs(qRed(a) - qRed(b)) + std::abs(qGreen(a) - qGreen(b))
           + std::abs(qBlue(a) - qBlue(b));
}

void turnWheel(QWidget *target, QPoint angleDelta)
{
    const QPointF at(target->width() / 2.0, target->height() / 2.0);
    QWheelEvent event(at, target->mapToGlobal(at.toPoint()), QPoint(), angleDelta, Qt::NoButton,
                      Qt::NoModifier, Qt::NoScrollPhase, false);
    QCoreApplication::sendEvent(target, &event);
}

} // namespace

// Beside a page narrower than the view the background is the page's grey.
void TestCtgScrollArea::viewportKeepsThePageBackground()
{
    CtgScrollArea view(nullptr);
    view.resize(1600, 400);
    view.show();
    view.setImage(pageImage(400, 812));
    QTRY_COMPARE(labelOf(view)->height(), 400);
    const QImage shot = view.viewport()->grab().toImage();
    QVERIFY2(nearColour(shot.pixel(5, 200), QColor("#FAFAFA")), qPrintable(QColor(shot.pixel(5, 200)).name()));
    QVERIFY(nearColour(shot.pixel(shot.width() - 5, 200), QColor("#FAFAFA")));
}

// The bar is the only way to the end of a long page: its handle must be
// seen against its track.
void TestCtgScrollArea::scrollBarHandleStandsOutFromItsTrack()
{
    CtgScrollArea view(nullptr);
    showWidePage(view);
    QScrollBar *bar = view.horizontalScrollBar();
    const QImage shot = bar->grab().toImage();
    const QRect handle = scrollBarPart(bar, QStyle::SC_ScrollBarSlider);
    const QRect track = scrollBarPart(bar, QStyle::SC_ScrollBarAddPage);
    QVERIFY(handle.isValid() && track.isValid());
    const QRgb handleColour = shot.pixel(handle.center());
    const QRgb trackColour = shot.pixel(track.center());
    QVERIFY2(colourDistance(handleColour, trackColour) >= 30,
             qPrintable(QStringLiteral("handle %1, track %2")
                            .arg(QColor(handleColour).name(), QColor(trackColour).name())));
}

void TestCtgScrollArea::wheelScrollsSideways_data()
{
    QTest::addColumn<QPoint>("angleDelta");
    QTest::addColumn<int>("direction");
    QTest::newRow("wheel down moves on") << QPoint(0, -120) << 1;
    QTest::newRow("wheel up moves back") << QPoint(0, 120) << -1;
    QTest::newRow("sideways wheel") << QPoint(-120, 0) << 1;
}

void TestCtgScrollArea::wheelScrollsSideways()
{
    QFETCH(QPoint, angleDelta);
    QFETCH(int, direction);
    CtgScrollArea view(nullptr);
    showWidePage(view);
    QScrollBar *bar = view.horizontalScrollBar();
    bar->setValue(bar->maximum() / 2);
    const int before = bar->value();
    turnWheel(view.viewport(), angleDelta);
    QVERIFY2((bar->value() - before) * direction > 0,
             qPrintable(QStringLiteral("%1 -> %2").arg(before).arg(bar->value())));
}

void TestCtgScrollArea::newImageOpensAtItsStart()
{
    CtgScrollArea view(nullptr);
    showWidePage(view);
    QScrollBar *bar = view.horizontalScrollBar();
    bar->setValue(bar->maximum());
    QVERIFY(bar->value() > 0);
    view.setImage(pageImage(3200, 812));
    QTRY_VERIFY(bar->maximum() > 0);
    QCOMPARE(bar->value(), 0);
    // A resize keeps the reader's place.
    bar->setValue(bar->maximum() / 2);
    const int kept = bar->value();
    view.resize(620, 400);
    QTRY_COMPARE(view.viewport()->width(), 620);
    QVERIFY(bar->value() > 0);
    QVERIFY(std::abs(bar->value() - kept) <= 40);
}

BRIVANE_TEST_MAIN(TestCtgScrollArea)
#include "tst_ctgscrollarea.moc"
