// What one discovery report of a monitor does, decided without D-Bus from
// what the registry knows of it, and the scan list the decisions build.
#include "blescanregistry.h"
#include "testenv.h"

#include <QDateTime>
#include <QtTest>

using Action = BleScanRegistry::ReportAction;
Q_DECLARE_METATYPE(BleScanRegistry::ReportAction)

namespace {
constexpr qint64 kNow = 1700000000000;
constexpr int kNoRssi = 1;   // an RSSI column value that stands for "none reported"
} // namespace

class TestScanRegistry : public QObject
{
    Q_OBJECT
private slots:
    void decideReport_data();
    void decideReport();
    void listedUntilStale();
    void listKeptThroughIdentityPause();
};

void TestScanRegistry::decideReport_data()
{
    QTest::addColumn<bool>("known");
    QTest::addColumn<bool>("retain");
    QTest::addColumn<qint64>("listedAgoMs");   // -1: not listed
    QTest::addColumn<qint64>("failedAgoMs");   // -1: no failed read
    QTest::addColumn<int>("rssi");             // kNoRssi: none reported
    QTest::addColumn<Action>("action");
    QTest::addColumn<bool>("unidentified");
    QTest::addColumn<bool>("renew");

    // Thresholds of every row: enter above -80, stay above -90.
    QTest::newRow("known, listed, above stay") << true << true << 1000LL << -1LL << -85 << Action::UpdateListed
                                               << false << false;
    QTest::newRow("known, listed, at stay") << true << true << 1000LL << -1LL << -90 << Action::Ignore << false
                                            << false;
    QTest::newRow("known, listed, no RSSI") << true << true << 1000LL << -1LL << kNoRssi << Action::TouchListed
                                            << false << false;
    QTest::newRow("known, unlisted, above entry") << true << true << -1LL << -1LL << -79 << Action::AddListed
                                                  << false << false;
    QTest::newRow("known, unlisted, at entry") << true << true << -1LL << -1LL << -80 << Action::Ignore << false
                                               << false;
    QTest::newRow("known, unlisted, no RSSI") << true << true << -1LL << -1LL << kNoRssi << Action::Ignore
                                              << false << false;
    QTest::newRow("known, failed read, listed") << true << true << 1000LL << 1000LL << -85
                                                << Action::UpdateListed << false << false;

    QTest::newRow("unknown, no RSSI") << false << true << -1LL << -1LL << kNoRssi << Action::Ignore << true
                                      << false;
    QTest::newRow("unknown, at entry") << false << true << -1LL << -1LL << -80 << Action::Ignore << true << false;
    QTest::newRow("unknown, above entry") << false << true << -1LL << -1LL << -79 << Action::Identify << true
                                          << false;
    QTest::newRow("unknown, read failed 29.9 s ago") << false << true << -1LL << 29999LL << -60 << Action::Ignore
                                                     << true << false;
    QTest::newRow("unknown, read failed 30 s ago") << false << true << -1LL << 30000LL << -60 << Action::Identify
                                                   << true << false;
    // A failure time ahead of the clock (the clock was set back) does not
    // hold the device off for ever.
    QTest::newRow("unknown, read failed in the future") << false << true << -1LL << -5000LL << -60
                                                        << Action::Identify << true << false;

    // Identities not kept: a known device not heard for over 30 s is read again.
    QTest::newRow("not kept, heard 30 s ago") << true << false << 30000LL << -1LL << -85 << Action::UpdateListed
                                              << false << false;
    QTest::newRow("not kept, stale, strong") << true << false << 30001LL << -1LL << -79 << Action::Identify << true
                                             << true;
    QTest::newRow("not kept, stale, weak") << true << false << 30001LL << -1LL << -85 << Action::Ignore << true
                                           << false;
    QTest::newRow("not kept, stale, no RSSI") << true << false << 30001LL << -1LL << kNoRssi << Action::Ignore
                                              << true << false;
    QTest::newRow("not kept, stale, strong, read failed recently")
        << true << false << 30001LL << 1000LL << -79 << Action::Ignore << true << true;
    QTest::newRow("not kept, unlisted") << true << false << -1LL << -1LL << -79 << Action::AddListed << false
                                        << false;
    QTest::newRow("kept, heard long ago") << true << true << 60000LL << -1LL << -85 << Action::UpdateListed
                                          << false << false;
}

