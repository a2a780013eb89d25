// Downloading through the real widgets against the simulated monitor: the
// download window, the main window's boxes, and what reaches the record store
// (read back before the monitor is erased, never stored twice).
#include "downloaddialog.h"
#include "downloadresultbox.h"
#include "downloadfixtures.h"
#include "mainwindow.h"
#include "managerfixture.h"
#include "marqueeprogressbar.h"
#include "recorddatafile.h"
#include "recorddb.h"
#include "sqlite3cli.h"
#include "testenv.h"
#include "uifixtures.h"
#include "windowfixture.h"

#include <QElapsedTimer>
#include <QLabel>
#include <QListWidget>
#include <QProcess>
#include <QProgressBar>
#include <QRegularExpression>
#include <QPushButton>
#include <QTreeWidget>
#include <QtTest>

#include <memory>

namespace {
constexpr int Deadline = 60000;
// A cancelled download has stopped by then, even on a loaded machine.
constexpr int CancelDeadline = 15000;
const QString Serial = QStringLiteral("QVX75102E4A100440917");
const QString SerialId = QStringLiteral("QVX7-5102-E4A1-0044-0917");

template <typename T>
T *child(const QWidget *parent, const char *name)
{
    return parent->findChild<T *>(QLatin1String(name));
}

QTreeWidgetItem *currentRecord(QTreeWidget *tree)
{
    QTreeWidgetItem *item = tree->currentItem();
    return item && item->data(0, Qt::UserRole).isValid() ? item : nullptr;
}

// The download window while it is open: the step captions it showed and the
// largest figure its bar showed.
struct DialogWatch
{
    QStringList captions;
    int maxBar = 0;
    int barValues = 0;
};
} // namespace

class TestDownloadDialog : public QObject, private BrivaneTest::ManagerFixture
{
    Q_OBJECT
private slots:
    void initTestCase();
    void cleanup();

    void captions_data();
    void captions();
    void withoutManagerShowsTheTarget();
    void marqueeWraps();
    void resultBoxes_data();
    void resultBoxes();

    void downloadStoresVerifiedRecordAndShowsIt();
    void recordStartedLongAgoIsDatedRight();
    void outcomesReportedByTheWindow_data();
    void outcomesReportedByTheWindow();
    void recordAlreadyStoredIsNotStoredTwice_data();
    void recordAlreadyStoredIsNotStoredTwice();
    void duplicateGuardMatchesRecordAndMonitor();
    void cancelInThePauseAfterStoring();
    void keysOtherThanEscapeNeverCancel();
    void monitorStaysListedAndSelected();
    void escapeAndCloseActAsCancel_data();
    void escapeAndCloseActAsCancel();

private:
    // A monitor of serial Serial whose clock says the record began 600 s
    // before the download; other gives other properties (clock counters, serial).
    QString addMonitor(const QByteArray &recordData, const QString &label = QStringLiteral("Bed 7"),
                       const QVariantMap &other = {});
    void selectOnly(const QString &address);
    QList<int> ids()
    {
        QList<int> all;
        for (const qint64 id : db->getRecordIds(2147483647, 100000))
            all << int(id);
        return all;
    }
    QString dbFile() const { return db->databasePath(); }
    // Clicks the download button and, while the window is open, watches it
    // and calls during() once with it. Returns when the window has closed and
    // the box titled box (none when empty) has been answered with OK; any
    // other box fails the test at once.
    void runDownload(DialogWatch &watch, const std::function<void(DownloadDialog *)> &during = {},
                     const QString &box = {});

    std::unique_ptr<RecordDb> db;
    std::unique_ptr<MainWindow> window;
    QList<SeenModal> seenBoxes;
    int devices = 0;
};

void TestDownloadDialog::initTestCase()
{
    QVERIFY2(startSimulator(), qPrintable(errorString()));
    db.reset(new RecordDb);
    QVERIFY(db->open(false));
    ble.reset(new Ble);
    QCOMPARE(ble->init(QString()), 0);
    ble->startWorker();
    ble->requestScan();
    window.reset(new MainWindow(ble.get(), db.get()));
    window->show();
}

void TestDownloadDialog::cleanup()
{
    simulator.setPacing(20, 0, 0);
    removeAddedDevices();
    BrivaneTest::sqlite3(dbFile(), "DROP TRIGGER IF EXISTS refuse; DROP TRIGGER IF EXISTS garble;");
    QTRY_COMPARE_WITH_TIMEOUT(ble->currentMode(), Ble::Scan, Deadline);
}

