// The main window's device half driven by a real Bluetooth manager against the
// simulated BlueZ: the window and the manager are brought up and torn down in
// the program's own order, with discovery running at the end.

#include "blelog.h"
#include "../ble/bluezprobe.h"
#include "../ble/knowndevicesettings.h"
#include "ble.h"
#include "mainwindow.h"
#include "recorddb.h"
#include "brivanebletio.h"
#include "simulator.h"
#include "testenv.h"
#include "windowfixture.h"
#include "uifixtures.h"

#include <QElapsedTimer>
#include <QFileInfo>
#include <QLabel>
#include <QListWidget>
#include <QProcess>
#include <QPushButton>
#include <QStandardPaths>
#include <QtTest>

#include <X11/Xlib.h>
#include <dlfcn.h>

#include <memory>

namespace {

// Milliseconds. It bounds the waits below, most of which poll and go on as soon as their condition
// holds, so a generous value costs time just when a test fails.
constexpr int Deadline = 30000;

// The first test uses A to C and the second D and E, so an address found in the program's output
// belongs to a device added for that test.
const QString bedA = "00:1A:2B:3C:5D:01";
const QString bedB = "00:1A:2B:3C:5D:02";
const QString bedC = "00:1A:2B:3C:5D:03";
const QString bedD = "00:1A:2B:3C:5D:04";
const QString bedE = "00:1A:2B:3C:5D:05";

// The labels cover the cases a row must handle: " Bed A " has outer spaces that must survive, "
// " and "" are blank and must give way to the serial id, and the last two are plain. The ids are
// stored in upper case, while the rows are expected to show them in lower case.
void writeKnownDevices()
{
    writeStoredKnownDevices({{BrivaneBleTio::addressFromText(bedA), {"AAAA-0001-BBBB-0001-CCC1", " Bed A "}},
                             {BrivaneBleTio::addressFromText(bedB), {"AAAA-0002-BBBB-0002-CCC2", "   "}},
                             {BrivaneBleTio::addressFromText(bedC), {"AAAA-0003-BBBB-0003-CCC3", ""}},
                             {BrivaneBleTio::addressFromText(bedD), {"AAAA-0004-BBBB-0004-CCC4", "Bed D"}},
                             {BrivaneBleTio::addressFromText(bedE), {"AAAA-0005-BBBB-0005-CCC5", "Bed E"}}});
}

// An empty string stands for no current item, so a lost selection fails the comparison instead of
// dereferencing null.
QString currentText(QListWidget *list)
{
    return list->currentItem() ? list->currentItem()->text() : QString();
}

// Fragments of the messages Qt logs when timers, events or socket notifiers are handled from the
// wrong thread, or when a QThread object dies while still running. They are matched as substrings,
// against BleLog in the first test and against the child's output in the second.
const char *const threadWarnings[] = {"QObject::killTimer", "QObject::startTimer", "Timers cannot be stopped",
                                      "QThread: Destroyed while thread", "moveToThread", "Cannot send events",
                                      "QSocketNotifier"};

// Closes the top-level window with the given title the way a window manager
// does when the user clicks its close button. libX11 is loaded at run time;
// only its header is needed to build.
bool closeWindow(const QByteArray &display, const char *title)
{
    void *x11 = dlopen("libX11.so.6", RTLD_NOW);
    if (!x11)
        return false;
    // decltype takes the function's type from the header without evaluating the name, so no
    // link-time reference to libX11 arises.
    auto open = reinterpret_cast<decltype(&XOpenDisplay)>(dlsym(x11, "XOpenDisplay"));
    auto root = reinterpret_cast<decltype(&XDefaultRootWindow)>(dlsym(x11, "XDefaultRootWindow"));
    auto atom = reinterpret_cast<decltype(&XInternAtom)>(dlsym(x11, "XInternAtom"));
    auto query = reinterpret_cast<decltype(&XQueryTree)>(dlsym(x11, "XQueryTree"));
    auto property = reinterpret_cast<decltype(&XGetWindowProperty)>(dlsym(x11, "XGetWindowProperty"));
    auto release = reinterpret_cast<decltype(&XFree)>(dlsym(x11, "XFree"));
    auto send = reinterpret_cast<decltype(&XSendEvent)>(dlsym(x11, "XSendEvent"));
    auto flush = reinterpret_cast<decltype(&XFlush)>(dlsym(x11, "XFlush"));
    auto closeDisplay = reinterpret_cast<decltype(&XCloseDisplay)>(dlsym(x11, "XCloseDisplay"));
    bool sent = false;
    // One unresolved symbol leaves the connection null; the function then skips to dlclose and
    // returns false.
    Display *connection = open && root && atom && query && property && release && send && flush && closeDisplay
                              ? open(display.constData())
                              : nullptr;
    if (connection) {
        Window rootWindow = 0, parent = 0;
        Window *children = nullptr;
        unsigned int count = 0;
        // XQueryTree lists direct children of the root. The test starts a bare Xvfb with no window
        // manager to reparent windows into frames, so the program's top-level window is found at
        // this level.
        if (query(connection, root(connection), &rootWindow, &parent, &children, &count)) {
            for (unsigned int i = 0; i < count && !sent; ++i) {
                // The framework writes the title as UTF-8, under the standard name.
                Atom type = 0;
                int format = 0;
                unsigned long items = 0, after = 0;
                unsigned char *name = nullptr;
                // The length 256 counts 32-bit units, so up to 1024 bytes of title are fetched.
                // Success is also returned for a window without the property, hence the separate
                // test of name.
                if (property(connection, children[i], atom(connection, "_NET_WM_NAME", False), 0, 256, False,
                             AnyPropertyType, &type, &format, &items, &after, &name) == Success
                    && name) {
                    if (QByteArray(reinterpret_cast<char *>(name), int(items)) == title) {
                        XEvent event{};
                        event.xclient.type = ClientMessage;
                        // This is the WM_DELETE_WINDOW protocol: a 32-bit client message whose
                        // first word is the protocol atom and whose second is a timestamp. The
                        // program gets an ordinary close request and runs its own shutdown, which
                        // killing its connection would bypass.
                        event.xclient.window = children[i];
                        event.xclient.message_type = atom(connection, "WM_PROTOCOLS", False);
                        event.xclient.format = 32;
                        event.xclient.data.l[0] = long(atom(connection, "WM_DELETE_WINDOW", False));
                        event.xclient.data.l[1] = CurrentTime;
                        send(connection, children[i], False, NoEventMask, &event);
                        // Xlib buffers requests, so the event is pushed out to the server here.
                        flush(connection);
                        sent = true;
                    }
                    // Xlib allocated the title, so it is released for windows that did not match
                    // as well.
                    release(name);
                }
            }
            if (children)
                release(children);
        }
        // The connection must be closed before dlclose, because the code that closes it lives in
        // the library being unloaded.
        closeDisplay(connection);
    }
    dlclose(x11);
    return sent;
}

} // namespace

