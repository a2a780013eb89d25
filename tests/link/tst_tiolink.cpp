// The device link end to end against the simulated BlueZ and monitor:
// connecting, the exact bytes on the wire, credit flow, the monitor's faults
// and XModem transfers with their faults.
#include "brivanebletio.h"
#include "simulator.h"
#include "testenv.h"
#include "xmodem.h"

#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusVariant>
#include <QElapsedTimer>
#include <QProcess>
#include <QRegularExpression>
#include <QTextCodec>

#include <random>

namespace {
const QString kAdapter = QStringLiteral("/org/bluez/hci0");

// Messages collected since init() last cleared the list; tests judge the link's behaviour by
// counting those with a known prefix.
QStringList g_messages;
QtMessageHandler g_previousHandler = nullptr;

// Installed by initTestCase() for the whole run. Passing the text on to the previous handler keeps
// it in the test output as well as in the list.
void collectMessages(QtMsgType type, const QMessageLogContext &context, const QString &text)
{
    g_messages << text;
    if (g_previousHandler)
        g_previousHandler(type, context, text);
}

// Matches the beginning only, because the rest of a message varies with attempt number, device
// path or duration. An empty result means nothing with that prefix was logged since the list was
// cleared.
QStringList messagesStartingWith(const QString &prefix)
{
    QStringList out;
    for (const QString &m : qAsConst(g_messages))
        if (m.startsWith(prefix))
            out << m;
    return out;
}

// Builds the object path BlueZ gives a device: 00:1A:2B:3C:00:01 becomes
// /org/bluez/hci0/dev_00_1A_2B_3C_00_01. The replacement works on a copy, since replace() changes
// the string it is called on.
QString devicePathOf(const QString &address)
{
    return kAdapter + QStringLiteral("/dev_") + QString(address).replace(QLatin1Char(':'), QLatin1Char('_'));
}

// Whether BlueZ reports the GATT characteristic at this path as notifying;
// false also when there is no such object.
bool characteristicNotifying(const QString &path)
{
    // Asks over D-Bus instead of reading the simulator's own state, so that two characteristics of
    // one device can be told apart by path.
    QDBusMessage call = QDBusMessage::createMethodCall(QStringLiteral("org.bluez"), path,
                                                       QStringLiteral("org.freedesktop.DBus.Properties"),
                                                       QStringLiteral("Get"));
    call << QStringLiteral("org.bluez.GattCharacteristic1") << QStringLiteral("Notifying");
    const QDBusMessage reply = QDBusConnection::systemBus().call(call);
    if (reply.type() != QDBusMessage::ReplyMessage || reply.arguments().isEmpty())
        return false;
    // Properties.Get wraps its result in a D-Bus variant, so the QDBusVariant has to be unpacked
    // before the boolean can be read.
    return reply.arguments().constFirst().value<QDBusVariant>().variant().toBool();
}

// Lets expected wire bytes be written as digits: "6385" gives the two bytes 0x63 and 0x85.
QByteArray hex(const char *text)
{
    return QByteArray::fromHex(text);
}

// The generator's sequence is fixed by the C++ standard, so the same size and seed give the same
// bytes in every run and a failing transfer can be repeated.
QByteArray recordBytes(int size, unsigned seed)
{
    std::mt19937 rng(seed);
    QByteArray data(size, 0);
    for (int i = 0; i < size; ++i)
        data[i] = char(rng() & 0xFF);
    return data;
}
// Watches the simulator's bus with dbus-monitor: the method calls made to
// BlueZ's device interface, as "member path" in the order the bus saw them.
class DeviceCallWatch
{
public:
    // Must succeed before the calls of interest are made, since the watch reports only what
    // dbus-monitor prints from then on. Gives false if the program does not start within 10 s or
    // is not seen monitoring within 30 s.
    bool start(const QString &busAddress)
    {
        process.start(QStringLiteral("dbus-monitor"),
                      {QStringLiteral("--address"), busAddress,
                       QStringLiteral("type='method_call',interface='org.bluez.Device1'")});
        if (!process.waitForStarted(10000))
            return false;
        // Monitoring has begun once the bus took the monitor's name back.
        QElapsedTimer elapsed;
        elapsed.start();
        // Reads in steps of at most 100 ms, so the 30 s limit is checked even while nothing
        // arrives. The text is searched as a whole because "member=NameLost" may come split over
        // two reads.
        while (!output.contains("member=NameLost") && elapsed.elapsed() < 30000) {
            process.waitForReadyRead(100);
            output += process.readAllStandardOutput();
        }
        return output.contains("member=NameLost");
    }
    // Asks the process to end and kills it only if it is still there after 5 s. The last wait lets
    // it finish before the QProcess member is destroyed.
    ~DeviceCallWatch()
    {
        process.terminate();
        if (!process.waitForFinished(5000))
            process.kill();
        process.waitForFinished(5000);
    }
    // Takes in whatever has arrived and parses the whole output again, so each call returns the
    // full list since start() and not just the new entries. That makes it suitable for polling
    // with QTRY_COMPARE.
    QStringList calls()
    {
        process.waitForReadyRead(10);
        output += process.readAllStandardOutput();
        QStringList found;
        // Capture 1 is the object path and capture 2 the member, and the result puts them the
        // other way round: "path=/org/bluez/hci0/dev_X; interface=org.bluez.Device1;
        // member=Connect" becomes "Connect /org/bluez/hci0/dev_X". Requiring "method call" at the
        // start of the line keeps out signals such as NameLost.
        static const QRegularExpression call(QStringLiteral("^method call .* path=([^;]+); interface=org\\.bluez\\.Device1; member=(\\w+)"));
        for (const QString &line : QString::fromUtf8(output).split(QLatin1Char('\n'))) {
            const QRegularExpressionMatch match = call.match(line);
            if (match.hasMatch())
                found << match.captured(2) + QLatin1Char(' ') + match.captured(1);
        }
        return found;
    }

private:
    QProcess process;
    // Everything dbus-monitor has printed so far; start() and calls() both append to it and
    // nothing is taken out.
    QByteArray output;
};

} // namespace

