/*
 * Takes the program from a bare application object to its main window and on to the exit status.
 * runApplication drives the run: prepareApplication sets up names, log and translation, tries the
 * store's lock, opens the store and purges old records; then Bluetooth starts and the window is
 * shown. The settings and the log's path depend on the names, so these come first. A store that
 * cannot be opened ends the process through fatalError, while a Bluetooth failure only leaves the
 * window without a manager.
 */
#include "startup.h"

#include "ble.h"
#include "criticalmessage.h"
#include "democopy.h"
#include "diagnosticslog.h"
#include "instancelock.h"
#include "programsettings.h"
#include "mainwindow.h"
#include "qttranslation.h"
#include "recorddb.h"
#include "retentionsettings.h"
#include "storelocation.h"
#include "terminationsignals.h"

#include <QApplication>
#include <QDebug>
#include <QDir>
#include <QIcon>
#include <QImage>
#include <QPixmap>

#include <algorithm>
#include <future>

// The resources are compiled into the start-up library, so they are
// registered by hand; this must stay outside any namespace.
static void registerResources()
{
    Q_INIT_RESOURCE(resources);
}

namespace {

// The one slot for the icon being read: setApplicationIdentity fills it and showWindowIcon empties
// it. It is invalid before the first and after the second.
std::future<QImage> &windowIconRead()
{
    static std::future<QImage> read;
    return read;
}

} // namespace

void setApplicationIdentity()
{
    QCoreApplication::setOrganizationName(QStringLiteral("Kavrelo"));
    QCoreApplication::setApplicationName(QStringLiteral("Brivane"));
    // Lets the desktop match the windows to the installed entry and its icon.
    QGuiApplication::setDesktopFileName(QStringLiteral("org.kavrelo.Brivane"));
    // Must come before the read below, which runs on another thread and finds the icon by its
    // resource path.
    registerResources();
    // The icon's first read loads Qt's image plugins, some 5 ms of a start:
    // it is read beside the store's opening and the window's building.
    windowIconRead() = std::async(std::launch::async, [] {
        return QImage(QStringLiteral(":/icons/brivaneIcon256.png"));
    });
}

void showWindowIcon()
{
    std::future<QImage> &read = windowIconRead();
    // get() waits for the read to finish and leaves the future invalid, so the icon is set once. A
    // message box may come before the main window; the later call then does nothing.
    if (read.valid())
        QApplication::setWindowIcon(QIcon(QPixmap::fromImage(read.get())));
}

void showMainWindow(MainWindow &window)
{
    // Before the window is made on screen, which then takes the icon with it.
    showWindowIcon();
    window.showMaximized();
}

bool isDemoRun(const QSettings &settings, const QStringList &arguments)
{
    return ProgramSettings::demoMode.get(settings)
           || arguments.contains(QStringLiteral("--demo"));
}

// False only when another program holds the lock. A lock file that cannot be made does not stop
// the run, so true does not prove that the lock is held. The lock is on the local file's path even
// when the records are in a shared store, because the address is worked out later.
bool claimRecordStore(InstanceLock &lock, bool demo)
{
    const QString store = demo ? DemoCopy::workingCopyPath()
                               : QDir(RecordDb::dataDirectory()).filePath(QStringLiteral("records.db"));
    switch (lock.acquire(store)) {
    case InstanceLock::Acquired:
        return true;
    case InstanceLock::Unavailable:
        qWarning() << "Startup: the store's lock file cannot be made, running unlocked:" << store;
        return true;
    case InstanceLock::HeldElsewhere:
        break;
    }
    qWarning() << "Startup: the store is in use by another running program:" << store;
    showCriticalMessage(QStringLiteral("Программа Brivane уже запущена и работает с этой базой записей. "
                                       "Перейдите в её окно."),
                        QMessageBox::Warning);
    return false;
}