// Qt Test runs the slots in declared order on one simulator. The first test leaves B and C
// advertising, and the second adds D and E beside them.
class TestMainWindowDevices : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase();
    void devicesListedSelectedAndClosedCleanly();
    void programClosedByTheUserWhileScanning();

private:
    BrivaneTest::Simulator simulator;
    // Created once the simulator has a bus address, and declared after it so that the probe is
    // destroyed first.
    std::unique_ptr<BluezProbe> bluez;
};

void TestMainWindowDevices::initTestCase()
{
    BleLog::install();
    QVERIFY(simulator.start());
    // The probe watches BlueZ from outside the manager, so the tests can check the discovery state
    // without trusting what the manager reports about itself.
    bluez.reset(new BluezProbe(simulator.busAddress()));
    writeKnownDevices();
}

void TestMainWindowDevices::devicesListedSelectedAndClosedCleanly()
{
    // Declared before the manager and the window, so the store outlives both even when a failed
    // check leaves the function early.
    RecordDb db;
    QVERIFY(db.open(false));
    auto ble = std::make_unique<Ble>();
    QCOMPARE(ble->init(QString()), 0);
    ble->startWorker();
    // The scan is requested before the window exists, so the window has to pick up a manager that
    // is already at work.
    ble->requestScan();
    auto window = std::make_unique<MainWindow>(ble.get(), &db);
    window->show();

    auto *list = window->findChild<QListWidget *>("scanListWidget");
    auto *dots = window->findChild<QLabel *>("scanDotsLabel");
    auto *download = window->findChild<QPushButton *>("btnDownload");
    auto *configure = window->findChild<QPushButton *>("btnDeviceConfig");
    QVERIFY(list && dots && download && configure);

    // The dots move while scanning.
    QTRY_VERIFY_WITH_TIMEOUT(dots->text().trimmed().startsWith('.'), Deadline);
    // One frame would also match a fixed text. Waiting for a different, non-blank frame proves
    // that the dots are animated.
    const QString frame = dots->text();
    QTRY_VERIFY_WITH_TIMEOUT(dots->text() != frame && !dots->text().trimmed().isEmpty(), Deadline);

    // One device and nothing selected: it is the target.
    QVERIFY(simulator.addDevice(BrivaneTest::Simulator::monitorProps(bedA, "QVX-740 A", -70)));
    // Two spaces follow the signal level and then the label as stored, so " Bed A " shows as three
    // spaces, the name and a trailing space.
    QTRY_COMPARE_WITH_TIMEOUT(rows(list), QStringList{"QVX-740 A    -70   Bed A "}, Deadline);
    QCOMPARE(list->currentRow(), -1);
    QVERIFY(download->isEnabled());
    QVERIFY(configure->isEnabled());

    // More devices: strongest first; a blank label shows the serial id.
    QVERIFY(simulator.addDevice(BrivaneTest::Simulator::monitorProps(bedB, "OVELKA B", -50)));
    QVERIFY(simulator.addDevice(BrivaneTest::Simulator::monitorProps(bedC, "OVELKA C", -60)));
    // Sorted by signal, -50 before -60 before -70, whatever order the devices were added in. B's
    // three spaces and C's empty label both fall back to the id in brackets.
    const QStringList expected{"OVELKA B    -50  (aaaa-0002-bbbb-0002-ccc2)",
                               "OVELKA C    -60  (aaaa-0003-bbbb-0003-ccc3)", "QVX-740 A    -70   Bed A "};
    QTRY_COMPARE_WITH_TIMEOUT(rows(list), expected, Deadline);
    // With three devices and no selection there is no single target, so the buttons that acted on
    // the lone device must go dead.
    QVERIFY(!download->isEnabled());
    QVERIFY(!configure->isEnabled());

    // The selection follows its device when the list is re-sorted.
    list->setCurrentRow(2);
    QTRY_VERIFY_WITH_TIMEOUT(download->isEnabled(), Deadline);
    // Device A sits in row 2 at -70. At -40 it becomes the strongest and moves to row 0, and the
    // current row has to go from 2 to 0 with it.
    QVERIFY(simulator.setRssi(bedA, -40));
    QTRY_COMPARE_WITH_TIMEOUT(rows(list).value(0), QString("QVX-740 A    -40   Bed A "), Deadline);
    QCOMPARE(list->currentRow(), 0);
    QCOMPARE(currentText(list), QString("QVX-740 A    -40   Bed A "));

    // A selected device that leaves the list leaves nothing selected.
    QVERIFY(simulator.setAdvertising(bedA, false));
    // Nothing announces that a device has gone silent; the list has to drop it by itself, so this
    // wait gets 60 seconds instead of the usual limit. B and C remain.
    QTRY_COMPARE_WITH_TIMEOUT(list->count(), 2, 60000);
    QCOMPARE(list->currentRow(), -1);
    QVERIFY(!download->isEnabled());

    // Close while discovery runs, then tear down in the program's order.
    QVERIFY(bluez->discovering());
    window->close();
    // The worker stops while the window and the manager are both still alive. Discovery is then
    // checked once, without polling, so it must have ended by the time stopWorker returns.
    ble->stopWorker();
    QVERIFY(!bluez->discovering());
    // The window was given a raw pointer to the manager, so it has to go first.
    window.reset();
    ble.reset();
    // Checked after both objects are gone, so that warnings raised by their destructors count too.
    for (const char *warning : threadWarnings)
        QVERIFY2(!BleLog::contains(warning), warning);
}