// One simulator serves all tests, and they are kept apart by address: each case takes a fresh one
// from nextAddress(), directly or through addMonitor(). Most cases set a fault by name, drive a
// real BrivaneBleTio, then compare its results with what the simulator recorded for that address.
class TestTioLink : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase();
    void init();

    void connectGrantsFirstCreditsAndAnswers_data();
    void connectGrantsFirstCreditsAndAnswers();
    void commandBytesOnWire();
    void cyrillicLabelOneBytePerLetter();
    void receiveCreditGrantsOnWire();
    void transmitCreditIndicationUsesFirstByte();
    void alreadyConnectedDeviceIsNotSentConnect();
    void replyFaults_data();
    void replyFaults();
    void noTransmitCreditsTimesOutWrite();
    void deviceDropFailsEveryLaterRead();

    void transfer_data();
    void transfer();

    void unknownDeviceFails();
    void connectFailsAndCloses_data();
    void connectFailsAndCloses();
    void failedConnectsThenReconnectPause();
    void connectNeverAnsweredIsCancelled();

private:
    QString addMonitor(const QVariantMap &extra = {});
    QString nextAddress();

    BrivaneTest::Simulator sim;
    // Number of addresses handed out. It is not reset between cases, because a reused address
    // would meet the reconnect pause and the state left by an earlier case.
    int deviceCount = 0;
};

// The message handler goes in only after the simulator is up, since a failed QVERIFY2 returns from
// the function at once.
void TestTioLink::initTestCase()
{
    QVERIFY2(sim.start(), qPrintable(sim.errorString()));
    g_previousHandler = qInstallMessageHandler(collectMessages);
}

// Qt Test runs this before each test function and again before each data row, so message counts
// such as "three attempts" cover a single row.
void TestTioLink::init()
{
    g_messages.clear();
}

