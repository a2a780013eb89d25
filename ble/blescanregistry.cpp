/*
 * Turns discovery reports into a list of nearby monitors. For a report, reportFacts() collects the
 * state, decideReport() chooses an action from those facts alone, and applyReport() carries it out
 * on the scan map; the identity read itself is left to the caller. markVisibleBeforePause() and
 * resumeAfterPause() bracket a pause in discovery, so that entries do not age out because of it.
 * Where both mutexes are held, scanMutex is taken first.
 */
#include "blescanregistry.h"

#include "syncannotations.h"

#include <QDateTime>

#include <algorithm>

namespace {
// A known device not heard for this long, while identities are not kept, is
// identified again: its label may have been changed elsewhere.
constexpr qint64 kReidentifyAfterMs = 30000;
// A device whose identity read failed is not tried again for this long.
constexpr quint64 kRetryRetrieveAfterMs = 30000;
// What was listed before an identity read pause is kept this much longer.
constexpr qint64 kPauseHeadStartMs = 5000;
} // namespace

BleScanRegistry::ReportDecision BleScanRegistry::decideReport(const ReportFacts &facts)
{
    ReportDecision decision;
    // Needs a listed entry because only that has a last-seen time; an unlisted device would carry
    // 0 and look stale at once.
    const bool stale = facts.known && !facts.retainDevicesInfoLocally && facts.listed
        && facts.nowMs - facts.lastSeenMs > kReidentifyAfterMs;

    if (facts.known && !stale) {
        if (!facts.listed) {
            // Entering takes more signal than staying. With thresholds of -60 and -70, a report at
            // -65 keeps a listed monitor fresh but does not add an unlisted one.
            if (facts.hasRssi && facts.rssi > facts.rssiHigh)
                decision.action = ReportAction::AddListed;
        } else if (!facts.hasRssi) {
            decision.action = ReportAction::TouchListed;
        } else if (facts.rssi > facts.rssiLow) {
            // At or below the low threshold the action stays Ignore, so the entry's time is not
            // renewed and it ages out of the list.
            decision.action = ReportAction::UpdateListed;
        }
        return decision;
    }

    decision.unidentified = true;
    if (!facts.hasRssi)
        return decision;
    // Set before the failure check below, so a stale entry is renewed even when its read is held
    // back.
    decision.renewLastSeen = stale && facts.rssi > facts.rssiHigh;
    if (facts.rssi <= facts.rssiHigh)
        return decision;
    // The unsigned cast covers a clock set back: a difference of -1 becomes a huge number, so the
    // retry is allowed instead of being blocked until the clock catches up.
    if (facts.failedBefore && quint64(facts.nowMs - facts.failedAtMs) < kRetryRetrieveAfterMs)
        return decision;
    decision.action = ReportAction::Identify;
    return decision;
}

BleScanRegistry::ReportFacts BleScanRegistry::reportFacts(quint64 address, bool hasRssi, int rssi,
                                                           qint64 nowMs) const
{
    ReportFacts facts;
    facts.nowMs = nowMs;
    facts.hasRssi = hasRssi;
    facts.rssi = rssi;
    facts.known = isKnownDevice(address);
    facts.retainDevicesInfoLocally = retainDevicesInfoLocally;
    facts.rssiHigh = rssiHigh;
    facts.rssiLow = rssiLow;
    {
        // Held for the lookup only; the failure map below needs no lock because only the worker
        // uses it.
        SyncLocker lock(&scanMutex);
        const auto entry = scanMap.constFind(address);
        facts.listed = entry != scanMap.constEnd();
        if (facts.listed)
            facts.lastSeenMs = entry->lastSeenMs;
    }
    const auto failure = infoRetrieveFailures.constFind(address);
    facts.failedBefore = failure != infoRetrieveFailures.constEnd();
    if (facts.failedBefore)
        facts.failedAtMs = failure.value();
    return facts;
}

bool BleScanRegistry::applyReport(const ReportDecision &decision, quint64 address, const QString &name, int rssi,
                                  qint64 nowMs)
{
    // Handled before the lock below, since storeScanItem() locks scanMutex itself and a second
    // lock on the same thread would deadlock.
    if (decision.action == ReportAction::AddListed) {
        ScanListItem item;
        item.address = address;
        item.name = name;
        item.rssi = rssi;
        storeScanItem(item);
        return true;
    }
    SyncLocker lock(&scanMutex);
    const auto entry = scanMap.find(address);
    // An Identify for an unlisted monitor ends here, with nothing to renew.
    if (entry == scanMap.end())
        return false;
    if (decision.renewLastSeen)
        entry->lastSeenMs = nowMs;
    switch (decision.action) {
    case ReportAction::UpdateListed:
        entry->rssi = rssi;
        entry->lastSeenMs = nowMs;
        return true;
    case ReportAction::TouchListed:
        entry->lastSeenMs = nowMs;
        return true;
    default:
        return false;
    }
}