// The real program on a virtual display, as a user runs it: it finds the
// simulated monitors, and closing its window while discovery runs ends it
// cleanly.
void TestMainWindowDevices::programClosedByTheUserWhileScanning()
{
    const QString program = QStringLiteral(BRIVANE_BINARY_DIR "/bin/brivane");
    QVERIFY2(QFileInfo(program).isExecutable(), "build the brivane target first");
    const QString xvfb = QStandardPaths::findExecutable("Xvfb");
    QVERIFY2(!xvfb.isEmpty(), "Xvfb is needed (scripts/setup.sh installs it)");

    QProcess server;
    // With -displayfd 1 Xvfb picks a free display itself and writes its number to standard output,
    // so runs side by side do not collide. A line "99" becomes the display ":99".
    server.start(xvfb, {"-displayfd", "1", "-nolisten", "tcp", "-screen", "0", "1280x800x24"});
    QVERIFY(server.waitForStarted());
    QTRY_VERIFY_WITH_TIMEOUT(server.canReadLine(), Deadline);
    const QByteArray display = ":" + server.readLine().trimmed();

    QVERIFY(simulator.addDevice(BrivaneTest::Simulator::monitorProps(bedD, "QVX-740 D", -55)));
    QVERIFY(simulator.addDevice(BrivaneTest::Simulator::monitorProps(bedE, "QVX-740 E", -65)));
    QProcess brivane;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert("DISPLAY", QString::fromLatin1(display));
    environment.insert("QT_QPA_PLATFORM", "xcb");
    brivane.setProcessEnvironment(environment);
    // Qt's warnings go to standard error, so the channels are merged to have them in the output
    // searched at the end.
    brivane.setProcessChannelMode(QProcess::MergedChannels);
    brivane.start(program, QStringList());
    QVERIFY(brivane.waitForStarted());

    QByteArray output;
    // readAll empties the pipe, so the text is gathered in output and nothing is lost between
    // polls, not even lines about E read while still waiting for D. The address must appear in
    // brackets at least twice.
    const auto heard = [&](const QString &address) {
        output += brivane.readAll();
        return output.count(QString("(" + address + ")").toLatin1()) >= 2;
    };
    QTRY_VERIFY_WITH_TIMEOUT(heard(bedD) && heard(bedE), Deadline);
    QVERIFY(bluez->discovering());

    // Once, as soon as the window is there (not in QTRY, which evaluates again).
    bool closed = false;
    QElapsedTimer waited;
    waited.start();
    // The loop ends at the first success, so the program gets one close request. Until the window
    // is mapped under exactly this title, a try returns false and the next follows 50 ms later.
    while (!(closed = closeWindow(display, "Brivane Suite")) && waited.elapsed() < Deadline)
        QTest::qWait(50);
    QVERIFY(closed);
    const bool finished = brivane.waitForFinished(Deadline);
    // A program that hangs is killed first, so that its remaining output can be read and shown as
    // the failure message.
    if (!finished)
        brivane.kill();
    output += brivane.readAll();
    QVERIFY2(finished, output.constData());
    // NormalExit rules out a crash; the exit code alone would not.
    QCOMPARE(brivane.exitStatus(), QProcess::NormalExit);
    QCOMPARE(brivane.exitCode(), 0);
    QVERIFY(!bluez->discovering());
    for (const char *warning : threadWarnings)
        QVERIFY2(!output.contains(warning), output.constData());

    // The display is shut down after the program has ended, since losing it earlier would itself
    // end the program.
    server.terminate();
    QVERIFY(server.waitForFinished(Deadline));
}

BRIVANE_WINDOW_TEST_MAIN(TestMainWindowDevices)
#include "tst_mainwindowdevices.moc"
