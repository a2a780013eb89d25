#pragma once

#include <QSettings>
#include <QStringList>

#include "processsetup.h"

class Ble;
class InstanceLock;
class QApplication;
class RecordDb;

// Everything after the application object is made: identity, the
// diagnostics log file, orderly exit on termination signals, settings, the
// demonstration decision, the record store and its purge. Returns the
// process's exit status; a store that cannot be opened ends the process.
int runApplication(QApplication &app);

// runApplication up to Bluetooth: identity, diagnostics log, termination
// signals, Qt translation, settings, the demonstration decision, the instance
// lock, the record store and its purge. False when another running copy
// holds the store (the user has been told).
bool prepareApplication(QApplication &app, InstanceLock &instanceLock, RecordDb &recordDb);

// The steps of prepareApplication and runApplication, in their order.
void setApplicationIdentity();
bool isDemoRun(const QSettings &settings, const QStringList &arguments);
// False, after telling the user, when another running copy of the program
// uses the same store; without a runtime directory to lock in, it runs.
bool claimRecordStore(InstanceLock &lock, bool demo);
void openRecordStore(RecordDb &recordDb, bool demo);
void purgeExpiredRecords(RecordDb &recordDb, const QSettings &settings);
QString bluetoothFailureText(int code);
// Brings Bluetooth up and starts discovery; on failure shows the warning and
// returns false, and the program runs as a viewer of stored records.
bool startBluetooth(Ble &ble);