bool BleScanRegistry::isKnownDevice(quint64 address) const
{
    SyncLocker lock(&knownDevicesMutex);
    return knownDevices.contains(address);
}

void BleScanRegistry::storeScanItem(ScanListItem item)
{
    SyncLocker scanLock(&scanMutex);
    item.lastSeenMs = QDateTime::currentMSecsSinceEpoch();
    {
        // Nested inside scanMutex; taking the two in the opposite order elsewhere could deadlock
        // with this.
        SyncLocker knownLock(&knownDevicesMutex);
        const auto known = knownDevices.constFind(item.address);
        if (known != knownDevices.constEnd()) {
            item.deviceSerialId = known->deviceSerialId;
            item.deviceLabel = known->deviceLabel;
            item.identityKnown = true;
        }
    }
    scanMap.insert(item.address, item);
}

QVector<BleScanRegistry::ScanListItem> BleScanRegistry::scanList(bool sortByRssi, bool paused,
                                                                 bool discoveryActive) const
{
    QVector<ScanListItem> items;
    {
        const qint64 now = QDateTime::currentMSecsSinceEpoch();
        SyncLocker scanLock(&scanMutex);
        if (!paused && !discoveryActive)
            return items;
        for (const ScanListItem &item : qAsConst(scanMap)) {
            // An age of exactly 20000 ms still counts as heard, matching dropStale(), which
            // removes from 20001 ms on.
            if (now - item.lastSeenMs <= kStaleAfterMs || (paused && item.visibleBeforePause))
                items.append(item);
        }
    }
    // Unsorted items keep the map's key order, which is the address. Items of equal RSSI may come
    // out in any order after sorting.
    if (sortByRssi)
        std::sort(items.begin(), items.end(),
                  [](const ScanListItem &a, const ScanListItem &b) { return a.rssi > b.rssi; });
    return items;
}

QVector<quint64> BleScanRegistry::dropStale(qint64 nowMs)
{
    QVector<quint64> dropped;
    SyncLocker lock(&scanMutex);
    for (auto it = scanMap.begin(); it != scanMap.end();) {
        if (nowMs - it->lastSeenMs > kStaleAfterMs) {
            dropped << it.key();
            it = scanMap.erase(it);
        } else {
            ++it;
        }
    }
    return dropped;
}

void BleScanRegistry::markVisibleBeforePause(qint64 nowMs)
{
    SyncLocker lock(&scanMutex);
    for (ScanListItem &item : scanMap)
        item.visibleBeforePause = nowMs - item.lastSeenMs < kStaleAfterMs;
}

void BleScanRegistry::resumeAfterPause(qint64 nowMs)
{
    SyncLocker lock(&scanMutex);
    for (ScanListItem &item : scanMap) {
        // Puts the time in the future: at nowMs 100000 it becomes 105000, so without further
        // reports the entry survives dropStale() until 125000.
        if (item.visibleBeforePause)
            item.lastSeenMs = nowMs + kPauseHeadStartMs;
        item.visibleBeforePause = false;
    }
}

void BleScanRegistry::rememberIdentity(quint64 address, const KnownDevice &identity)
{
    {
        // Released before saveSettings(), which locks this mutex again to copy the map.
        SyncLocker lock(&knownDevicesMutex);
        knownDevices.insert(address, identity);
    }
    if (retainDevicesInfoLocally)
        saveSettings();
}

void BleScanRegistry::recordRetrieveFailure(quint64 address, qint64 startedMs)
{
    // Stores the start of the read, so the 30 seconds before a retry include the time the failed
    // read took. A later failure replaces the earlier time.
    infoRetrieveFailures[address] = startedMs;
}

void BleScanRegistry::setRssiThresholds(int high, int low)
{
    rssiHigh = high;
    rssiLow = low;
}

void BleScanRegistry::setRetainDevicesInfoLocally(bool retain)
{
    retainDevicesInfoLocally = retain;
}
