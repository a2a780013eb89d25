#pragma once

#include <QApplication>
#include <QByteArray>
#include <QString>
#include <QtTest>

namespace BrivaneTest {

// Points HOME, the XDG directories, TMPDIR and both D-Bus bus addresses at a
// fresh private folder, so a test never reads or writes the user's settings,
// records or the real system bus. Created before the application object.
class IsolatedEnvironment
{
public:
    IsolatedEnvironment();
    ~IsolatedEnvironment();
    IsolatedEnvironment(const IsolatedEnvironment &) = delete;
    IsolatedEnvironment &operator=(const IsolatedEnvironment &) = delete;

    static QString root();   // the private folder of this process
    static QString path(const QString &relative);   // root() + "/" + relative

private:
    QByteArray m_root;
};

// QTest::qExec, except that with BRIVANE_TEST_SHARD="k/n" in the environment
// and no command-line arguments it runs only every n-th test
// function, starting at the k-th (1-based): ctest runs a long suite that
// mostly waits as several processes side by side.
int exec(QObject *testObject, int argc, char **argv);

} // namespace BrivaneTest

// QTEST_MAIN with the isolated environment, the offscreen platform and shards.
#define BRIVANE_TEST_MAIN(TestObject)                                   \
    int main(int argc, char **argv)                                     \
    {                                                                   \
        BrivaneTest::IsolatedEnvironment isolatedEnvironment;           \
        QApplication app(argc, argv);                                   \
        TestObject tc;                                                  \
        QTEST_SET_MAIN_SOURCE_PATH                                      \
        return BrivaneTest::exec(&tc, argc, argv);                      \
    }
