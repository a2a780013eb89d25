#include "startup.h"

#include "ble.h"
#include "criticalmessage.h"
#include "democopy.h"
#include "diagnosticslog.h"
#include "instancelock.h"
#include "mainwindow.h"
#include "qttranslation.h"
#include "recorddb.h"
#include "terminationsignals.h"

#include <QApplication>
#include <QDebug>
#include <QDir>
#include <QIcon>
#include <QRegularExpression>

// The resources are compiled into the start-up library, so they are
// registered by hand; this must stay outside any namespace.
static void registerResources()
{
    Q_INIT_RESOURCE(resources);
}

void setApplicationIdentity()
{
    QCoreApplication::setOrganizationName(QStringLiteral("Kavrelo"));
    QCoreApplication::setApplicationName(QStringLiteral("Brivane"));
    // Lets the desktop match the windows to the installed entry and its icon.
    QGuiApplication::setDesktopFileName(QStringLiteral("org.kavrelo.Brivane"));
    registerResources();
    QApplication::setWindowIcon(QIcon(QStringLiteral(":/icons/brivaneIcon256.png")));
}

bool isDemoRun(const QSettings &settings, const QStringList &arguments)
{
    return settings.value(QStringLiteral("app/demoMode"), false).toBool()
           || arguments.contains(QStringLiteral("--demo"));
}

bool claimRecordStore(InstanceLock &lock, bool demo)
{
    const QString store = demo ? DemoCopy::workingCopyPath()
                               : QDir(RecordDb::dataDirectory()).filePath(QStringLiteral("records.db"));
    switch (lock.acquire(store)) {
    case InstanceLock::Acquired:
        return true;
    case InstanceLock::Unavailable:
        qWarning() << "Startup: no runtime directory to lock the store in:" << store;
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

void openRecordStore(RecordDb &recordDb, bool demo)
{
    if (recordDb.open(demo))
        return;
    fatalError(demo ? QStringLiteral("Не удалось открыть демонстрационную базу данных demo.db.")
                    : QStringLiteral("Не удалось открыть или создать базу данных SQLite."));
}

namespace {

// The retention settings as the settings dialog writes them: "true" or
// "false", and a day count of 1 to 36500 in plain digits. Anything else was
// not written by the program (a hand edit, another tool, a damaged file): a
// word such as "no" must not read as true, and a number too large for an int
// must not wrap round to a day or two. Either one not understood purges
// nothing this run, as zero, negative and non-numeric counts always did,
// since deleting on a guess cannot be undone (the settings dialog shows a
// switch of "0", "False" or nothing as off, too).
const int kDefaultRetentionDays = 365;
const int kMaxRetentionDays = 36500;

bool readPurgeSwitch(const QSettings &settings)
{
    const QString key = QStringLiteral("db/deleteOldRecords");
    if (!settings.contains(key))
        return true;
    const QString text = settings.value(key).toString();
    if (text == QLatin1String("true"))
        return true;
    if (text == QLatin1String("false"))
        return false;
    qWarning() << "Startup: setting not understood, no purge this run:" << key << text;
    return false;
}

int readRetentionDays(const QSettings &settings)
{
    const QString key = QStringLiteral("db/retentionDays");
    if (!settings.contains(key))
        return kDefaultRetentionDays;
    const QString text = settings.value(key).toString();
    static const QRegularExpression written(QStringLiteral("^[1-9][0-9]{0,4}$"));
    if (written.match(text).hasMatch()) {
        const int days = text.toInt();
        if (days <= kMaxRetentionDays)
            return days;
    }
    qWarning() << "Startup: setting not understood, no purge this run:" << key << text;
    return 0;
}

} // namespace

void purgeExpiredRecords(RecordDb &recordDb, const QSettings &settings)
{
    if (!readPurgeSwitch(settings))
        return;
    const int days = readRetentionDays(settings);
    if (days > 0)
        recordDb.deleteOldRecords(days * 24);
}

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

bool startBluetooth(Ble &ble)
{
    const int result = ble.init(QString());
    if (result != 0) {
        showCriticalMessage(bluetoothFailureText(result), QMessageBox::Warning);
        return false;
    }
    ble.startWorker();
    ble.requestScan();
    return true;
}

bool prepareApplication(QApplication &app, InstanceLock &instanceLock, RecordDb &recordDb)
{
    setApplicationIdentity();
    DiagnosticsLog::start();
    quitOnTerminationSignals(app);
    installQtTranslation(app, systemQtTranslationsPath());
    QSettings settings;
    const bool demo = isDemoRun(settings, app.arguments());
    // Before the store is touched: a second start must not even replace the
    // demonstration copy the first one reads.
    if (!claimRecordStore(instanceLock, demo))
        return false;
    openRecordStore(recordDb, demo);
    if (!demo)
        purgeExpiredRecords(recordDb, settings);
    return true;
}

int runApplication(QApplication &app)
{
    InstanceLock instanceLock;
    RecordDb recordDb;
    if (!prepareApplication(app, instanceLock, recordDb))
        return 1;
    // Declared after the store and before the window, so they are torn
    // down window first, then the manager, then the store.
    Ble ble;
    const bool bluetoothUp = startBluetooth(ble);
    // The window and the list on screen first; the newest page right after.
    MainWindow window(bluetoothUp ? &ble : nullptr, &recordDb, nullptr, MainWindow::FirstPage::AfterFirstPaint);
    window.setLogFilePath(DiagnosticsLog::filePath());
    window.showMaximized();
    const int result = app.exec();
    if (bluetoothUp)
        ble.stopWorker();
    return result;
}