QString TestDownloadDialog::addMonitor(const QByteArray &recordData, const QString &label,
                                       const QVariantMap &other)
{
    const QString address = QString("00:1A:2B:3C:7F:%1").arg(++devices, 2, 16, QLatin1Char('0')).toUpper();
    added << address;
    QVariantMap props = BrivaneTest::downloadMonitorProps(address, Serial, label, recordData,
                                                          BrivaneTest::downloadRecordHdr(devices));
    props.insert("name", QString("QVX-740 #%1").arg(devices));
    props.insert("curSecond", 1000u);
    props.insert("recordStartSecond", 400u);
    for (auto it = other.cbegin(); it != other.cend(); ++it)
        props.insert(it.key(), it.value());
    simulator.addDevice(props);
    return address;
}

// The monitor, identified, selected in the list as the download's target.
void TestDownloadDialog::selectOnly(const QString &address)
{
    auto *list = child<QListWidget>(window.get(), "scanListWidget");
    auto *button = child<QPushButton>(window.get(), "btnDownload");
    const QString name = QString("QVX-740 #%1 ").arg(added.indexOf(address) + 1 + devices - added.size());
    const auto row = [&] {
        for (int i = 0; i < list->count(); ++i) {
            if (list->item(i)->text().startsWith(name) && list->item(i)->text().endsWith("Bed 7"))
                return i;
        }
        return -1;
    };
    QTRY_VERIFY_WITH_TIMEOUT(row() >= 0, Deadline);
    list->setCurrentRow(row());
    QTRY_VERIFY_WITH_TIMEOUT(list->currentItem() && list->currentItem()->text().startsWith(name)
                                 && button->isEnabled(),
                             Deadline);
}

void TestDownloadDialog::runDownload(DialogWatch &watch, const std::function<void(DownloadDialog *)> &during,
                                     const QString &box)
{
    ModalAnswerer answerer;
    QTimer watcher;
    bool called = false;
    QElapsedTimer sinceTick;
    qint64 longestGap = 0;
    sinceTick.start();
    answerer.expect(QStringLiteral("Загрузка"), [&](QWidget *modal) {
        auto *dialog = qobject_cast<DownloadDialog *>(modal);
        QVERIFY(dialog);
        // Runs on the UI thread inside the window's event loop: a long gap
        // between ticks would mean the UI thread was blocked.
        connect(&watcher, &QTimer::timeout, dialog, [&, dialog] {
            longestGap = qMax(longestGap, sinceTick.restart());
            const QString caption = child<QLabel>(dialog, "statusLabel")->text();
            if (watch.captions.isEmpty() || watch.captions.constLast() != caption)
                watch.captions << caption;
            for (QProgressBar *b : dialog->findChildren<QProgressBar *>()) {
                if (b->isVisible()) {
                    watch.maxBar = qMax(watch.maxBar, b->value());
                    ++watch.barValues;
                }
            }
            if (!called && during) {
                called = true;
                during(dialog);
                // The test's own waits inside during() are not the window's.
                sinceTick.restart();
            }
        });
        watcher.start(20);
    });
    if (!box.isEmpty())
        answerer.expect(box, ModalAnswerer::pressBoxButton(QMessageBox::Ok));
    // Returns once the window and the box after it have closed: whatever was
    // expected and not shown is known now.
    child<QPushButton>(window.get(), "btnDownload")->click();
    QVERIFY2(answerer.pending() == 0, qPrintable(answerer.pendingDescription()));
    QTRY_VERIFY_WITH_TIMEOUT(!QApplication::activeModalWidget(), Deadline);
    watcher.stop();
    seenBoxes = answerer.seen;
    QVERIFY2(longestGap < 2000, qPrintable(QString::number(longestGap)));
}

