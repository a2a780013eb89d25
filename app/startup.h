#pragma once

#include <QSettings>
#include <QStringList>

#include "processsetup.h"

class Ble;
class InstanceLock;
class MainWindow;
class QApplication;
class RecordDb;
struct StoreLocation;

// Everything after the application object is made: identity, the
// diagnostics log file, orderly exit on termination signals, settings, the
// demonstration decision, the record store and its purge. Returns the
// process's exit status; a store that cannot be opened ends the process.
int runApplication(QApplication &app);

// runApplication up to Bluetooth: identity, diagnostics log, termination
// signals, Qt translation, settings, the demonstration decision, the instance
// lock, the record store and its purge. False when another running copy
// holds the store (the user has been told).
// What the retention purge removed: count records older than days.
struct PurgeResult
{
    int count = 0;
    int days = 0;
};

bool prepareApplication(QApplication &app, InstanceLock &instanceLock, RecordDb &recordDb,
                        PurgeResult *purge = nullptr);

// The steps of prepareApplication and runApplication, in their order.
// Names the program and starts reading its window icon on a thread.
void setApplicationIdentity();
bool isDemoRun(const QSettings &settings, const QStringList &arguments);
// False, after telling the user, when another running copy of the program
// uses the same store; where no lock file can be made beside the store (a
// read-only folder), it runs.
bool claimRecordStore(InstanceLock &lock, bool demo);
// The fatal text for a store that did not open: it names the problem where
// the store says what it is (another program using it, a damaged table).
QString storeFailureText(const RecordDb &recordDb, bool demo);
// The SQLite file, or the ward's shared store the location names.
void openRecordStore(RecordDb &recordDb, bool demo, const StoreLocation &location);
// "--db URL" or the setting "db/url"; a demonstration run always works on
// its local copy. A refused address (one holding a password) ends the
// process with the reason.
StoreLocation storeLocationOfRun(const QSettings &settings, const QStringList &arguments, bool demo);
// Nothing is purged when the retention settings were not understood (with a
// warning) or the store is read-only; a purge writes one info line with the
// count and the ids.
PurgeResult purgeExpiredRecords(RecordDb &recordDb, const QSettings &settings);
// The window's status line after a purge; empty when nothing was removed.
QString purgeNotice(const PurgeResult &purge);
QString bluetoothFailureText(int code);
// Gives the windows the icon setApplicationIdentity read, waiting for the
// read if need be; once given, later calls do nothing.
void showWindowIcon();
// Shows the window maximized, with the program's icon.
void showMainWindow(MainWindow &window);
// Brings Bluetooth up and starts discovery; on failure shows the warning and
// returns false, and the program runs as a viewer of stored records.
bool startBluetooth(Ble &ble);
