// The download procedure end to end against the simulated monitor: what is
// handed over for storage, when the monitor is erased, the result codes of
// every way a download can end, the steps and the progress the dialog sees.
#include "blescanning.h"
#include "downloadfixtures.h"
#include "managerfixture.h"
#include "recorddatafile.h"
#include "testenv.h"

#include <QDateTime>
#include <QElapsedTimer>
#include <QtTest>

#include <memory>
#include <mutex>

namespace {
constexpr int Deadline = 60000;

struct Stored
{
    QByteArray recordData;
    QByteArray recordHdr;
    int durationSamples = 0;
    qint64 recordStartTickMs = 0;
    QString deviceLabel;
    QString deviceSerialId;
    bool monitorHeldRecord = false;   // the monitor still had it when it was handed over
};

// The receiver of handed-over records, in place of the window's store: runs
// on the worker thread inside the emission and answers with a chosen id.
struct StoreStandIn
{
    std::mutex mutex;
    QList<Stored> stored;
    int answer = 41;
};
} // namespace

class TestDownload : public QObject, private BrivaneTest::ManagerFixture
{
    Q_OBJECT
private slots:
    void initTestCase();
    void cleanup();

    void recordStoredThenErased_data();
    void recordStoredThenErased();
    void faults_data();
    void faults();
    void cancelDuringTransfer();
    void cancelDuringStoredPause();
    void cancelBeforeTheRunBegins();
    void downloadsBackToBack();
    void progressMovesThroughBothTransfers();

private:
    QString addMonitor(const QByteArray &recordData);
    void startDownload(const QString &address);
    Ble::DownloadResultParam download(const QString &address);
    QList<Stored> storedSoFar();
    QString newAddress();

    StoreStandIn store;
    QList<Ble::DownloadResultParam> results;
    QString current;   // the monitor the receiver asks the simulator about
    int devices = 0;
};

void TestDownload::initTestCase()
{
    QVERIFY2(startSimulator(), qPrintable(errorString()));
    QVERIFY(startScanningManager(ble, Deadline));
    connect(ble.get(), &Ble::recordDownloaded, ble.get(),
            [this](QByteArray recordData, QByteArray recordHdr, int durationSamples, qlonglong recordStartTickMs,
                   QString deviceLabel, QString deviceSerialId, int *outDbId) {
                const bool held = simulator.deviceState(current).value("hasRecord").toBool();
                std::lock_guard<std::mutex> lock(store.mutex);
                store.stored.append({recordData, recordHdr, durationSamples, recordStartTickMs, deviceLabel,
                                     deviceSerialId, held});
                *outDbId = store.answer;
            },
            Qt::DirectConnection);
    connect(ble.get(), &Ble::downloadFinished, this,
            [this](Ble::DownloadResultParam result) { results.append(result); });
}

void TestDownload::cleanup()
{
    simulator.setPacing(20, 0, 0);
    if (ble->currentMode() == Ble::Download || ble->currentMode() == Ble::Scan)
        ble->requestScan();
    QTRY_COMPARE_WITH_TIMEOUT(ble->currentMode(), Ble::Scan, Deadline);
    std::lock_guard<std::mutex> lock(store.mutex);
    store.stored.clear();
    store.answer = 41;
    results.clear();
}

QString TestDownload::newAddress()
{
    return QString("00:1A:2B:3C:6E:%1").arg(++devices, 2, 16, QLatin1Char('0')).toUpper();
}

QList<Stored> TestDownload::storedSoFar()
{
    std::lock_guard<std::mutex> lock(store.mutex);
    return store.stored;
}

// A new monitor labelled "Bed" holding the record.
QString TestDownload::addMonitor(const QByteArray &recordData)
{
    const QString address = newAddress();
    if (!simulator.addDevice(BrivaneTest::downloadMonitorProps(address, "", "Bed", recordData,
                                                               BrivaneTest::downloadRecordHdr())))
        return QString();
    return address;
}

// Asks for a download the way the dialog does, without waiting.
void TestDownload::startDownload(const QString &address)
{
    current = address;
    Ble::ScanListItem item;
    item.address = BrivaneBleTio::addressFromText(address);
    item.name = QStringLiteral("QVX-740");
    ble->requestDownload(item);
}