void TestDownloadDialog::captions_data()
{
    QTest::addColumn<QString>("op");
    QTest::addColumn<QString>("caption");
    QTest::newRow("mode init") << "downloadOpModeInit" << "Подключение";
    QTest::newRow("connect") << "downloadOpConnect" << "Подключение";
    QTest::newRow("protocol") << "downloadOpProtocolInit" << "Инициализация протокола";
    QTest::newRow("identity") << "downloadOpIdRead" << "Чтение информации об устройстве";
    QTest::newRow("data request") << "downloadOpDataRequest" << "Проверка наличия записи";
    QTest::newRow("time") << "downloadOpTimeRead" << "Синхронизация времени";
    QTest::newRow("record") << "downloadOpRecordRead" << "Чтение данных записи";
    QTest::newRow("header") << "downloadOpRecordHdrRead" << "Чтение заголовка записи";
    QTest::newRow("store") << "downloadOpDbSave" << "Сохранение в базу данных";
    QTest::newRow("erase") << "downloadOpDataErase" << "Очистка памяти устройства";
    QTest::newRow("disconnect") << "downloadOpDisconnect" << "Завершение";
    QTest::newRow("unknown") << "downloadOpSomethingElse" << "Чтение данных записи";
    QTest::newRow("case differs") << "downloadopconnect" << "Чтение данных записи";
}

void TestDownloadDialog::captions()
{
    QFETCH(QString, op);
    QFETCH(QString, caption);
    QCOMPARE(DownloadDialog::downloadOpCaption(op), caption);
}

void TestDownloadDialog::withoutManagerShowsTheTarget()
{
    Ble::ScanListItem known;
    known.deviceSerialId = "AB12-CD34-EF56-7890-ABCD";
    known.deviceLabel = "<b>Bed</b>";
    known.identityKnown = true;
    DownloadDialog dialog(nullptr, known, window.get());
    QCOMPARE(dialog.windowTitle(), QString("Загрузка"));
    QCOMPARE(child<QLabel>(&dialog, "idValueLabel")->text(), QString("ab12-cd34-ef56-7890-abcd"));
    QCOMPARE(child<QLabel>(&dialog, "labelValueLabel")->text(), QString("<b>Bed</b>"));
    QCOMPARE(child<QLabel>(&dialog, "labelValueLabel")->textFormat(), Qt::PlainText);
    QCOMPARE(child<QLabel>(&dialog, "statusLabel")->text(), QString("Подключение"));
    QCOMPARE(dialog.result().code, Ble::DownloadFailed);
    QCOMPARE(dialog.result().dbId, 0);
    auto *cancel = child<QPushButton>(&dialog, "cancelBtn");
    QCOMPARE(cancel->text(), QString("Отмена"));
    QVERIFY(!cancel->autoDefault() && !cancel->isDefault());
    QVERIFY(dialog.styleSheet().startsWith("QDialog {  background-color: #F7F7F7;}"));

    DownloadDialog unknown(nullptr, Ble::ScanListItem(), window.get());
    QCOMPARE(child<QLabel>(&unknown, "idValueLabel")->text(), QString("---"));
    QCOMPARE(child<QLabel>(&unknown, "labelValueLabel")->text(), QString());
    // Without a manager the window simply closes.
    unknown.open();
    QTest::keyClick(&unknown, Qt::Key_Escape);
    QVERIFY(!unknown.isVisible());
}

void TestDownloadDialog::marqueeWraps()
{
    MarqueeProgressBar bar;
    bar.resize(300, 8);
    QCOMPARE(bar.height(), 8);
    QList<int> offsets;
    for (int i = 0; i < 79; ++i) {
        bar.onAnimTick();
        offsets << bar.chunkOffset();
    }
    QCOMPARE(offsets.at(76), 385);
    QCOMPARE(offsets.at(77), 0);
    QCOMPARE(offsets.at(78), 5);
}

void TestDownloadDialog::resultBoxes_data()
{
    QTest::addColumn<int>("code");
    QTest::addColumn<int>("dbId");
    QTest::addColumn<int>("failure");
    QTest::addColumn<QString>("title");
    QTest::addColumn<QString>("where");   // a phrase of the text: where the record is

    QTest::newRow("stored and erased") << 0 << 7 << 0 << "" << "";
    QTest::newRow("no record") << 1 << 0 << 0 << "Загрузка завершена" << "нет сохранённых записей";
    QTest::newRow("failed, nothing stored")
        << 2 << 0 << 0 << "Ошибка загрузки" << "Запись не сохранена и осталась в памяти устройства";
    QTest::newRow("failed in a demonstration run")
        << 2 << -1 << 0 << "Ошибка загрузки" << "Запись не сохранена и осталась в памяти устройства";
    QTest::newRow("stored, erase not confirmed")
        << 2 << 7 << 0 << "Память устройства не очищена" << "Запись сохранена в базе";
    QTest::newRow("past its announced length")
        << 2 << 0 << int(Ble::RecordTooLong) << "Ошибка загрузки" << "больше данных, чем указано в заголовке";
    QTest::newRow("memory refused")
        << 2 << 0 << int(Ble::NoMemoryForRecord) << "Ошибка загрузки" << "Недостаточно памяти";
    QTest::newRow("cancelled before storing") << 3 << 0 << 0 << "" << "";
    QTest::newRow("cancelled in the pause after storing")
        << 3 << 7 << 0 << "Загрузка прервана" << "сохранена в базе, но память устройства не очищена";
}