// The specific causes return their own text from the switch. None and Other leave it for a general
// text, chosen by shared store first, then by demo.
QString storeFailureText(const RecordDb &recordDb, bool demo)
{
    switch (recordDb.openProblem()) {
    case RecordDb::OpenProblem::InUse:
        return QStringLiteral("База записей занята другой программой: %1\n"
                              "Закройте программу, которая работает с этим файлом (например, копирование "
                              "или просмотр базы), и запустите Brivane снова. Записи не изменены.")
            .arg(recordDb.databasePath());
    case RecordDb::OpenProblem::TableUnusable:
        return QStringLiteral("База записей повреждена: в таблице records нет столбцов %1.\n"
                              "Файл: %2\nФайл не изменён. Сделайте его копию и обратитесь в службу поддержки.")
            .arg(recordDb.missingColumns(), recordDb.databasePath());
    case RecordDb::OpenProblem::Unreachable:
        return QStringLiteral("Не удалось подключиться к общей базе записей отделения: %1\n"
                              "Проверьте сеть и работу сервера базы данных или обратитесь к администратору. "
                              "Записи остаются в памяти мониторов: загрузите их, когда база станет доступна.")
            .arg(recordDb.databasePath());
    case RecordDb::OpenProblem::SchemaNewer:
        return QStringLiteral("Общая база записей %1 создана более новой версией программы (версия схемы %2). "
                              "Обновите Brivane на этой рабочей станции. База не изменена; записи остаются в памяти мониторов "
                              "до загрузки обновлённой программой.")
            .arg(recordDb.databasePath())
            .arg(recordDb.sharedSchemaVersion());
    case RecordDb::OpenProblem::None:
    case RecordDb::OpenProblem::Other:
        break;
    }
    if (recordDb.isShared())
        return QStringLiteral("Не удалось открыть или создать таблицы общей базы записей %1. "
                              "Записи в ней не изменены, новые остаются в памяти мониторов. Обратитесь к администратору "
                              "базы данных; подробности в журнале программы.")
            .arg(recordDb.databasePath());
    return demo ? QStringLiteral("Не удалось открыть демонстрационную базу данных demo.db.")
                : QStringLiteral("Не удалось открыть или создать базу данных SQLite.");
}

// Returns only with the store open, since fatalError does not return; callers need no check of
// their own.
void openRecordStore(RecordDb &recordDb, bool demo, const StoreLocation &location)
{
    // Unreachable at start-up ends the run as any store that cannot be
    // opened: an empty window would look like an archive whose records are
    // gone, and downloads could not be stored (the monitors keep them).
    if (location.isShared() ? recordDb.openShared(location) : recordDb.open(demo))
        return;
    fatalError(storeFailureText(recordDb, demo));
}

StoreLocation storeLocationOfRun(const QSettings &settings, const QStringList &arguments, bool demo)
{
    // The demonstration wins over an address: with "--demo --db X" the address is not even parsed,
    // so a bad one cannot end the run.
    if (demo)
        return StoreLocation();
    const StoreLocation location = StoreLocation::fromUrl(
        storeUrlFromArguments(arguments, ProgramSettings::storeUrl.get(settings)));
    if (location.kind == StoreLocation::Kind::Refused) {
        qWarning().noquote() << "Startup: the store address (db/url or --db) was refused:" << location.logReason;
        fatalError(location.refusal);
    }
    return location;
}

namespace {

// "1-3,7": the ids of one purge, short enough for one line of the log.
QString idRanges(QList<qint64> ids)
{
    std::sort(ids.begin(), ids.end());
    QStringList parts;
    // Each pass takes one unbroken run from i to j. For 7, 3, 1, 2, sorted to 1, 2, 3, 7, the
    // first pass stops at j = 2 and adds "1-3"; the next starts at i = 3 and adds "7".
    for (int i = 0; i < ids.size();) {
        int j = i;
        while (j + 1 < ids.size() && ids.at(j + 1) == ids.at(j) + 1)
            ++j;
        parts << (j == i ? QString::number(ids.at(i))
                         : QStringLiteral("%1-%2").arg(ids.at(i)).arg(ids.at(j)));
        i = j + 1;
    }
    return parts.join(QLatin1Char(','));
}

} // namespace

PurgeResult purgeExpiredRecords(RecordDb &recordDb, const QSettings &settings)
{
    PurgeResult result;
    const RetentionSettings retention = RetentionSettings::read(settings);
    // A setting that cannot be read deletes nothing: records are not removed on a guess.
    if (!retention.understood()) {
        qWarning().noquote() << "Startup: setting not understood, no purge this run:" << retention.problem;
        return result;
    }
    if (!retention.purges())
        return result;
    if (recordDb.isReadOnly()) {
        qWarning() << "Startup: the store is read-only, no purge this run";
        return result;
    }
    result.days = retention.days;
    // The age goes in as hours: 30 days become 720.
    const QList<qint64> ids = recordDb.deleteOldRecords(retention.days * 24);
    result.count = ids.size();
    if (!ids.isEmpty())
        qInfo().noquote() << "Startup: purged" << ids.size() << "records received more than" << retention.days
                          << "days before the newest record and the clock, ids" << idRanges(ids);
    return result;
}