// Runs one download the way the dialog does and waits for its one result;
// the request then goes back to Scan.
Ble::DownloadResultParam TestDownload::download(const QString &address)
{
    startDownload(address);
    if (!QTest::qWaitFor([&] { return !results.isEmpty(); }, Deadline))
        return {};
    ble->requestScan();
    return results.constFirst();
}

void TestDownload::recordStoredThenErased_data()
{
    QTest::addColumn<int>("seconds");
    QTest::addColumn<int>("fetuses");
    QTest::addColumn<QString>("label");
    QTest::addColumn<QVariantMap>("clock");
    QTest::addColumn<qint64>("startBeforeNowMs");   // -1: unknown start, 0 expected

    QTest::newRow("one fetus, ten minutes")
        << 600 << 1 << "Bed 4" << QVariantMap{{"curSecond", 1000u}, {"recordStartSecond", 400u}} << qint64(600000);
    QTest::newRow("two fetuses, label in Cyrillic")
        << 95 << 2 << QString::fromUtf8("Палата 2") << QVariantMap{{"curSecond", 5000u}, {"recordStartSecond", 4000u}}
        << qint64(1000000);
    QTest::newRow("clock counter wrapped")
        << 30 << 1 << "" << QVariantMap{{"curSecond", 100u}, {"recordStartSecond", 4294967196u}} << qint64(200000);
    // 5184000 s: past what 1000 x seconds holds in 32 bits (49.7 days).
    QTest::newRow("record started 60 days before the download")
        << 30 << 1 << "Bed 9" << QVariantMap{{"curSecond", 5185000u}, {"recordStartSecond", 1000u}}
        << qint64(5184000000);
    QTest::newRow("clock initialised again since the record began")
        << 60 << 1 << "Bed 5" << QVariantMap{{"rtcInitId", 8u}, {"recordRtcInitId", 7u}} << qint64(-1);
    QTest::newRow("empty record") << 0 << 1 << "Bed 6" << QVariantMap{} << qint64(60000);
    // 399616 bytes: one 1024-byte block more than 400000 bytes hold.
    QTest::newRow("two fetuses, 78 minutes")
        << 4680 << 2 << "Bed 8" << QVariantMap{{"curSecond", 10000u}, {"recordStartSecond", 5320u}}
        << qint64(4680000);
}

void TestDownload::recordStoredThenErased()
{
    QFETCH(int, seconds);
    QFETCH(int, fetuses);
    QFETCH(QString, label);
    QFETCH(QVariantMap, clock);
    QFETCH(qint64, startBeforeNowMs);

    const QString address = newAddress();
    const QByteArray recordData = BrivaneTest::syntheticRecordData(seconds, fetuses, devices);
    const QByteArray recordHdr = BrivaneTest::downloadRecordHdr(devices);
    QVariantMap props = BrivaneTest::downloadMonitorProps(address, "QVX75102E4A100440917", label, recordData,
                                                          recordHdr);
    for (auto it = clock.cbegin(); it != clock.cend(); ++it)
        props.insert(it.key(), it.value());
    QVERIFY(simulator.addDevice(props));

    const qint64 before = QDateTime::currentMSecsSinceEpoch();
    const Ble::DownloadResultParam result = download(address);
    const qint64 after = QDateTime::currentMSecsSinceEpoch();
    QCOMPARE(result.code, Ble::DownloadSucceeded);
    QCOMPARE(result.dbId, 41);

    const QList<Stored> stored = storedSoFar();
    QCOMPARE(stored.size(), 1);
    const Stored &record = stored.constFirst();
    // What the monitor held, the record cut to its declared length.
    QCOMPARE(record.recordData.size(), RecordDataFile(recordData).dataLength() + 256);
    QVERIFY(record.recordData == recordData);
    QVERIFY(record.recordHdr == recordHdr);
    QCOMPARE(record.durationSamples, RecordDataFile(recordData).sampleCount() / 16);
    QCOMPARE(record.deviceSerialId, QString("QVX7-5102-E4A1-0044-0917"));
    QCOMPARE(record.deviceLabel, label);
    if (startBeforeNowMs < 0) {
        QCOMPARE(record.recordStartTickMs, qint64(0));
    } else {
        QVERIFY(record.recordStartTickMs >= before - startBeforeNowMs);
        QVERIFY(record.recordStartTickMs <= after - startBeforeNowMs);
    }
    QVERIFY(record.monitorHeldRecord);

    const QVariantMap state = simulator.deviceState(address);
    QVERIFY(!state.value("hasRecord").toBool());
    QVERIFY(state.value("erased").toBool());
    const QStringList commands = state.value("commands").toStringList();
    QStringList expected{"READYD", "getRtcInitId", "getRecordRtcInitId"};
    // A clock initialised since the record began makes the other counters moot.
    if (!clock.contains("rtcInitId"))
        expected << "getCurSecond" << "getRecordStartSecond";
    expected << "CONNECT" << "READD" << "READ_RS_HDR" << "ERASED" << "DISCON";
    QCOMPARE(commands.mid(commands.indexOf("READYD")), expected);
    QCOMPARE(ble->downloadOpName(), QString("downloadOpDisconnect"));
    QVERIFY(!ble->isDownloadProgressIndeterminate());
    // The device stays listed with the identity this very connection read.
    QTRY_COMPARE_WITH_TIMEOUT(listed(address).deviceSerialId, QString("QVX7-5102-E4A1-0044-0917"), Deadline);
    QCOMPARE(listed(address).deviceLabel, label);
    QTRY_VERIFY_WITH_TIMEOUT(!simulator.deviceState(address).value("connected").toBool(), Deadline);
}

