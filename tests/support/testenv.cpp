#include "testenv.h"

#include <QDir>

#include <cstdlib>
#include <ftw.h>
#include <sys/stat.h>
#include <unistd.h>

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

} // namespace BrivaneTest
