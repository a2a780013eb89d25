#include "testenv.h"

#include <QDir>
#include <QMetaMethod>
#include <QRegularExpression>

#include <cstdlib>
#include <ftw.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace BrivaneTest {

namespace {
QString g_root;

int removeEntry(const char *path, const struct stat *, int, struct FTW *)
{
    return ::remove(path);
}

void setEnv(const char *name, const QByteArray &value)
{
    ::setenv(name, value.constData(), 1);
}

// The functions QtTest itself would run, in declaration order.
QList<QByteArray> testFunctions(const QMetaObject *meta)
{
    static const QList<QByteArray> fixtures = {"initTestCase", "cleanupTestCase", "init", "cleanup"};
    QList<QByteArray> names;
    for (int i = meta->methodOffset(); i < meta->methodCount(); ++i) {
        const QMetaMethod m = meta->method(i);
        if (m.methodType() != QMetaMethod::Slot || m.access() != QMetaMethod::Private || m.parameterCount() != 0)
            continue;
        const QByteArray name = m.name();
        if (!name.endsWith("_data") && !fixtures.contains(name))
            names << name;
    }
    return names;
}
} // namespace

IsolatedEnvironment::IsolatedEnvironment()
{
    const char *base = std::getenv("TMPDIR");
    QByteArray tmpl = QByteArray(base && *base ? base : "/tmp") + "/brivane-test-XXXXXX";
    if (!::mkdtemp(tmpl.data()))
        std::abort();   // nothing sensible can run without its own folder
    m_root = tmpl;
    g_root = QString::fromLocal8Bit(m_root);

    const char *dirs[] = {"home", "config", "data", "cache", "runtime", "sysdata", "sysconfig", "tmp"};
    for (const char *d : dirs)
        ::mkdir((m_root + "/" + d).constData(), 0700);

    setEnv("HOME", m_root + "/home");
    setEnv("XDG_CONFIG_HOME", m_root + "/config");
    setEnv("XDG_DATA_HOME", m_root + "/data");
    setEnv("XDG_CACHE_HOME", m_root + "/cache");
    setEnv("XDG_RUNTIME_DIR", m_root + "/runtime");
    setEnv("XDG_DATA_DIRS", m_root + "/sysdata");
    setEnv("XDG_CONFIG_DIRS", m_root + "/sysconfig");
    setEnv("TMPDIR", m_root + "/tmp");
    // No bus by default: a test that needs one starts the simulator, which
    // replaces this address before the first connection is made.
    setEnv("DBUS_SYSTEM_BUS_ADDRESS", "unix:path=" + m_root + "/no-system-bus");
    setEnv("DBUS_SESSION_BUS_ADDRESS", "unix:path=" + m_root + "/no-session-bus");
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        setEnv("QT_QPA_PLATFORM", "offscreen");
}

IsolatedEnvironment::~IsolatedEnvironment()
{
    if (qEnvironmentVariableIsEmpty("BRIVANE_KEEP_TEST_DIR"))
        ::nftw(m_root.constData(), removeEntry, 16, FTW_DEPTH | FTW_PHYS);
}

QString IsolatedEnvironment::root()
{
    return g_root;
}

QString IsolatedEnvironment::path(const QString &relative)
{
    return g_root + QLatin1Char('/') + relative;
}

int exec(QObject *testObject, int argc, char **argv)
{
    const QString shard = qEnvironmentVariable("BRIVANE_TEST_SHARD");
    // Arguments (functions, options) are the caller's own choice: no shard then.
    if (shard.isEmpty() || argc > 1)
        return QTest::qExec(testObject, argc, argv);
    const QRegularExpressionMatch m = QRegularExpression(QStringLiteral("^(\\d+)/(\\d+)$")).match(shard);
    const int k = m.hasMatch() ? m.captured(1).toInt() : 0;
    const int n = m.hasMatch() ? m.captured(2).toInt() : 0;
    if (k < 1 || k > n) {
        qCritical("BRIVANE_TEST_SHARD must be k/n with 1 <= k <= n, not \"%s\"", qPrintable(shard));
        return 2;
    }
    // A shard with nothing to run would pass without testing anything: the
    // suite's number of processes is then out of date.
    const QList<QByteArray> all = testFunctions(testObject->metaObject());
    if (k > all.size()) {
        qCritical("BRIVANE_TEST_SHARD %s: the suite has only %d test functions", qPrintable(shard), int(all.size()));
        return 2;
    }
    QList<QByteArray> chosen;
    for (int i = k - 1; i < all.size(); i += n)
        chosen << all.at(i);
    std::vector<char *> args{argv[0]};
    for (QByteArray &name : chosen)
        args.push_back(name.data());
    return QTest::qExec(testObject, int(args.size()), args.data());
}

} // namespace BrivaneTest