QString TestTioLink::nextAddress()
{
    // A new address for every case: a device just disconnected is paused for 12 s.
    ++deviceCount;
    // The counter fills the last two octets as quotient and remainder by 256: 10 gives 00:0A and
    // 258 gives 01:02. Upper case is applied at the end because arg() writes hex digits in lower
    // case.
    return QStringLiteral("00:1A:2B:3C:%1:%2").arg(deviceCount / 256, 2, 16, QLatin1Char('0'))
        .arg(deviceCount % 256, 2, 16, QLatin1Char('0')).toUpper();
}

// Entries in extra replace the default properties of the same name. A failure is only logged and
// the address still returned, because QVERIFY cannot be used in a function that returns a value;
// the caller's own checks then fail.
QString TestTioLink::addMonitor(const QVariantMap &extra)
{
    const QString address = nextAddress();
    QVariantMap props = BrivaneTest::Simulator::monitorProps(address, QStringLiteral("QVX-740 test"));
    for (auto it = extra.constBegin(); it != extra.constEnd(); ++it)
        props.insert(it.key(), it.value());
    if (!sim.addDevice(props))
        qWarning() << "addDevice failed:" << sim.errorString();
    return address;
}

void TestTioLink::connectGrantsFirstCreditsAndAnswers_data()
{
    // How the device's GATT objects look; the link must find and use the right ones.
    QTest::addColumn<QString>("fault");
    // Path, relative to the device, of the one characteristic the link should subscribe to for
    // data.
    QTest::addColumn<QString>("dataFromDevicePath");
    QTest::newRow("as usual") << QString() << "service000a/char000d";
    QTest::newRow("UUIDs in upper case") << "upperCaseUuids" << "service000a/char000d";
    // Only the later object carries the device's data.
    QTest::newRow("later duplicate characteristic wins") << "duplicateCharacteristic" << "service000a/char0015";
}

// Follows a session from connecting to disconnecting: the right characteristics are subscribed,
// the first credits granted, commands answered, and the device released.
void TestTioLink::connectGrantsFirstCreditsAndAnswers()
{
    QFETCH(QString, fault);
    QFETCH(QString, dataFromDevicePath);
    const QString address = addMonitor({{"label", QStringLiteral("Bed 4")}});
    if (!fault.isEmpty())
        QVERIFY(sim.setFault(address, fault, true));
    BrivaneBleTio link;
    QVERIFY(link.connectToDevice(BrivaneBleTio::addressFromText(address), kAdapter));
    QVERIFY(!link.isDisconnected());
    QVariantMap state = sim.deviceState(address);
    // Makes sure the simulator really applied the fault; otherwise the row could pass without
    // having tested it.
    if (!fault.isEmpty())
        QVERIFY(state.value("faultsTriggered").toStringList().contains(fault));
    // 0x80 is the first grant of 128 receive credits, written exactly once.
    QCOMPARE(state.value("creditBytesWritten").toByteArray(), hex("80"));
    QVERIFY(state.value("notifying").toBool());
    QVERIFY(state.value("indicating").toBool());
    // Checks both candidates, so subscribing to the wrong one fails as well as missing the right
    // one. A path without an object counts as not notifying.
    for (const char *path : {"service000a/char000d", "service000a/char0015"})
        QCOMPARE(characteristicNotifying(devicePathOf(address) + QLatin1Char('/') + QLatin1String(path)),
                 dataFromDevicePath == QLatin1String(path));

    // An empty command is answered with ERR while the status stays Ok: the status tells how the
    // exchange went, the text what the monitor said.
    CommandReply reply = link.transact(QString());
    QCOMPARE(reply.status, int(LinkStatus::Ok));
    QCOMPARE(reply.text, QStringLiteral("ERR"));
    // The order of replies depends on the command. READI sends its data first and OK second, while
    // GETPRM sends OK first and the value second; each further reply has to be fetched with
    // readReply().
    reply = link.transact(QStringLiteral("READI"));
    QCOMPARE(reply.status, int(LinkStatus::Ok));
    QVERIFY(reply.text.size() >= 39);
    reply = link.readReply();
    QCOMPARE(reply.text, QStringLiteral("OK"));
    reply = link.transact(QStringLiteral("GETPRM LABEL"));
    QCOMPARE(reply.text, QStringLiteral("OK"));
    QCOMPARE(link.readReply().text, QStringLiteral("Bed 4"));

    link.disconnectFromDevice();
    QTRY_VERIFY_WITH_TIMEOUT(!sim.deviceState(address).value("connected").toBool(), 10000);
    state = sim.deviceState(address);
    QVERIFY(!state.value("notifying").toBool());
    // Compares the whole list, so a command the link sent on its own while connecting or closing
    // would show up here.
    QCOMPARE(state.value("commands").toStringList(), (QStringList{"", "READI", "GETPRM LABEL"}));
}

