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

} // namespace BrivaneTest

// QTEST_MAIN with the isolated environment and the offscreen platform.
#define BRIVANE_TEST_MAIN(TestObject)                                   \
    int main(int argc, char **argv)                                     \
    {                                                                   \
        BrivaneTest::IsolatedEnvironment isolatedEnvironment;           \
        QApplication app(argc, argv);                                   \
        TestObject tc;                                                  \
        QTEST_SET_MAIN_SOURCE_PATH                                      \
        return QTest::qExec(&tc, argc, argv);                           \
    }