void TestScanRegistry::decideReport()
{
    QFETCH(bool, known);
    QFETCH(bool, retain);
    QFETCH(qint64, listedAgoMs);
    QFETCH(qint64, failedAgoMs);
    QFETCH(int, rssi);
    QFETCH(Action, action);
    QFETCH(bool, unidentified);
    QFETCH(bool, renew);

    BleScanRegistry::ReportFacts facts;
    facts.nowMs = kNow;
    facts.hasRssi = rssi != kNoRssi;
    facts.rssi = facts.hasRssi ? rssi : 0;
    facts.known = known;
    facts.retainDevicesInfoLocally = retain;
    facts.listed = listedAgoMs >= 0;
    facts.lastSeenMs = facts.listed ? kNow - listedAgoMs : 0;
    facts.failedBefore = failedAgoMs != -1;
    facts.failedAtMs = kNow - failedAgoMs;
    facts.rssiHigh = -80;
    facts.rssiLow = -90;

    const BleScanRegistry::ReportDecision decision = BleScanRegistry::decideReport(facts);
    QCOMPARE(decision.action, action);
    QCOMPARE(decision.unidentified, unidentified);
    QCOMPARE(decision.renewLastSeen, renew);
}

// Reports carried out on a registry: a known monitor enters, stays while it
// is heard, and leaves the list and the map once stale.
void TestScanRegistry::listedUntilStale()
{
    BleScanRegistry registry;
    registry.setRetainDevicesInfoLocally(false);   // nothing written to the settings
    registry.rememberIdentity(7, {QStringLiteral("AAAA-BBBB-CCCC-DDDD-EEEE"), QStringLiteral("Ward 3")});
    const qint64 now = QDateTime::currentMSecsSinceEpoch();

    auto report = [&](quint64 address, int rssi) {
        const auto decision = BleScanRegistry::decideReport(registry.reportFacts(address, true, rssi, now));
        return std::make_pair(decision.action, registry.applyReport(decision, address, QStringLiteral("QVX-740 7"),
                                                                    rssi, now));
    };
    QCOMPARE(report(7, -85), std::make_pair(Action::Ignore, false));   // too weak to enter
    QCOMPARE(report(7, -70), std::make_pair(Action::AddListed, true));
    QCOMPARE(report(7, -88), std::make_pair(Action::UpdateListed, true));   // weaker, still above stay
    QCOMPARE(report(8, -60), std::make_pair(Action::Identify, false));    // unknown: nothing listed yet

    QVector<BleTypes::ScanListItem> listed = registry.scanList(false, false, true);
    QCOMPARE(listed.size(), 1);
    QCOMPARE(listed.at(0).rssi, -88);
    QCOMPARE(listed.at(0).deviceLabel, QStringLiteral("Ward 3"));
    QVERIFY(listed.at(0).identityKnown);
    QVERIFY(registry.scanList(false, false, false).isEmpty());   // discovery off: nothing shown

    QVERIFY(registry.dropStale(now).isEmpty());
    QCOMPARE(registry.dropStale(now + BleScanRegistry::kStaleAfterMs + 1000), QVector<quint64>{7});
    QVERIFY(registry.scanList(false, false, true).isEmpty());
}

// While discovery pauses for an identity read the list stays as it was, and
// what it held gets a head start once the pause ends.
void TestScanRegistry::listKeptThroughIdentityPause()
{
    BleScanRegistry registry;
    registry.setRetainDevicesInfoLocally(false);
    BleTypes::ScanListItem item;
    item.address = 9;
    item.rssi = -70;
    registry.storeScanItem(item);
    const qint64 now = QDateTime::currentMSecsSinceEpoch();
    registry.markVisibleBeforePause(now);

    const qint64 later = now + BleScanRegistry::kStaleAfterMs + 1000;
    QCOMPARE(registry.dropStale(now).size(), 0);
    QCOMPARE(registry.scanList(false, true, false).size(), 1);   // paused: still shown
    registry.resumeAfterPause(later);
    QVERIFY(registry.dropStale(later).isEmpty());   // the head start keeps it past the restart
    QCOMPARE(registry.scanList(false, false, true).size(), 1);
}

BRIVANE_TEST_MAIN(TestScanRegistry)
#include "tst_scanregistry.moc"