QString purgeNotice(const PurgeResult &purge)
{
    if (purge.count <= 0)
        return QString();
    return QStringLiteral("При запуске удалено старых записей: %1 (старше %2 дн., настройка "
                          "«Удалять старые записи»).")
        .arg(purge.count)
        .arg(purge.days);
}

// The numbers must stay in step with Ble::InitResult, whose value startBluetooth passes in. A code
// without a case still gets a text, with its number in it.
QString bluetoothFailureText(int code)
{
    switch (code) {
    case -1:
        return QStringLiteral("Не удалось подключиться к системной шине D-Bus.");
    case -2:
        return QStringLiteral("Служба Bluetooth (bluez) не запущена.");
    case -3:
        return QStringLiteral("Bluetooth-адаптер не обнаружен. Подключите USB-адаптер и перезапустите программу.");
    case -4:
        return QStringLiteral("Не удалось включить Bluetooth-адаптер (проверьте права доступа или rfkill).");
    default:
        return QStringLiteral("Неизвестная ошибка инициализации Bluetooth (код %1).").arg(code);
    }
}

// On false the worker was not started, so the caller must neither hand ble to the window nor stop
// the worker. The box blocks until the user closes it, before the main window appears.
bool startBluetooth(Ble &ble)
{
    const Ble::InitResult result = ble.init(QString());
    if (result != Ble::InitOk) {
        showCriticalMessage(bluetoothFailureText(result), QMessageBox::Warning);
        return false;
    }
    ble.startWorker();
    ble.requestScan();
    return true;
}

// Gives false only when another program holds the store; a refused address or a store that fails
// to open ends the process inside. purge may be null, and is left as it was when no purge is
// tried.
bool prepareApplication(QApplication &app, InstanceLock &instanceLock, RecordDb &recordDb, PurgeResult *purge)
{
    setApplicationIdentity();
    DiagnosticsLog::start();
    quitOnTerminationSignals(app);
    installQtTranslation(app, systemQtTranslationsPath());
    // Built without arguments, it finds its place by the organization and application names, so it
    // must follow setApplicationIdentity.
    QSettings settings;
    const bool demo = isDemoRun(settings, app.arguments());
    // Before the store is touched: a second start must not even replace the
    // demonstration copy the first one reads.
    if (!claimRecordStore(instanceLock, demo))
        return false;
    // The address is worked out after the lock is claimed and before the store is opened, so a
    // refused address ends the run with the store unopened.
    openRecordStore(recordDb, demo, storeLocationOfRun(settings, app.arguments(), demo));
    qInfo().noquote() << "Startup: Brivane" << BRIVANE_VERSION << "store" << ('"' + recordDb.databasePath() + '"')
                      << "demonstration" << (demo ? "yes" : "no") << "read-only"
                      << (recordDb.isReadOnly() ? "yes" : "no");
    // A shared store's deletions are the ward's: no workstation purges it.
    if (!demo && !recordDb.isShared()) {
        const PurgeResult result = purgeExpiredRecords(recordDb, settings);
        if (purge)
            *purge = result;
    }
    return true;
}

int runApplication(QApplication &app)
{
    // Declared first and so destroyed last: the lock is let go only after the store object is
    // gone, and a second copy cannot get in while this one is still closing.
    InstanceLock instanceLock;
    RecordDb recordDb;
    PurgeResult purge;
    if (!prepareApplication(app, instanceLock, recordDb, &purge))
        return 1;
    // Declared after the store and before the window, so they are torn
    // down window first, then the manager, then the store.
    Ble ble;
    // A signal that came during preparation skips Bluetooth altogether. The check after it catches
    // one that came while the adapter was starting or its failure box was open.
    const bool bluetoothUp = !terminationRequested() && startBluetooth(ble);
    if (terminationRequested()) {
        // The worker runs only if startBluetooth succeeded, so only then is it stopped, here as
        // well as after the event loop.
        if (bluetoothUp)
            ble.stopWorker();
        qInfo() << "Exit: ended by a signal during start-up";
        return 0;
    }
    // The window and the list on screen first; the newest page right after.
    MainWindow window(bluetoothUp ? &ble : nullptr, &recordDb, nullptr, MainWindow::FirstPage::AfterFirstPaint);
    window.setLogFilePath(DiagnosticsLog::filePath());
    // The text is empty when nothing was purged.
    window.showNotice(purgeNotice(purge));
    showMainWindow(window);
    const int result = app.exec();
    // Stopped while the window and the store still exist, before the locals are torn down.
    if (bluetoothUp)
        ble.stopWorker();
    qInfo() << "Exit: status" << result;
    return result;
}