// Every ending a box reports says where the record is.
void TestDownloadDialog::resultBoxes()
{
    QFETCH(int, code);
    QFETCH(int, dbId);
    QFETCH(int, failure);
    QFETCH(QString, title);
    QFETCH(QString, where);
    Ble::DownloadResultParam result;
    result.code = Ble::DownloadResult(code);
    result.dbId = dbId;
    result.failure = Ble::DownloadFailure(failure);
    const DownloadResultBox box = downloadResultBox(result);
    QCOMPARE(box.title, title);
    QVERIFY2(box.text.contains(where), qPrintable(box.text));
    QCOMPARE(box.text.isEmpty(), title.isEmpty());
}

void TestDownloadDialog::downloadStoresVerifiedRecordAndShowsIt()
{
    const QByteArray recordData = BrivaneTest::syntheticRecordData(900, 2, 1, Serial.toLatin1());
    const QString address = addMonitor(recordData);
    selectOnly(address);
    QVERIFY(simulator.setPacing(20, 6, 7.5));
    const QList<int> before = ids();

    DialogWatch watch;
    const qint64 started = QDateTime::currentMSecsSinceEpoch();
    runDownload(watch);
    const qint64 ended = QDateTime::currentMSecsSinceEpoch();
    QVERIFY2(seenBoxes.size() == 1, "no box after a good download");

    const QList<int> after = ids();
    QCOMPARE(after.size(), before.size() + 1);
    const int id = after.constFirst();
    const RecordBlobs blobs = db->getRecordData(id);
    QVERIFY(blobs.recordData == recordData);
    QVERIFY(blobs.recordHdr == BrivaneTest::downloadRecordHdr(devices));
    const RecordInfo info = db->getRecordInfo(id);
    QCOMPARE(info.deviceId, SerialId);
    QCOMPARE(info.label, QString("Bed 7"));
    QCOMPARE(info.duration, 900);
    QVERIFY(info.recordStartTick >= started - 600000 && info.recordStartTick <= ended - 600000);
    QVERIFY(!simulator.deviceState(address).value("hasRecord").toBool());
    auto *tree = child<QTreeWidget>(window.get(), "dbTree");
    QTRY_VERIFY_WITH_TIMEOUT(currentRecord(tree) && currentRecord(tree)->data(0, Qt::UserRole).toInt() == id,
                             Deadline);

    // The steps in order, the bar moved and was full once both files were in.
    QVERIFY2(watch.captions.contains("Чтение данных записи"), qPrintable(watch.captions.join(',')));
    QVERIFY(watch.captions.indexOf("Чтение данных записи") < watch.captions.indexOf("Чтение заголовка записи"));
    QVERIFY(watch.captions.indexOf("Чтение заголовка записи") < watch.captions.indexOf("Сохранение в базу данных"));
    // The erase takes a few tens of milliseconds; when a sample caught it, it came after storing.
    if (watch.captions.contains("Очистка памяти устройства"))
        QVERIFY(watch.captions.indexOf("Сохранение в базу данных")
                < watch.captions.indexOf("Очистка памяти устройства"));
    QVERIFY(watch.barValues > 10);
    QCOMPARE(watch.maxBar, 100);
}

