// The page in the window as a reader moves through it: the wheel scrolls a
// long record sideways, and another record opens at its start.
#include "mainwindow.h"

#include "ctgscrollarea.h"
#include "recorddb.h"
#include "testenv.h"
#include "uifixtures.h"

#include <QScrollBar>
#include <QWheelEvent>

#include <memory>

namespace {

void turnWheel(QWidget *target, QPoint angleDelta)
{
    const QPointF at(target->width() / 2.0, target->height() / 2.0);
    QWheelEvent event(at, target->mapToGlobal(at.toPoint()), QPoint(), angleDelta, Qt::NoButton,
                      Qt::NoModifier, Qt::NoScrollPhase, false);
    QCoreApplication::sendEvent(target, &event);
}

} // namespace

class TestChartPage : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase()
    {
        QCoreApplication::setOrganizationName(QStringLiteral("Kavrelo"));
        QCoreApplication::setApplicationName(QStringLiteral("Brivane"));
        db = std::make_unique<RecordDb>();
        QVERIFY(db->open(false));
    }

    void wheelScrollsAndAnotherRecordOpensAtItsStart()
    {
        db->clear();
        db->saveRecord(syntheticRecordData(40 * 60), QByteArray(), 40 * 60, localMs(2025, 3, 1, 9, 0),
                       QStringLiteral("A"), QString());
        db->saveRecord(syntheticRecordData(30 * 60), QByteArray(), 30 * 60, localMs(2025, 3, 1, 11, 0),
                       QStringLiteral("B"), QString());
        MainWindow w(nullptr, db.get());
        w.resize(1000, 600);
        w.show();
        auto *view = w.findChild<CtgScrollArea *>();
        QScrollBar *bar = view->horizontalScrollBar();
        QTRY_VERIFY(bar->isVisible() && bar->maximum() > 0);
        QCOMPARE(bar->value(), 0);

        turnWheel(view->viewport(), QPoint(0, -120));
        QVERIFY(bar->value() > 0);
        const int afterOneTurn = bar->value();
        turnWheel(view->viewport(), QPoint(0, -120));
        QVERIFY(bar->value() > afterOneTurn);

        bar->setValue(bar->maximum());
        auto *tree = named<QTreeWidget>(w, "dbTree");
        QTreeWidgetItem *day = tree->topLevelItem(0);
        QCOMPARE(day->childCount(), 2);
        tree->setCurrentItem(day->child(1));
        QTRY_VERIFY(bar->maximum() > 0);
        QCOMPARE(bar->value(), 0);
    }

private:
    std::unique_ptr<RecordDb> db;
};

BRIVANE_TEST_MAIN(TestChartPage)
#include "tst_chartpage.moc"