void TestDownload::faults_data()
{
    QTest::addColumn<QString>("fault");
    QTest::addColumn<int>("storeAnswer");
    QTest::addColumn<QByteArray>("recordData");   // empty: a valid 60 s record
    QTest::addColumn<int>("code");
    QTest::addColumn<int>("dbId");
    QTest::addColumn<int>("handedOver");
    QTest::addColumn<bool>("erased");
    QTest::addColumn<int>("failure");

    const QByteArray valid;
    QByteArray noLength = BrivaneTest::syntheticRecordData(60);
    noLength.replace(32, 7, "LENGTX ");
    const QByteArray shortened = BrivaneTest::syntheticRecordData(600).left(3000);
    // Announces four 1024-byte blocks fewer than it sends.
    QByteArray overlong = BrivaneTest::syntheticRecordData(600);
    const int understated = RecordDataFile(overlong).dataLength() - 4096;
    overlong[39] = char(understated & 0xFF);
    overlong[40] = char((understated >> 8) & 0xFF);
    overlong[41] = char((understated >> 16) & 0xFF);

    QTest::newRow("no record: NO to READYD") << "refuseReadyd" << 41 << valid << 1 << 0 << 0 << false << 0;
    QTest::newRow("store answers 0") << "" << 0 << valid << 2 << 0 << 1 << false << 0;
    QTest::newRow("store answers -1 (demonstration)") << "" << -1 << valid << 2 << -1 << 1 << false << 0;
    QTest::newRow("link drops mid-transfer") << "disconnectMidTransfer" << 41 << valid << 2 << 0 << 0 << false << 0;
    QTest::newRow("bad CRC block") << "badCrcBlock" << 41 << valid << 0 << 41 << 1 << true << 0;
    QTest::newRow("repeated block") << "lostAck" << 41 << valid << 0 << 41 << 1 << true << 0;
    QTest::newRow("first block without LENGTH") << "" << 41 << noLength << 2 << 0 << 0 << false << 0;
    QTest::newRow("transfer shorter than declared") << "" << 41 << shortened << 2 << 0 << 0 << false << 0;
    QTest::newRow("erase answered ERR") << "refuseErase" << 41 << valid << 2 << 41 << 1 << false << 0;
    QTest::newRow("transfer past its announced length")
        << "" << 41 << overlong << 2 << 0 << 0 << false << int(Ble::RecordTooLong);
    QTest::newRow("clock counters refused") << "refuseCounters" << 41 << valid << 0 << 41 << 1 << true << 0;
}