// A record begun 60 days before the download: more milliseconds than 32 bits
// hold. Its start is right in the store, in the list (the day and the time of
// its row) and in what the export tool lists.
void TestDownloadDialog::recordStartedLongAgoIsDatedRight()
{
    const qint64 agoMs = Q_INT64_C(60) * 24 * 3600 * 1000;
    const QString address = addMonitor(BrivaneTest::syntheticRecordData(60, 1, devices + 600, Serial.toLatin1()),
                                       QStringLiteral("Bed 7"),
                                       {{"curSecond", 5185000u}, {"recordStartSecond", 1000u}});
    selectOnly(address);
    const QList<int> before = ids();
    DialogWatch watch;
    const qint64 earliest = QDateTime::currentMSecsSinceEpoch() - agoMs;
    runDownload(watch);
    const qint64 latest = QDateTime::currentMSecsSinceEpoch() - agoMs;
    QCOMPARE(seenBoxes.size(), 1);
    QCOMPARE(ids().size(), before.size() + 1);
    const int id = ids().constFirst();

    const qint64 start = db->getRecordInfo(id).recordStartTick;
    QVERIFY2(start >= earliest && start <= latest, qPrintable(QDateTime::fromMSecsSinceEpoch(start).toString()));

    const auto shownAs = [&](const QString &format) {
        const QString first = QDateTime::fromMSecsSinceEpoch(earliest).toString(format);
        const QString last = QDateTime::fromMSecsSinceEpoch(latest).toString(format);
        return first == last ? QStringList{first} : QStringList{first, last};
    };
    auto *tree = child<QTreeWidget>(window.get(), "dbTree");
    QTRY_VERIFY_WITH_TIMEOUT(currentRecord(tree) && currentRecord(tree)->data(0, Qt::UserRole).toInt() == id,
                             Deadline);
    QTreeWidgetItem *row = currentRecord(tree);
    QVERIFY(row->parent());
    QVERIFY2(shownAs("dd.MM.yyyy").contains(row->parent()->text(0)), qPrintable(row->parent()->text(0)));
    QVERIFY2(shownAs("HH:mm").contains(row->text(0).left(5)), qPrintable(row->text(0)));

    QProcess exporter;
    exporter.start(QCoreApplication::applicationDirPath() + "/brivane-export", {"--db", dbFile(), "list"});
    QVERIFY(exporter.waitForFinished(Deadline));
    const QStringList lines = QString::fromUtf8(exporter.readAllStandardOutput()).split('\n');
    const QStringList listed = lines.filter(QRegularExpression(QString("^%1\t").arg(id)));
    QCOMPARE(listed.size(), 1);
    // The listed form sorts as the time it names.
    const QString listedStart = listed.constFirst().section('\t', 1, 1);
    const QStringList range = shownAs("yyyy-MM-dd HH:mm:ss");
    QVERIFY2(listedStart >= range.constFirst() && listedStart <= range.constLast(), qPrintable(listedStart));
}

void TestDownloadDialog::outcomesReportedByTheWindow_data()
{
    QTest::addColumn<QString>("fault");
    QTest::addColumn<QString>("sql");   // run on the store before the download
    QTest::addColumn<QString>("boxTitle");
    QTest::addColumn<QString>("boxText");
    QTest::addColumn<int>("newRows");
    QTest::addColumn<bool>("erased");

    const QString failed = "Не удалось загрузить запись с устройства. Запись не сохранена и осталась в памяти "
                           "устройства. Проверьте, что устройство включено и находится рядом, и повторите "
                           "загрузку.";
    QTest::newRow("no record") << "refuseReadyd" << "" << "Загрузка завершена"
                               << "В памяти устройства нет сохранённых записей." << 0 << false;
    QTest::newRow("link drops mid-transfer") << "disconnectMidTransfer" << "" << "Ошибка загрузки" << failed << 0
                                             << false;
    QTest::newRow("erase refused: stored, kept on the monitor")
        << "refuseErase" << "" << "Память устройства не очищена"
        << "Запись сохранена в базе, но устройство не подтвердило очистку памяти. Если запись осталась в "
           "устройстве, при следующей загрузке она не будет сохранена повторно."
        << 1 << false;
    QTest::newRow("store refuses the row")
        << "" << "CREATE TRIGGER refuse BEFORE INSERT ON records BEGIN SELECT RAISE(ABORT, 'disk full'); END;"
        << "Ошибка загрузки" << failed << 0 << false;
    QTest::newRow("row read back differs")
        << ""
        << "CREATE TRIGGER garble AFTER INSERT ON records BEGIN "
           "UPDATE records SET recordHdr = X'00' WHERE id = NEW.id; END;"
        << "Ошибка загрузки" << failed << 0 << false;
}