void TestTioLink::commandBytesOnWire()
{
    const QString address = addMonitor();
    BrivaneBleTio link;
    QVERIFY(link.connectToDevice(BrivaneBleTio::addressFromText(address), kAdapter));
    QCOMPARE(link.sendCommand(QStringLiteral("READI")), int(LinkStatus::Ok));
    // The frame is CR LF (0D 0A), the text READI (52 45 41 44 49), then VT FF (0B 0C).
    QTRY_COMPARE(sim.deviceState(address).value("bytesWritten").toByteArray(), hex("0D0A52454144490B0C"));
}

void TestTioLink::cyrillicLabelOneBytePerLetter()
{
    // The expected bytes are Windows-1251, so a Qt build without that codec should fail here and
    // not later with a puzzling byte mismatch.
    QVERIFY(QTextCodec::codecForName("Windows-1251"));
    const QString address = addMonitor();
    BrivaneBleTio link;
    QVERIFY(link.connectToDevice(BrivaneBleTio::addressFromText(address), kAdapter));
    const QString label = QString::fromUtf8("Палата №3 ёЁ");
    const CommandReply reply = link.transact(QStringLiteral("SETPRM LABEL,") + label);
    QCOMPARE(reply.status, int(LinkStatus::Ok));
    QCOMPARE(reply.text, QStringLiteral("OK"));
    const QByteArray wire = sim.deviceState(address).value("bytesWritten").toByteArray();
    // The empty drain write is nothing; the frame is the label's 12 letters, one byte each.
    QCOMPARE(wire, QByteArray("\r\nSETPRM LABEL,") + hex("CFE0EBE0F2E020B93320B8A8") + "\x0B\x0C");
    // Checks both directions: the simulator must decode the label it was sent, and the link must
    // decode the same label when it is read back.
    QCOMPARE(sim.deviceState(address).value("label").toString(), label);
    QCOMPARE(link.transact(QStringLiteral("GETPRM LABEL")).text, QStringLiteral("OK"));
    QCOMPARE(link.readReply().text, label);
}

// Each notification uses up one receive credit, even an empty one. The link tops up to 128 from
// within readBytes(), and only once fewer than 30 are left.
void TestTioLink::receiveCreditGrantsOnWire()
{
    const QString address = addMonitor();
    BrivaneBleTio link;
    QVERIFY(link.connectToDevice(BrivaneBleTio::addressFromText(address), kAdapter));
    // Drops the initial 0x80 grant from the log, so the log holds only grants made from here on.
    QVERIFY(sim.resetLogs(address));
    char c;
    for (int i = 0; i < 98; ++i)
        QVERIFY(sim.sendNotification(address, QByteArray()));
    // 128 - 98 = 30 credits, which is still enough: the read that follows must write no grant.
    QTRY_COMPARE(link.receiveCredits(), 30);
    link.readBytes(&c, 0, 1, 0);
    QCOMPARE(sim.deviceState(address).value("creditBytesWritten").toByteArray(), QByteArray());

    QVERIFY(sim.sendNotification(address, QByteArray()));
    // One credit fewer crosses the limit, and the read grants 128 - 29 = 99 (0x63).
    QTRY_COMPARE(link.receiveCredits(), 29);
    link.readBytes(&c, 0, 1, 0);
    QCOMPARE(sim.deviceState(address).value("creditBytesWritten").toByteArray(), QByteArray(1, char(99)));
    QCOMPARE(link.receiveCredits(), 128);

    for (int i = 0; i < 133; ++i)
        QVERIFY(sim.sendNotification(address, QByteArray()));
    // 128 - 133 = -5: the count may go below zero, and arriving data alone brings no grant. The
    // next read grants 128 + 5 = 133 (0x85), which the log shows after the earlier 0x63.
    QTRY_COMPARE(link.receiveCredits(), -5);
    link.readBytes(&c, 0, 1, 0);
    QCOMPARE(sim.deviceState(address).value("creditBytesWritten").toByteArray(), hex("6385"));
    QCOMPARE(link.receiveCredits(), 128);
}