void TestDownload::faults()
{
    QFETCH(QString, fault);
    QFETCH(int, storeAnswer);
    QFETCH(QByteArray, recordData);
    QFETCH(int, code);
    QFETCH(int, dbId);
    QFETCH(int, handedOver);
    QFETCH(bool, erased);
    QFETCH(int, failure);

    const QString address = newAddress();
    const QByteArray held = recordData.isEmpty() ? BrivaneTest::syntheticRecordData(60, 1, devices) : recordData;
    const QByteArray hdr = BrivaneTest::downloadRecordHdr(devices);
    QVERIFY(simulator.addDevice(BrivaneTest::downloadMonitorProps(address, "", "Bed", held, hdr)));
    if (!fault.isEmpty())
        QVERIFY(simulator.setFault(address, fault, true));
    {
        std::lock_guard<std::mutex> lock(store.mutex);
        store.answer = storeAnswer;
    }

    const int refusalsLogged = BleLog::count("ran past its announced length");
    const Ble::DownloadResultParam result = download(address);
    QCOMPARE(int(result.code), code);
    QCOMPARE(result.dbId, dbId);
    QCOMPARE(int(result.failure), failure);
    QCOMPARE(BleLog::count("ran past its announced length"), refusalsLogged + (failure == Ble::RecordTooLong));
    const QList<Stored> stored = storedSoFar();
    QCOMPARE(stored.size(), handedOver);
    if (handedOver) {
        QVERIFY(stored.constFirst().monitorHeldRecord);
        QVERIFY(stored.constFirst().recordData == held);
        QVERIFY(stored.constFirst().recordHdr == hdr);
    }
    if (fault == "refuseCounters")
        QCOMPARE(stored.constFirst().recordStartTickMs, qint64(0));
    const QVariantMap state = simulator.deviceState(address);
    QCOMPARE(state.value("erased").toBool(), erased);
    QCOMPARE(state.value("hasRecord").toBool(), !erased);
    const QStringList commands = state.value("commands").toStringList();
    // Erase is asked only after a positive id came back.
    QCOMPARE(commands.contains("ERASED"), handedOver && storeAnswer > 0);
    if (!fault.isEmpty())
        QVERIFY(state.value("faultsTriggered").toStringList().contains(fault));
    if (fault == "refuseReadyd") {
        QVERIFY(!commands.contains("READD"));
        QTRY_VERIFY_WITH_TIMEOUT(listed(address).identityKnown, Deadline);
        QCOMPARE(ble->downloadOpName(), QString("downloadOpDisconnect"));
    }
    if (fault == "" && recordData.size() && recordData.mid(32, 7) != "LENGTH ") {
        // Without the length no figure can be given.
        QCOMPARE(ble->downloadProgress(), 0.0);
    }
    QTRY_VERIFY_WITH_TIMEOUT(!simulator.deviceState(address).value("connected").toBool(), Deadline);
}

void TestDownload::cancelDuringTransfer()
{
    const QString address = addMonitor(BrivaneTest::syntheticRecordData(1200));
    QVERIFY(!address.isEmpty());
    // Slow enough that the transfer is still running when the cancel comes.
    QVERIFY(simulator.setPacing(20, 1, 7.5));
    startDownload(address);
    QTRY_VERIFY_WITH_TIMEOUT(ble->downloadProgress() > 0, Deadline);
    QCOMPARE(ble->downloadOpName(), QString("downloadOpRecordRead"));
    ble->requestScan();
    QTRY_COMPARE_WITH_TIMEOUT(results.size(), 1, Deadline);
    QCOMPARE(results.constFirst().code, Ble::DownloadCancelled);
    QCOMPARE(results.constFirst().dbId, 0);
    QVERIFY(storedSoFar().isEmpty());
    const QVariantMap state = simulator.deviceState(address);
    QVERIFY(state.value("hasRecord").toBool());
    QVERIFY(!state.value("commands").toStringList().contains("ERASED"));
}

void TestDownload::cancelDuringStoredPause()
{
    const QString address = addMonitor(BrivaneTest::syntheticRecordData(60));
    QVERIFY(!address.isEmpty());
    startDownload(address);
    QTRY_COMPARE_WITH_TIMEOUT(storedSoFar().size(), 1, Deadline);
    QCOMPARE(ble->downloadOpName(), QString("downloadOpDbSave"));
    ble->requestScan();
    QTRY_COMPARE_WITH_TIMEOUT(results.size(), 1, Deadline);
    QCOMPARE(results.constFirst().code, Ble::DownloadCancelled);
    QCOMPARE(results.constFirst().dbId, 41);
    const QVariantMap state = simulator.deviceState(address);
    QVERIFY(state.value("hasRecord").toBool());
    QVERIFY(!state.value("commands").toStringList().contains("ERASED"));
}