void TestDownloadDialog::outcomesReportedByTheWindow()
{
    QFETCH(QString, fault);
    QFETCH(QString, sql);
    QFETCH(QString, boxTitle);
    QFETCH(QString, boxText);
    QFETCH(int, newRows);
    QFETCH(bool, erased);

    const QByteArray recordData = BrivaneTest::syntheticRecordData(120, 1, devices + 100, Serial.toLatin1());
    const QString address = addMonitor(recordData);
    if (!fault.isEmpty())
        QVERIFY(simulator.setFault(address, fault, true));
    if (!sql.isEmpty()) {
        bool ok = false;
        BrivaneTest::sqlite3(dbFile(), sql, &ok);
        QVERIFY(ok);
    }
    selectOnly(address);
    const QList<int> before = ids();

    DialogWatch watch;
    runDownload(watch, {}, boxTitle);
    QCOMPARE(seenBoxes.size(), 2);
    QCOMPARE(seenBoxes.at(1).title, boxTitle);
    QCOMPARE(seenBoxes.at(1).text, boxText);
    QCOMPARE(ids().size(), before.size() + newRows);
    if (newRows)
        QVERIFY(db->getRecordData(ids().constFirst()).recordData == recordData);
    const QVariantMap state = simulator.deviceState(address);
    QCOMPARE(state.value("erased").toBool(), erased);
    QCOMPARE(state.value("hasRecord").toBool(), !erased);
}

void TestDownloadDialog::recordAlreadyStoredIsNotStoredTwice_data()
{
    QTest::addColumn<bool>("storedBeforeDigests");
    QTest::addColumn<bool>("otherAnalysis");
    QTest::newRow("stored with its digest") << false << false;
    QTest::newRow("stored before digests were kept") << true << false;
    QTest::newRow("stored with another analysis") << false << true;
}

// A record stored whose erase never came (failed, cut off by a cancel, or the
// program ended): downloading it again gives no second row, and the monitor
// is erased now. Stored with an analysis other than the monitor's, it is not
// that record: the monitor's is stored beside it before the erase.
void TestDownloadDialog::recordAlreadyStoredIsNotStoredTwice()
{
    QFETCH(bool, storedBeforeDigests);
    QFETCH(bool, otherAnalysis);
    const QByteArray recordData = BrivaneTest::syntheticRecordData(180, 1, devices + 200, Serial.toLatin1());
    const QByteArray monitorHdr = BrivaneTest::downloadRecordHdr(devices + 1);
    QByteArray storedHdr = monitorHdr;
    if (otherAnalysis)
        storedHdr[100] = char(storedHdr.at(100) ^ 1);
    const int existing = db->saveRecord(recordData, storedHdr, 180, 0, "Bed 7", SerialId);
    QVERIFY(existing > 0);
    // The same bytes from another monitor are a record of their own.
    QVERIFY(db->saveRecord(recordData, QByteArray("x"), 180, 0, "Other", "QVX7-0000-0000-0000-0001") > 0);
    if (storedBeforeDigests) {
        bool ok = false;
        BrivaneTest::sqlite3(dbFile(), "DELETE FROM record_digests;", &ok);
        QVERIFY(ok);
    }
    const QString address = addMonitor(recordData);
    selectOnly(address);
    const QList<int> before = ids();

    DialogWatch watch;
    runDownload(watch);
    QCOMPARE(seenBoxes.size(), 1);
    QVERIFY(simulator.deviceState(address).value("erased").toBool());
    auto *tree = child<QTreeWidget>(window.get(), "dbTree");
    QVERIFY(currentRecord(tree));
    if (!otherAnalysis) {
        QCOMPARE(ids(), before);
        return;
    }
    const QList<int> after = ids();
    QCOMPARE(after.size(), before.size() + 1);
    const RecordBlobs added = db->getRecordData(after.constFirst());
    QCOMPARE(added.recordData, recordData);
    QCOMPARE(added.recordHdr, monitorHdr);
    QCOMPARE(db->getRecordData(existing).recordHdr, storedHdr);
}

