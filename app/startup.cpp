#include "startup.h"

#include "ble.h"
#include "criticalmessage.h"
#include "diagnosticslog.h"
#include "mainwindow.h"
#include "qttranslation.h"
#include "recorddb.h"
#include "terminationsignals.h"

#include <QApplication>
#include <QIcon>
#include <QLoggingCategory>

#include <algorithm>
#include <climits>
#include <cstdio>

// The resources are compiled into the start-up library, so they are
// registered by hand; this must stay outside any namespace.
static void registerResources()
{
    Q_INIT_RESOURCE(resources);
}

void prepareProcess()
{
    std::setvbuf(stdout, nullptr, _IONBF, 0);
    std::setvbuf(stderr, nullptr, _IONBF, 0);
    QLoggingCategory::setFilterRules(QStringLiteral("*.debug=true\nqt.*.debug=false"));
    // Every widget and page is painted in software. On X11 the window would
    // otherwise load the OpenGL integration and the system's GL driver with
    // it, which takes longer than building and painting the whole window.
    // A choice made in the environment stands.
    if (!qEnvironmentVariableIsSet("QT_XCB_GL_INTEGRATION"))
        qputenv("QT_XCB_GL_INTEGRATION", "none");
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

void openRecordStore(RecordDb &recordDb, bool demo)
{
    if (recordDb.open(demo))
        return;
    fatalError(demo ? QStringLiteral("Не удалось открыть демонстрационную базу данных demo.db.")
                    : QStringLiteral("Не удалось открыть или создать базу данных SQLite."));
}

void purgeExpiredRecords(RecordDb &recordDb, const QSettings &settings)
{
    if (!settings.value(QStringLiteral("db/deleteOldRecords"), true).toBool())
        return;
    const int days = settings.value(QStringLiteral("db/retentionDays"), 365).toInt();
    if (days <= 0)
        return;
    // A retention too long to count in hours keeps everything rather than
    // wrapping round to a negative age that would purge every record.
    const qint64 hours = std::min<qint64>(qint64(days) * 24, INT_MAX);
    recordDb.deleteOldRecords(int(hours));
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

int runApplication(QApplication &app)
{
    setApplicationIdentity();
    DiagnosticsLog::start();
    quitOnTerminationSignals(app);
    installQtTranslation(app, systemQtTranslationsPath());
    QSettings settings;
    const bool demo = isDemoRun(settings, app.arguments());
    RecordDb recordDb;
    openRecordStore(recordDb, demo);
    if (!demo)
        purgeExpiredRecords(recordDb, settings);
    // Declared after the store and before the window, so they are torn
    // down window first, then the manager, then the store.
    Ble ble;
    const bool bluetoothUp = startBluetooth(ble);
    MainWindow window(bluetoothUp ? &ble : nullptr, &recordDb);
    window.showMaximized();
    const int result = app.exec();
    if (bluetoothUp)
        ble.stopWorker();
    return result;
}
