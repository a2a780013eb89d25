// The window's device list with many monitors in range, driven by a real
// Bluetooth manager against the simulated BlueZ: it can be scrolled and
// stays where the user left it while the list refreshes.

#include "../ble/knowndevicesettings.h"
#include "ble.h"
#include "brivanebletio.h"
#include "mainwindow.h"
#include "recorddb.h"
#include "simulator.h"
#include "testenv.h"
#include "windowfixture.h"
#include "uifixtures.h"

#include <QLabel>
#include <QListWidget>
#include <QScrollBar>
#include <QWheelEvent>
#include <QtTest>

#include <memory>

namespace {

constexpr int Deadline = 60000;
constexpr int Monitors = 50;
const QString LongLabel = QStringLiteral("Палата интенсивной терапии 12, Иванова Мария Петровна");

QString address(int i)
{
    return QStringLiteral("00:1A:2B:3C:6E:%1").arg(i, 2, 16, QLatin1Char('0')).toUpper();
}

// Monitor i is "QVX-740 i" at -30 - i dBm (so listed in this order), known
// by its label: "a", line break, "b" for monitor 0, a long one for monitor 1.
QString label(int i)
{
    if (i == 0)
        return QStringLiteral("a\nb");
    return i == 1 ? LongLabel : QStringLiteral("Bed %1").arg(i);
}

QString rowText(int i)
{
    const QString shown = i == 0 ? QStringLiteral("a b") : label(i);
    return QStringLiteral("QVX-740 %1    %2  %3").arg(i).arg(-30 - i).arg(shown);
}

void writeKnownDevices()
{
    QMap<quint64, QStringList> devices;
    for (int i = 0; i < Monitors; ++i)
        devices.insert(BrivaneBleTio::addressFromText(address(i)),
                       {QStringLiteral("AAAA-%1-BBBB-0000-CCCC").arg(i, 4, 10, QLatin1Char('0')), label(i)});
    writeStoredKnownDevices(devices);
}

// Lets the window's poll run a few times: each tick moves the dots while
// the manager scans.
void waitForTicks(QLabel *dots, int ticks)
{
    for (int i = 0; i < ticks; ++i) {
        const QString frame = dots->text();
        QTRY_VERIFY_WITH_TIMEOUT(dots->text() != frame, Deadline);
    }
}

void turnWheelDown(QWidget *target, int notches)
{
    const QPointF at(target->width() / 2.0, target->height() / 2.0);
    QWheelEvent event(at, target->mapToGlobal(at.toPoint()), QPoint(), QPoint(0, -120 * notches),
                      Qt::NoButton, Qt::NoModifier, Qt::NoScrollPhase, false);
    QCoreApplication::sendEvent(target, &event);
}

} // namespace

class TestDeviceList : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase()
    {
        QCoreApplication::setOrganizationName(QStringLiteral("Kavrelo"));
        QCoreApplication::setApplicationName(QStringLiteral("Brivane"));
        QVERIFY2(simulator.start(), qPrintable(simulator.errorString()));
        writeKnownDevices();
        QVERIFY(db.open(false));
        ble = std::make_unique<Ble>();
        QCOMPARE(ble->init(QString()), 0);
        ble->startWorker();
        ble->requestScan();
        window = std::make_unique<MainWindow>(ble.get(), &db);
        window->show();
        list = window->findChild<QListWidget *>(QStringLiteral("scanListWidget"));
        dots = window->findChild<QLabel *>(QStringLiteral("scanDotsLabel"));
        QVERIFY(list && dots);
        for (int i = 0; i < Monitors; ++i) {
            QVERIFY(simulator.addDevice(BrivaneTest::Simulator::monitorProps(
                address(i), QStringLiteral("QVX-740 %1").arg(i), -30 - i)));
        }
        QStringList expected;
        for (int i = 0; i < Monitors; ++i)
            expected << rowText(i);
        QTRY_COMPARE_WITH_TIMEOUT(rows(list), expected, Deadline);
    }

    void cleanupTestCase()
    {
        window.reset();
        if (ble)
            ble->stopWorker();
        ble.reset();
        simulator.stop();
    }

    // Scrolled by the wheel, the list stays where it was across ticks.
    void scrolledListStaysPut()
    {
        QScrollBar *bar = list->verticalScrollBar();
        list->setCurrentRow(-1);
        bar->setValue(0);
        QVERIFY(bar->maximum() > 0);
        turnWheelDown(list->viewport(), 3);
        const int scrolled = bar->value();
        QVERIFY(scrolled > 0);
        waitForTicks(dots, 3);
        QCOMPARE(bar->value(), scrolled);
        QCOMPARE(list->currentRow(), -1);
    }

    // The selection follows its device, and looking elsewhere in the list
    // does not drag the view back to it.
    void selectionKeptWhileScrolledAway()
    {
        QScrollBar *bar = list->verticalScrollBar();
        list->setCurrentRow(Monitors - 3);
        bar->setValue(0);
        waitForTicks(dots, 3);
        QCOMPARE(list->currentRow(), Monitors - 3);
        QCOMPARE(list->currentItem()->text(), rowText(Monitors - 3));
        QCOMPARE(bar->value(), 0);
    }

    void rowsOnOneLineWithTheirFullTextAsTip()
    {
        // A line break in a label does not split the row.
        QCOMPARE(list->item(0)->text(), QStringLiteral("QVX-740 0    -30  a b"));
        QCOMPARE(list->count(), Monitors);
        // Cut by the narrow panel: the tip shows it whole; short rows need none.
        QVERIFY(list->fontMetrics().horizontalAdvance(rowText(1)) > list->viewport()->width());
        QCOMPARE(list->item(1)->toolTip(), rowText(1));
        QCOMPARE(list->item(2)->toolTip(), QString());
    }

private:
    BrivaneTest::Simulator simulator;
    RecordDb db;
    std::unique_ptr<Ble> ble;
    std::unique_ptr<MainWindow> window;
    QListWidget *list = nullptr;
    QLabel *dots = nullptr;
};

BRIVANE_WINDOW_TEST_MAIN(TestDeviceList)
#include "tst_devicelist.moc"