// The store holds a record of one monitor. Downloaded through the window, a
// new record of that monitor is stored, and so are the same bytes from a
// monitor of another serial: a record is the one stored only when both its
// bytes and its monitor's serial match.
void TestDownloadDialog::duplicateGuardMatchesRecordAndMonitor()
{
    const QByteArray storedData = BrivaneTest::syntheticRecordData(60, 1, devices + 700, Serial.toLatin1());
    const QByteArray newData = BrivaneTest::syntheticRecordData(60, 1, devices + 701, Serial.toLatin1());
    const QString sameMonitor = addMonitor(newData);
    const QString otherMonitor = addMonitor(storedData, QStringLiteral("Bed 7"), {{"serial", "QVX70000000000000002"}});
    QVERIFY(db->saveRecord(storedData, BrivaneTest::downloadRecordHdr(devices), 60, 0, "Bed 7", SerialId) > 0);
    // Both identified before the first download: the second then does not
    // wait out the link's pause after its identity read.
    selectOnly(otherMonitor);

    for (const QString &address : {sameMonitor, otherMonitor}) {
        selectOnly(address);
        const QList<int> before = ids();
        DialogWatch watch;
        runDownload(watch);
        QCOMPARE(seenBoxes.size(), 1);
        const QList<int> after = ids();
        QCOMPARE(after.size(), before.size() + 1);
        QVERIFY(db->getRecordData(after.constFirst()).recordData
                == (address == sameMonitor ? newData : storedData));
        QVERIFY(simulator.deviceState(address).value("erased").toBool());
    }
}

// Escape in the pause between storing and erasing: the record is stored,
// the monitor keeps it and the box says so; the next download stores no
// second row and erases the monitor.
void TestDownloadDialog::cancelInThePauseAfterStoring()
{
    const QByteArray recordData = BrivaneTest::syntheticRecordData(60, 1, devices + 800, Serial.toLatin1());
    const QString address = addMonitor(recordData);
    selectOnly(address);
    const QList<int> before = ids();
    auto *tree = child<QTreeWidget>(window.get(), "dbTree");
    const int shownBefore = itemId(currentRecord(tree));
    DialogWatch watch;
    bool inPause = false;
    runDownload(
        watch,
        [&](DownloadDialog *dialog) {
            // Stored once the window shows the new record; the erase comes 3 s later.
            QTRY_VERIFY_WITH_TIMEOUT(itemId(currentRecord(tree)) != shownBefore, Deadline);
            inPause = ble->downloadOpName() == QLatin1String("downloadOpDbSave");
            QTest::keyClick(dialog, Qt::Key_Escape);
        },
        QStringLiteral("Загрузка прервана"));
    QVERIFY(inPause);
    QCOMPARE(seenBoxes.size(), 2);
    QCOMPARE(seenBoxes.at(1).text,
             QString("Запись сохранена в базе, но память устройства не очищена: запись осталась в устройстве. "
                     "При следующей загрузке она не будет сохранена повторно."));
    QCOMPARE(ids().size(), before.size() + 1);
    QVERIFY(db->getRecordData(ids().constFirst()).recordData == recordData);
    QVariantMap state = simulator.deviceState(address);
    QVERIFY(state.value("hasRecord").toBool());
    QVERIFY(!state.value("commands").toStringList().contains("ERASED"));

    selectOnly(address);
    runDownload(watch);
    QCOMPARE(seenBoxes.size(), 1);
    QCOMPARE(ids().size(), before.size() + 1);
    state = simulator.deviceState(address);
    QVERIFY(state.value("erased").toBool());
    QVERIFY(!state.value("hasRecord").toBool());
}

void TestDownloadDialog::keysOtherThanEscapeNeverCancel()
{
    const QString address = addMonitor(BrivaneTest::syntheticRecordData(300, 1, devices + 300, Serial.toLatin1()));
    selectOnly(address);
    QVERIFY(simulator.setPacing(20, 2, 7.5));
    const QList<int> before = ids();
    DialogWatch watch;
    bool cancelStillEnabled = false;
    runDownload(watch, [&](DownloadDialog *dialog) {
        QTest::keyClick(dialog, Qt::Key_Return);
        QTest::keyClick(dialog, Qt::Key_Enter);
        QTest::keyClick(child<QPushButton>(dialog, "cancelBtn"), Qt::Key_Return);
        // Keys go where the focus is, as a nurse's space bar would.
        QWidget *focused = dialog->focusWidget() ? dialog->focusWidget() : dialog;
        QTest::keyClick(focused, Qt::Key_Space);
        QTest::keyClick(focused, Qt::Key_Tab);
        QTest::keyClick(dialog->focusWidget() ? dialog->focusWidget() : dialog, Qt::Key_Space);
        cancelStillEnabled = child<QPushButton>(dialog, "cancelBtn")->isEnabled() && dialog->isVisible();
    });
    QVERIFY(cancelStillEnabled);
    QVERIFY(!watch.captions.contains("Прерывание..."));
    QCOMPARE(ids().size(), before.size() + 1);
    QVERIFY(simulator.deviceState(address).value("erased").toBool());
}