// A request replaced before the worker has taken it still gets its one
// answer, a cancel, and the monitor is never asked for anything; the manager
// then downloads as usual.
void TestDownload::cancelBeforeTheRunBegins()
{
    const QString address = addMonitor(BrivaneTest::syntheticRecordData(60));
    QVERIFY(!address.isEmpty());
    startDownload(address);
    ble->requestScan();
    QTRY_COMPARE_WITH_TIMEOUT(results.size(), 1, Deadline);
    QCOMPARE(results.constFirst().code, Ble::DownloadCancelled);
    QCOMPARE(results.constFirst().dbId, 0);
    // Had the worker taken the request after all, its own answer would be
    // queued by the time it is back in Scan.
    QTRY_COMPARE_WITH_TIMEOUT(ble->currentMode(), Ble::Scan, Deadline);
    QCoreApplication::processEvents();
    QCOMPARE(results.size(), 1);
    QVERIFY(storedSoFar().isEmpty());
    const QVariantMap state = simulator.deviceState(address);
    QVERIFY(state.value("hasRecord").toBool());
    QVERIFY(!state.value("commands").toStringList().contains("ERASED"));

    results.clear();
    QCOMPARE(download(address).code, Ble::DownloadSucceeded);
    QVERIFY(!simulator.deviceState(address).value("hasRecord").toBool());
}

// A second download asked for while the manager still holds Download after
// the first one runs too, and each request gets its own answer.
void TestDownload::downloadsBackToBack()
{
    const QString first = addMonitor(BrivaneTest::syntheticRecordData(60));
    const QString second = addMonitor(BrivaneTest::syntheticRecordData(60));
    QVERIFY(!first.isEmpty() && !second.isEmpty());
    for (const QString &address : {first, second}) {
        const int before = results.size();
        startDownload(address);
        QTRY_COMPARE_WITH_TIMEOUT(results.size(), before + 1, Deadline);
        QCOMPARE(results.constLast().code, Ble::DownloadSucceeded);
        QCOMPARE(ble->currentMode(), Ble::Download);
        QVERIFY(!simulator.deviceState(address).value("hasRecord").toBool());
    }
    QCOMPARE(storedSoFar().size(), 2);
}

// Sampled while both transfers run: the figure appears with the first block,
// only grows, passes through the header transfer and never goes past 100 for
// a record whose header is the usual five blocks.
void TestDownload::progressMovesThroughBothTransfers()
{
    const QString address = newAddress();
    const QByteArray recordData = BrivaneTest::syntheticRecordData(300);
    QVERIFY(simulator.addDevice(
        BrivaneTest::downloadMonitorProps(address, "", "Bed", recordData, BrivaneTest::downloadRecordHdr())));
    QVERIFY(simulator.setPacing(20, 2, 7.5));
    current = address;
    Ble::ScanListItem item;
    item.address = BrivaneBleTio::addressFromText(address);
    ble->requestDownload(item);
    QCOMPARE(ble->downloadOpName(), QString("downloadOpModeInit"));
    QVERIFY(ble->isDownloadProgressIndeterminate());

    double last = 0;
    int rises = 0;
    bool sawHeader = false;
    QSet<QString> ops;
    QElapsedTimer elapsed;
    elapsed.start();
    while (results.isEmpty() && elapsed.elapsed() < Deadline) {
        const QString op = ble->downloadOpName();
        const double progress = ble->downloadProgress();
        ops.insert(op);
        QVERIFY(progress >= last);
        QVERIFY(progress <= 100.0);
        if (progress > last)
            ++rises;
        if (op == "downloadOpRecordHdrRead" && progress > last)
            sawHeader = true;
        // The bar shows a figure only once the record has named its length.
        if (!ble->isDownloadProgressIndeterminate())
            QVERIFY(ble->downloadProgress() > 0);
        last = progress;
        QTest::qWait(20);
    }
    QCOMPARE(results.size(), 1);
    QCOMPARE(results.constFirst().code, Ble::DownloadSucceeded);
    QVERIFY2(rises >= 5, qPrintable(QString::number(rises)));
    QVERIFY(sawHeader);
    // Both files in: the bar is full, however the header's size was guessed.
    QCOMPARE(ble->downloadProgress(), 100.0);
    // Only the steps that last long enough to be seen by polling on a loaded
    // machine (connecting, erasing and disconnecting take tens of ms).
    for (const char *op : {"downloadOpRecordRead", "downloadOpRecordHdrRead", "downloadOpDbSave"})
        QVERIFY2(ops.contains(op), op);
}

BRIVANE_TEST_MAIN(TestDownload)
#include "tst_download.moc"