void TestTioLink::transmitCreditIndicationUsesFirstByte()
{
    const QString address = addMonitor();
    BrivaneBleTio link;
    QVERIFY(link.connectToDevice(BrivaneBleTio::addressFromText(address), kAdapter));
    // The starting count is taken only once the monitor's first grant has arrived, since the later
    // comparisons are relative to it.
    QTRY_VERIFY(link.transmitCredits() > 0);
    const int before = link.transmitCredits();
    // Only the leading 05 counts; adding up all the bytes would give 23 instead of 5.
    QVERIFY(sim.sendIndication(address, hex("050909")));
    QTRY_COMPARE(link.transmitCredits(), before + 5);
    // An empty indication must add nothing, which leaves no change to wait for. The 01 sent after
    // it serves as a marker: a total of exactly 6 more shows that the empty one had no effect.
    QVERIFY(sim.sendIndication(address, QByteArray()));
    QVERIFY(sim.sendIndication(address, hex("01")));
    QTRY_COMPARE(link.transmitCredits(), before + 6);
}

// The first link is still open when the second connects, so the simulator must have counted a
// single Connect although both links report success.
void TestTioLink::alreadyConnectedDeviceIsNotSentConnect()
{
    const QString address = addMonitor();
    BrivaneBleTio first;
    QVERIFY(first.connectToDevice(BrivaneBleTio::addressFromText(address), kAdapter));
    BrivaneBleTio second;
    QVERIFY(second.connectToDevice(BrivaneBleTio::addressFromText(address), kAdapter));
    QCOMPARE(sim.deviceState(address).value("connects").toInt(), 1);
}

// A refusal by the monitor is status 0 with NO or ERR as text, because the exchange itself worked.
// A reply with a broken end keeps the text read so far, while one that is late, endless or absent
// leaves the text empty.
void TestTioLink::replyFaults_data()
{
    QTest::addColumn<QString>("fault");
    QTest::addColumn<QString>("command");
    QTest::addColumn<int>("status");
    QTest::addColumn<QString>("text");
    QTest::newRow("VT not followed by FF") << "malformedReply" << "READYD" << 1 << "NO";
    QTest::newRow("reply too slow") << "slowReplies" << "VER" << 2 << "";
    QTest::newRow("endless frame") << "floodBytes" << "VER" << 1 << "";
    QTest::newRow("no record offered") << "refuseReadyd" << "READYD" << 0 << "NO";
    QTest::newRow("label change refused") << "refuseSetprm" << "SETPRM LABEL,x" << 0 << "ERR";
    QTest::newRow("silent interpreter") << "silent" << "" << 2 << "";
}

void TestTioLink::replyFaults()
{
    QFETCH(QString, fault);
    QFETCH(QString, command);
    QFETCH(int, status);
    QFETCH(QString, text);
    const QString address = addMonitor();
    BrivaneBleTio link;
    QVERIFY(link.connectToDevice(BrivaneBleTio::addressFromText(address), kAdapter));
    // Set only after connecting, so that the fault touches the command and not the connection.
    QVERIFY(sim.setFault(address, fault, true));
    const CommandReply reply = link.transact(command);
    QCOMPARE(reply.status, status);
    QCOMPARE(reply.text, text);
    // Must hold in every row, including the one where the monitor sends a frame without end.
    QVERIFY(link.overflowBytes() == 0);
}