// Discovery stops while the download runs: the monitor stays listed, greyed
// and saying what is done with it, and is still the selected target after.
void TestDownloadDialog::monitorStaysListedAndSelected()
{
    // Two monitors: with one alone no selection would be needed.
    addMonitor(BrivaneTest::syntheticRecordData(60, 1, devices + 500, Serial.toLatin1()), "Bed 9");
    const QString address = addMonitor(BrivaneTest::syntheticRecordData(60, 1, devices + 501, Serial.toLatin1()));
    selectOnly(address);
    auto *list = child<QListWidget>(window.get(), "scanListWidget");
    auto *button = child<QPushButton>(window.get(), "btnDownload");
    const QString name = list->currentItem()->text().section(' ', 0, 1) + ' ';
    DialogWatch watch;
    QStringList rowsDuring;
    bool greyed = false;
    runDownload(watch, [&](DownloadDialog *) {
        QTRY_COMPARE_WITH_TIMEOUT(ble->currentMode(), Ble::Download, Deadline);
        // The window's next tick, with discovery stopped, empties the dots.
        QTRY_VERIFY_WITH_TIMEOUT(child<QLabel>(window.get(), "scanDotsLabel")->text().isEmpty(), Deadline);
        for (int i = 0; i < list->count(); ++i)
            rowsDuring << list->item(i)->text();
        greyed = list->currentItem() && list->currentItem()->data(Qt::ForegroundRole).isValid();
    });
    QCOMPARE(rowsDuring.size(), 1);
    QVERIFY2(rowsDuring.constFirst().startsWith(name) && rowsDuring.constFirst().endsWith("— загрузка записи"),
             qPrintable(rowsDuring.join('|')));
    QVERIFY(greyed);
    // Closed: still the selected target, the download button live again.
    QTRY_VERIFY_WITH_TIMEOUT(button->isEnabled(), Deadline);
    QVERIFY(list->currentItem());
    QVERIFY2(list->currentItem()->text().startsWith(name), qPrintable(list->currentItem()->text()));
    QVERIFY(!list->currentItem()->text().contains("загрузка"));
}

void TestDownloadDialog::escapeAndCloseActAsCancel_data()
{
    QTest::addColumn<bool>("escape");
    QTest::addColumn<bool>("atOnce");
    QTest::newRow("Escape during the transfer") << true << false;
    QTest::newRow("close button during the transfer") << false << false;
    // Most likely before the manager has even taken the request: the window
    // must still get its answer and close.
    QTest::newRow("Escape at once") << true << true;
    QTest::newRow("close button at once") << false << true;
}

// The window stays until the manager has answered, so the main window reports
// what really happened: a cancel, no box, the monitor keeps its record.
void TestDownloadDialog::escapeAndCloseActAsCancel()
{
    QFETCH(bool, escape);
    QFETCH(bool, atOnce);
    const QString address = addMonitor(BrivaneTest::syntheticRecordData(1200, 1, devices + 400, Serial.toLatin1()));
    selectOnly(address);
    QVERIFY(simulator.setPacing(20, 1, 7.5));
    const QList<int> before = ids();
    DialogWatch watch;
    bool stayedOpen = false;
    QString status;
    runDownload(watch, [&](DownloadDialog *dialog) {
        if (!atOnce)
            QTRY_VERIFY_WITH_TIMEOUT(ble->downloadProgress() > 0, Deadline);
        if (escape)
            QTest::keyClick(dialog, Qt::Key_Escape);
        else
            dialog->close();
        stayedOpen = dialog->isVisible();
        status = child<QLabel>(dialog, "statusLabel")->text();
        QVERIFY(!child<QPushButton>(dialog, "cancelBtn")->isEnabled());
        // The transfer stops within a block or two, long before it would end.
        QTRY_VERIFY2_WITH_TIMEOUT(ble->currentMode() != Ble::Download, "the download went on after the cancel",
                                  CancelDeadline);
    });
    QVERIFY(stayedOpen);
    QCOMPARE(status, QString("Прерывание..."));
    QCOMPARE(seenBoxes.size(), 1);   // no failure box for a cancel
    QCOMPARE(ids(), before);
    QVERIFY(simulator.deviceState(address).value("hasRecord").toBool());
    QTRY_COMPARE_WITH_TIMEOUT(ble->currentMode(), Ble::Scan, Deadline);
}

BRIVANE_WINDOW_TEST_MAIN(TestDownloadDialog)
#include "tst_downloaddialog.moc"
