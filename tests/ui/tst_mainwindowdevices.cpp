// The main window's device half driven by a real Bluetooth manager against the
// simulated BlueZ: the window and the manager are brought up and torn down in
// the program's own order, with discovery running at the end.

#include "../ble/blelog.h"
#include "../ble/bluezprobe.h"
#include "ble.h"
#include "mainwindow.h"
#include "recorddb.h"
#include "brivanebletio.h"
#include "simulator.h"
#include "testenv.h"

#include <QLabel>
#include <QListWidget>
#include <QPushButton>
#include <QSettings>
#include <QtTest>

#include <memory>

namespace {

constexpr int Deadline = 30000;

const QString bedA = "00:1A:2B:3C:5D:01";
const QString bedB = "00:1A:2B:3C:5D:02";
const QString bedC = "00:1A:2B:3C:5D:03";

void writeKnownDevices()
{
    QSettings settings("Kavrelo", "Brivane");
    settings.beginWriteArray("knownDevices");
    const QStringList addresses{bedA, bedB, bedC};
    const QStringList ids{"AAAA-0001-BBBB-0001-CCC1", "AAAA-0002-BBBB-0002-CCC2", "AAAA-0003-BBBB-0003-CCC3"};
    const QStringList labels{" Bed A ", "   ", ""};
    for (int i = 0; i < addresses.size(); ++i) {
        settings.setArrayIndex(i);
        settings.setValue("addr", BrivaneBleTio::addressFromText(addresses[i]));
        settings.setValue("id", ids[i]);
        settings.setValue("deviceLabel", labels[i]);
    }
    settings.endArray();
}

QStringList rows(QListWidget *list)
{
    QStringList texts;
    for (int i = 0; i < list->count(); ++i)
        texts << list->item(i)->text();
    return texts;
}

QString currentText(QListWidget *list)
{
    return list->currentItem() ? list->currentItem()->text() : QString();
}

} // namespace

class TestMainWindowDevices : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase();
    void devicesListedSelectedAndClosedCleanly();

private:
    BrivaneTest::Simulator simulator;
    std::unique_ptr<BluezProbe> bluez;
};

void TestMainWindowDevices::initTestCase()
{
    BleLog::install();
    QVERIFY(simulator.start());
    bluez.reset(new BluezProbe(simulator.busAddress()));
    writeKnownDevices();
}

void TestMainWindowDevices::devicesListedSelectedAndClosedCleanly()
{
    RecordDb db;
    QVERIFY(db.open(false));
    auto ble = std::make_unique<Ble>();
    QCOMPARE(ble->init(QString()), 0);
    ble->startWorker();
    ble->requestScan();
    auto window = std::make_unique<MainWindow>(ble.get(), &db);
    window->show();

    auto *list = window->findChild<QListWidget *>("scanListWidget");
    auto *dots = window->findChild<QLabel *>("scanDotsLabel");
    auto *download = window->findChild<QPushButton *>("btnDownload");
    auto *configure = window->findChild<QPushButton *>("btnDeviceConfig");
    QVERIFY(list && dots && download && configure);

    // The dots move while scanning.
    QTRY_VERIFY_WITH_TIMEOUT(dots->text().trimmed().startsWith('.'), Deadline);
    const QString frame = dots->text();
    QTRY_VERIFY_WITH_TIMEOUT(dots->text() != frame && !dots->text().trimmed().isEmpty(), Deadline);

    // One device and nothing selected: it is the target.
    QVERIFY(simulator.addDevice(BrivaneTest::Simulator::monitorProps(bedA, "QVX-740 A", -70)));
    QTRY_COMPARE_WITH_TIMEOUT(rows(list), QStringList{"QVX-740 A    -70   Bed A "}, Deadline);
    QCOMPARE(list->currentRow(), -1);
    QVERIFY(download->isEnabled());
    QVERIFY(configure->isEnabled());

    // More devices: strongest first; a blank label shows the serial id.
    QVERIFY(simulator.addDevice(BrivaneTest::Simulator::monitorProps(bedB, "OVELKA B", -50)));
    QVERIFY(simulator.addDevice(BrivaneTest::Simulator::monitorProps(bedC, "OVELKA C", -60)));
    const QStringList expected{"OVELKA B    -50  (aaaa-0002-bbbb-0002-ccc2)",
                               "OVELKA C    -60  (aaaa-0003-bbbb-0003-ccc3)", "QVX-740 A    -70   Bed A "};
    QTRY_COMPARE_WITH_TIMEOUT(rows(list), expected, Deadline);
    QVERIFY(!download->isEnabled());
    QVERIFY(!configure->isEnabled());

    // The selection follows its device when the list is re-sorted.
    list->setCurrentRow(2);
    QTRY_VERIFY_WITH_TIMEOUT(download->isEnabled(), Deadline);
    QVERIFY(simulator.setRssi(bedA, -40));
    QTRY_COMPARE_WITH_TIMEOUT(rows(list).value(0), QString("QVX-740 A    -40   Bed A "), Deadline);
    QCOMPARE(list->currentRow(), 0);
    QCOMPARE(currentText(list), QString("QVX-740 A    -40   Bed A "));

    // A selected device that leaves the list leaves nothing selected.
    QVERIFY(simulator.setAdvertising(bedA, false));
    QTRY_COMPARE_WITH_TIMEOUT(list->count(), 2, 60000);
    QCOMPARE(list->currentRow(), -1);
    QVERIFY(!download->isEnabled());

    // Close while discovery runs, then tear down in the program's order.
    QVERIFY(bluez->discovering());
    window->close();
    ble->stopWorker();
    QVERIFY(!bluez->discovering());
    window.reset();
    ble.reset();
    for (const char *warning : {"QObject::killTimer", "QObject::startTimer", "Timers cannot be stopped",
                                "QThread: Destroyed while thread", "moveToThread", "Cannot send events",
                                "QSocketNotifier"})
        QVERIFY2(!BleLog::contains(warning), warning);
}

BRIVANE_TEST_MAIN(TestMainWindowDevices)
#include "tst_mainwindowdevices.moc"