void TestTioLink::noTransmitCreditsTimesOutWrite()
{
    const QString address = addMonitor();
    // Has to be in place before connecting, so that the monitor's first grant is held back too.
    QVERIFY(sim.setFault(address, QStringLiteral("noCredits"), true));
    BrivaneBleTio link;
    QVERIFY(link.connectToDevice(BrivaneBleTio::addressFromText(address), kAdapter));
    QCOMPARE(link.transmitCredits(), 0);
    QCOMPARE(link.sendCommand(QStringLiteral("VER")), int(LinkStatus::Timeout));
    // Without credits nothing at all may reach the monitor, not even the beginning of the frame.
    QCOMPARE(sim.deviceState(address).value("bytesWritten").toByteArray(), QByteArray());
    // A late grant lets the channel work again.
    QVERIFY(sim.grantTxCredits(address, 4));
    QCOMPARE(link.transact(QString()).text, QStringLiteral("ERR"));
}

void TestTioLink::deviceDropFailsEveryLaterRead()
{
    const QString address = addMonitor();
    BrivaneBleTio link;
    QVERIFY(link.connectToDevice(BrivaneBleTio::addressFromText(address), kAdapter));
    QVERIFY(sim.disconnectDevice(address));
    // The drop reaches the link with a delay, so the timing below starts only when the link knows
    // of it.
    QTRY_VERIFY(link.isDisconnected());
    QElapsedTimer t;
    t.start();
    char buf[8];
    QCOMPARE(link.readBytes(buf, 0, 8, 2000).status, int(LinkStatus::LinkError));
    QCOMPARE(link.transact(QStringLiteral("VER")).status, int(LinkStatus::LinkError));
    QCOMPARE(link.readReply().status, int(LinkStatus::LinkError));
    // The first read alone was allowed 2000 ms. All three calls finishing within 1500 ms shows
    // that none waited for data that can no longer come.
    QVERIFY(t.elapsed() < 1500);
}

// Here received is the number of bytes stored, which can be less than was sent, and naks is how
// many 0x15 bytes the link writes during the case.
void TestTioLink::transfer_data()
{
    QTest::addColumn<QString>("fault");
    QTest::addColumn<int>("blocks");
    QTest::addColumn<int>("status");
    QTest::addColumn<int>("received");
    QTest::addColumn<int>("naks");
    QTest::newRow("clean") << QString() << 3 << 0 << 3 * 1024 << 0;
    QTest::newRow("bad CRC block retransmitted") << "badCrcBlock" << 3 << 0 << 3 * 1024 << 1;
    QTest::newRow("repeated block not stored") << "lostAck" << 3 << 0 << 3 * 1024 << 2;
    // The block number is a single byte, so block 256 is sent as 0 and block 257 as 1. Storage
    // must carry on regardless, up to all 258 blocks.
    QTest::newRow("block 256 carries number 0") << QString() << 258 << 0 << 258 * 1024 << 0;
    // 390 blocks take 399360 of the buffer's 400000 bytes and a 391st would need 400384, so it is
    // refused whole while the 390 before it are kept.
    QTest::newRow("391st block overfills the buffer") << QString() << 391 << int(XModemResult::TooLong) << 390 * 1024 << 0;
    QTest::newRow("device drops the link mid-block") << "disconnectMidTransfer" << 8 << 1 << 1024 << 0;
}

