#include "startup.h"

#include "criticalmessage.h"
#include "recorddb.h"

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
}

void setApplicationIdentity()
{
    QCoreApplication::setOrganizationName(QStringLiteral("Kavrelo"));
    QCoreApplication::setApplicationName(QStringLiteral("Brivane"));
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

int runApplication(QApplication &app)
{
    setApplicationIdentity();
    QSettings settings;
    const bool demo = isDemoRun(settings, app.arguments());
    RecordDb recordDb;
    openRecordStore(recordDb, demo);
    if (!demo)
        purgeExpiredRecords(recordDb, settings);
    // The Bluetooth manager and the main window join here; until then the
    // run ends once the store is ready.
    return 0;
}
