/*
 * Checks the settings catalogue against QSettings itself, in both directions. Reading starts from
 * a hand-written INI file and compares each result with a fixed value and, for the settings' own
 * defaults, with the plain QVariant conversion. Writing goes through the catalogue, then the
 * file's text is inspected before the values are read back.
 */
#include "programsettings.h"
#include "testenv.h"

#include <QFile>
#include <QSettings>
#include <QtTest>

using BrivaneTest::IsolatedEnvironment;

// A setting reads what the settings file holds exactly as the program read
// each key before the catalogue: through QVariant's toBool and toInt.
class TestSettingValue : public QObject
{
    Q_OBJECT

private slots:
    void readsAsTheProgramAlwaysDid_data();
    void readsAsTheProgramAlwaysDid();
    void writtenValueReadsBack();
};

void TestSettingValue::readsAsTheProgramAlwaysDid_data()
{
    QTest::addColumn<QByteArray>("line");   // what the file holds under [ble]; empty: no key
    QTest::addColumn<int>("rssiHigh");
    QTest::addColumn<bool>("retainByManager");
    QTest::addColumn<bool>("retainInDialog");

    // With no key the default applies, and the retain setting has two: true for the manager, false
    // for the dialog.
    QTest::newRow("no keys") << QByteArray() << -80 << true << false;
    QTest::newRow("as written") << QByteArray("rssiHigh=-70\nretainDevicesInfoLocally=false") << -70 << false
                                << false;
    QTest::newRow("true") << QByteArray("retainDevicesInfoLocally=true") << -80 << true << true;
    // The key exists, so its text is converted and the default is not used: "high" gives 0, not
    // -80.
    QTest::newRow("not a number, not a word") << QByteArray("rssiHigh=high\nretainDevicesInfoLocally=0") << 0
                                              << false << false;
    QTest::newRow("empty values") << QByteArray("rssiHigh=\nretainDevicesInfoLocally=") << 0 << false << false;
    // toInt() wants the whole text to be a number, so "-60dBm" gives 0. toBool() takes an empty
    // text, "0" and "false" as false and other words as true.
    QTest::newRow("other words") << QByteArray("rssiHigh=-60dBm\nretainDevicesInfoLocally=yes") << 0 << true
                                 << true;
}

void TestSettingValue::readsAsTheProgramAlwaysDid()
{
    QFETCH(QByteArray, line);
    QFETCH(int, rssiHigh);
    QFETCH(bool, retainByManager);
    QFETCH(bool, retainInDialog);

    const QString path = IsolatedEnvironment::path(QStringLiteral("%1.conf").arg(QTest::currentDataTag()));
    QFile file(path);
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.write("[ble]\n" + line + "\n");
    // Closing flushes the text, so QSettings finds it on reading.
    file.close();
    const QSettings settings(path, QSettings::IniFormat);

    QCOMPARE(ProgramSettings::rssiHigh.get(settings), rssiHigh);
    QCOMPARE(ProgramSettings::rssiHigh.get(settings), settings.value("ble/rssiHigh", -80).toInt());
    QCOMPARE(ProgramSettings::retainDevicesInfoLocally.get(settings), retainByManager);
    // The second argument replaces the setting's own default for this one call.
    QCOMPARE(ProgramSettings::retainDevicesInfoLocally.get(settings, ProgramSettings::retainDevicesInfoLocallyInDialog),
             retainInDialog);
    QCOMPARE(ProgramSettings::retainDevicesInfoLocally.get(settings),
             settings.value("ble/retainDevicesInfoLocally", true).toBool());
}

void TestSettingValue::writtenValueReadsBack()
{
    const QString path = IsolatedEnvironment::path(QStringLiteral("written.conf"));
    {
        QSettings settings(path, QSettings::IniFormat);
        ProgramSettings::retentionDays.set(settings, 30);
        ProgramSettings::deleteOldRecords.set(settings, false);
        ProgramSettings::demoMode.set(settings, true);
    }
    QFile file(path);
    QVERIFY(file.open(QIODevice::ReadOnly));
    const QByteArray text = file.readAll();
    // The texts every earlier version wrote and reads.
    QVERIFY2(text.contains("[app]\ndemoMode=true\n"), text.constData());
    // The match spans the heading and both lines, so it also fixes the key order, which differs
    // from the order of the set() calls.
    QVERIFY2(text.contains("[db]\ndeleteOldRecords=false\nretentionDays=30\n"), text.constData());
    const QSettings settings(path, QSettings::IniFormat);
    QCOMPARE(ProgramSettings::retentionDays.get(settings), 30);
    QCOMPARE(ProgramSettings::deleteOldRecords.get(settings), false);
    QCOMPARE(ProgramSettings::demoMode.get(settings), true);
    // rssiLow was not written, so this is its default.
    QCOMPARE(ProgramSettings::rssiLow.get(settings), -90);
}

BRIVANE_TEST_MAIN(TestSettingValue)
#include "tst_settingvalue.moc"