void TestTioLink::transfer()
{
    QFETCH(QString, fault);
    QFETCH(int, blocks);
    QFETCH(int, status);
    QFETCH(int, received);
    QFETCH(int, naks);
    // The block count doubles as the seed, so the record's content is reproducible for each row.
    const QByteArray record = recordBytes(blocks * 1024, unsigned(blocks));
    const QString address = addMonitor({{"recordData", record}, {"recordHdr", recordBytes(5120, 7)}});
    if (!fault.isEmpty())
        QVERIFY(sim.setFault(address, fault, true));
    BrivaneBleTio link;
    QVERIFY(link.connectToDevice(BrivaneBleTio::addressFromText(address), kAdapter));
    // Sent with sendCommand() and not transact(), because what follows is the block stream, which
    // xModem() has to read from its first byte.
    QCOMPARE(link.sendCommand(QStringLiteral("READD")), int(LinkStatus::Ok));
    QByteArray buffer(400000, 0);
    // Gets one entry for each stored block, so a block sent again must not add one: three blocks
    // give three entries even when one was repeated.
    QVector<int> progress;
    const XModemResult r = xModem(link, buffer, {},
                                  [&progress](const unsigned char *, int stored) { progress << stored; });
    QCOMPARE(r.status, status);
    QCOMPARE(r.received, received);
    // Compares the stored part with the start of the record, which also holds for transfers that
    // end early.
    QVERIFY(buffer.left(r.received) == record.left(received));
    QCOMPARE(progress.size(), received / 1024);
    QCOMPARE(link.overflowBytes(), qint64(0));
    if (!fault.isEmpty())
        QVERIFY(sim.deviceState(address).value("faultsTriggered").toStringList().contains(fault));

    if (fault == QLatin1String("disconnectMidTransfer")) {
        // Every later read and command fails at once, without waiting out a timeout.
        QVERIFY(link.isDisconnected());
        QElapsedTimer t;
        t.start();
        char c;
        QCOMPARE(link.readBytes(&c, 0, 1, 2000).status, int(LinkStatus::LinkError));
        QCOMPARE(link.transact(QStringLiteral("DISCON")).status, int(LinkStatus::LinkError));
        QVERIFY(t.elapsed() < 1500);
    } else {
        const QByteArray wire = sim.deviceState(address).value("bytesWritten").toByteArray();
        // Counts over everything written since connecting. The READD frame contains no 0x15
        // itself, so each one found is a NAK from the receiver.
        QCOMPARE(wire.count('\x15'), naks);
    }
}

void TestTioLink::unknownDeviceFails()
{
    // BlueZ has no such object: the proxy is still usable, so Connect is
    // tried three times and fails with BlueZ's error.
    BrivaneBleTio link;
    QVERIFY(!link.connectToDevice(BrivaneBleTio::addressFromText(nextAddress()), kAdapter));
    QCOMPARE(messagesStartingWith(QStringLiteral("Connect attempt")).size(), 3);
}

void TestTioLink::connectFailsAndCloses_data()
{
    QTest::addColumn<bool>("monitor");
    QTest::addColumn<QString>("fault");
    QTest::addColumn<QString>("warning");
    // Start of the warning shared by two rows: a device with no TIO service and one lacking a
    // single characteristic must be reported alike.
    const QString notFound = QStringLiteral("Required TIO GATT characteristics not found on");
    QTest::newRow("device without the TIO service") << false << QString() << notFound;
    QTest::newRow("transmit credit characteristic missing") << true << "missingCharacteristic" << notFound;
    // Connected, but the services never resolve: given up after 10 s.
    QTest::newRow("services never resolved") << true << "servicesNeverResolve"
                                             << QStringLiteral("Services not resolved for");
}

// Here Connect itself succeeds and the fault lies in what the device offers, so connectToDevice()
// must fail, warn once with the device's path, and close the connection again.
void TestTioLink::connectFailsAndCloses()
{
    QFETCH(bool, monitor);
    QFETCH(QString, fault);
    QFETCH(QString, warning);
    QString address;
    if (monitor) {
        address = addMonitor();
    } else {
        address = nextAddress();
        // An ordinary device, added without the monitor's properties.
        QVERIFY(sim.addDevice({{"address", address}, {"name", QStringLiteral("Headphones")}}));
    }
    if (!fault.isEmpty())
        QVERIFY(sim.setFault(address, fault, true));
    BrivaneBleTio link;
    QVERIFY(!link.connectToDevice(BrivaneBleTio::addressFromText(address), kAdapter));
    const QStringList warnings = messagesStartingWith(warning);
    QCOMPARE(warnings.size(), 1);
    QVERIFY2(warnings.first().contains(devicePathOf(address)), qPrintable(warnings.first()));
    const QVariantMap state = sim.deviceState(address);
    // Only a failing Connect is tried again; missing services or characteristics end the attempt
    // after one connection.
    QCOMPARE(state.value("connects").toInt(), 1);
    if (!fault.isEmpty())
        QVERIFY(state.value("faultsTriggered").toStringList().contains(fault));
    // The link is closed: BlueZ is told to disconnect.
    QTRY_VERIFY_WITH_TIMEOUT(!sim.deviceState(address).value("connected").toBool(), 10000);
}

