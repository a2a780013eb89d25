// Every input a fuzz target ever broke on (fuzz/cases/<target>/, saved by
// scripts/fuzz.sh), run through the same check as the target, one row each.
#include "fuzzchecks.h"
#include "testenv.h"

#include <QDir>
#include <QtTest>

#include <functional>

namespace {

// Keys are the directory names under fuzz/cases, so a new target needs an entry here before its
// saved inputs can run. The map is a function-local static, built on the first call and kept until
// exit, which makes the returned reference safe to hold.
const QMap<QString, std::function<QString(const QByteArray &)>> &checks()
{
    static const QMap<QString, std::function<QString(const QByteArray &)>> all = {
        {QStringLiteral("record"), FuzzChecks::checkRecord},
        {QStringLiteral("header"), FuzzChecks::checkHeader},
        {QStringLiteral("page"), FuzzChecks::checkPage},
        {QStringLiteral("reply"), FuzzChecks::checkReply},
        {QStringLiteral("xmodem"), FuzzChecks::checkXModem},
    };
    return all;
}

} // namespace

class TestFuzzCases : public QObject
{
    Q_OBJECT

private slots:
    void savedInputsHold_data();
    void savedInputsHold();
};

void TestFuzzCases::savedInputsHold_data()
{
    QTest::addColumn<QString>("target");
    QTest::addColumn<QString>("path");
    const QDir cases(QStringLiteral(BRIVANE_SOURCE_DIR "/fuzz/cases"));
    for (const QString &target : cases.entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
        // Looking up an unknown name with value() would give an empty std::function, and calling
        // that throws. A stray directory is therefore reported here, by name, and ends the data
        // function.
        QVERIFY2(checks().contains(target), qPrintable("no fuzz target named " + target));
        for (const QFileInfo &input : QDir(cases.filePath(target)).entryInfoList(QDir::Files, QDir::Name))
            QTest::newRow(qPrintable(target + '/' + input.fileName())) << target << input.filePath();
    }
}

void TestFuzzCases::savedInputsHold()
{
    QFETCH(QString, target);
    QFETCH(QString, path);
    QFile file(path);
    QVERIFY(file.open(QIODevice::ReadOnly));
    // The check gets the raw bytes of the file and returns a description of what broke, or empty
    // text when the input holds.
    const QString fault = checks().value(target)(file.readAll());
    QVERIFY2(fault.isEmpty(), qPrintable(fault));
}

BRIVANE_TEST_MAIN(TestFuzzCases)
#include "tst_fuzzcases.moc"
