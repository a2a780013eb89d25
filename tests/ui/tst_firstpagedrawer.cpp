#include "firstpagedrawer.h"

#include "ctgdrawer.h"
#include "testenv.h"
#include "uifixtures.h"

#include <cstdlib>

Q_DECLARE_METATYPE(CtgScrollArea::Room)

namespace {

// Mean difference of two images of one size, per colour channel.
double meanDifference(const QImage &a, const QImage &b)
{
    qint64 sum = 0;
    for (int y = 0; y < a.height(); ++y) {
        for (int x = 0; x < a.width(); ++x) {
            const QRgb p = a.pixel(x, y);
            const QRgb q = b.pixel(x, y);
            sum += std::abs(qRed(p) - qRed(q)) + std::abs(qGreen(p) - qGreen(q)) + std::abs(qBlue(p) - qBlue(q));
        }
    }
    return double(sum) / (qint64(a.width()) * a.height() * 3);
}

} // namespace

class TestFirstPageDrawer : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase()
    {
        db = openTestStore();
        QVERIFY(db);
        id = db->saveRecord(syntheticRecordData(600, 2), QByteArray(), 600, localMs(2025, 3, 2, 9, 0),
                            QStringLiteral("Beta"), QString());
        QVERIFY(id > 0);
        CtgDrawer drawer(db->getRecord(id));
        QVERIFY(drawer.draw());
        page = drawer.image;
    }

    void pageScaledForTheRoom_data()
    {
        QTest::addColumn<QSize>("window");
        QTest::addColumn<CtgScrollArea::Room>("room");

        // Sizes follow the page's, which follows the screen's resolution.
        const int w = page.width();
        const int h = page.height();
        QTest::newRow("grown into the memory written beforehand")
            << QSize(3 * w, h * 3 / 2) << CtgScrollArea::Room{QSize(3 * w, h * 5 / 4), 17};
        QTest::newRow("grown past the window's height: scaled as the view would")
            << QSize(3 * w, h * 11 / 10) << CtgScrollArea::Room{QSize(3 * w, h * 5 / 4), 17};
        QTest::newRow("shrunk") << QSize(w, h * 4 / 5) << CtgScrollArea::Room{QSize(w / 2, h * 7 / 10), 17};
    }

    // The page on its own thread, scaled for the room the view has once it
    // is laid out: the size the view wants, and the page as QImage::scaled
    // makes it, to within a shade.
    void pageScaledForTheRoom()
    {
        QFETCH(QSize, window);
        QFETCH(CtgScrollArea::Room, room);

        FirstPageDrawer drawer(*db, id, window);
        QCOMPARE(drawer.recordId(), qint64(id));
        drawer.scaleFor(room);
        const FirstPageDrawer::Page result = drawer.take();
        QCOMPARE(result.image, page);
        QCOMPARE(result.scaled.size(), CtgScrollArea::scaledSize(page.size(), room));
        const QImage expected = page.scaled(result.scaled.size(), Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
        QVERIFY(meanDifference(result.scaled, expected) < 1.0);
    }

    void scaledForTheLatestRoom_data()
    {
        QTest::addColumn<CtgScrollArea::Room>("first");
        QTest::addColumn<CtgScrollArea::Room>("latest");
        const int w = page.width();
        const int h = page.height();
        QTest::newRow("taller, as a desktop maximizes the shown window")
            << CtgScrollArea::Room{QSize(3 * w, h * 5 / 4), 17} << CtgScrollArea::Room{QSize(3 * w, h * 4 / 3), 17};
        QTest::newRow("past the memory written beforehand")
            << CtgScrollArea::Room{QSize(3 * w, h * 5 / 4), 17} << CtgScrollArea::Room{QSize(3 * w, h * 2), 17};
        QTest::newRow("shrunk") << CtgScrollArea::Room{QSize(3 * w, h * 5 / 4), 17}
                                << CtgScrollArea::Room{QSize(w / 2, h * 7 / 10), 17};
        QTest::newRow("the same room again")
            << CtgScrollArea::Room{QSize(3 * w, h * 5 / 4), 17} << CtgScrollArea::Room{QSize(3 * w, h * 5 / 4), 17};
    }

    // The view's room changed before the page was taken (a desktop that
    // maximizes the window after showing it): the page comes scaled for the
    // latest room, whether or not the first was scaled for already.
    void scaledForTheLatestRoom()
    {
        QFETCH(CtgScrollArea::Room, first);
        QFETCH(CtgScrollArea::Room, latest);
        FirstPageDrawer drawer(*db, id, QSize(3 * page.width(), page.height() * 3 / 2));
        drawer.scaleFor(first);
        drawer.scaleFor(latest);
        const FirstPageDrawer::Page result = drawer.take();
        QCOMPARE(result.scaled.size(), CtgScrollArea::scaledSize(page.size(), latest));
        const QImage expected = page.scaled(result.scaled.size(), Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
        QVERIFY(meanDifference(result.scaled, expected) < 1.0);
    }

    // Taken before the view had a room: the page comes unscaled, and the
    // window scales it itself.
    void takenWithoutARoom()
    {
        FirstPageDrawer drawer(*db, id, QSize(1600, 1000));
        const FirstPageDrawer::Page result = drawer.take();
        QCOMPARE(result.image, page);
        QVERIFY(result.scaled.isNull());
        QVERIFY(drawer.take().image.isNull());
    }

private:
    std::unique_ptr<RecordDb> db;
    int id = 0;
    QImage page;
};

BRIVANE_TEST_MAIN(TestFirstPageDrawer)
#include "tst_firstpagedrawer.moc"