void TestTioLink::failedConnectsThenReconnectPause()
{
    const QString address = addMonitor();
    QVERIFY(sim.setFault(address, QStringLiteral("connectFails"), true));
    const quint64 device = BrivaneBleTio::addressFromText(address);
    BrivaneBleTio link;
    QVERIFY(!link.connectToDevice(device, kAdapter));
    const QStringList attempts = messagesStartingWith(QStringLiteral("Connect attempt"));
    QCOMPARE(attempts.size(), 3);
    QVERIFY(attempts.at(2).startsWith(QStringLiteral("Connect attempt 3 failed:")));
    // The three attempts within one call are not held up by the pause, which applies to a later
    // connectToDevice().
    QVERIFY(messagesStartingWith(QStringLiteral("BrivaneBleTio reconnect pause:")).isEmpty());

    // The failed attempt counts as a disconnect: a retry first waits out the pause.
    QVERIFY(sim.setFault(address, QStringLiteral("connectFails"), false));
    // Clears the messages of the first call, so the pause counted below belongs to the retry.
    g_messages.clear();
    QVERIFY(link.connectToDevice(device, kAdapter));
    const QStringList pauses = messagesStartingWith(QStringLiteral("BrivaneBleTio reconnect pause:"));
    QCOMPARE(pauses.size(), 1);
    // Split at spaces, the message has the words "BrivaneBleTio", "reconnect" and "pause:" as
    // fields 0 to 2 and the milliseconds as field 3. Text that is not a number gives 0 and fails
    // the range check.
    const int pauseMs = pauses.first().section(QLatin1Char(' '), 3, 3).toInt();
    // The full pause is 12000 ms, less the time already gone since the failed attempt; the lower
    // limit leaves 4 s for that.
    QVERIFY2(pauseMs > 8000 && pauseMs <= 12000, qPrintable(pauses.first()));
    QVERIFY(pauses.first().endsWith(QStringLiteral(" ms")));
}

// A Connect BlueZ never answers: every attempt the link gives up on is
// cancelled with Disconnect, although "Connected" still reads false, so a
// connection completing later cannot leave the monitor connected for good.
void TestTioLink::connectNeverAnsweredIsCancelled()
{
    const QString address = addMonitor();
    const QString path = devicePathOf(address);
    QVERIFY(sim.setFault(address, QStringLiteral("connectHangs"), true));
    DeviceCallWatch watch;
    // Started before the link exists, so the first Connect cannot be missed.
    QVERIFY(watch.start(sim.busAddress()));

    BrivaneBleTio link;
    QVERIFY(!link.connectToDevice(BrivaneBleTio::addressFromText(address), kAdapter));
    QCOMPARE(messagesStartingWith(QStringLiteral("Connect attempt")).size(), 3);
    // The order matters: each attempt's Disconnect has to come before the next Connect, not in a
    // group at the end.
    const QStringList expected{"Connect " + path, "Disconnect " + path, "Connect " + path, "Disconnect " + path,
                               "Connect " + path, "Disconnect " + path};
    // Polled because dbus-monitor's output can arrive after connectToDevice() has returned.
    QTRY_COMPARE_WITH_TIMEOUT(watch.calls(), expected, 10000);
    QVERIFY(!sim.deviceState(address).value("connected").toBool());
}

BRIVANE_TEST_MAIN(TestTioLink)
#include "tst_tiolink.moc"
