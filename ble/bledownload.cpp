#include "bledownload.h"

#include "bleidentity.h"
#include "blemodegate.h"
#include "blescanregistry.h"
#include "brivanebletio.h"
#include "recorddatafile.h"
#include "syncannotations.h"
#include "xmodem.h"

#include <QDateTime>
#include <QDebug>
#include <QElapsedTimer>

namespace {
constexpr int kHeaderBytes = 256;
constexpr int kBlockBytes = 1024;
// The record data file names its data length after "LENGTH " at offset 32.
constexpr int kLengthTagOffset = 32;
constexpr int kLengthOffset = 39;
// Blocks expected beyond the record data file: the analysis header and slack.
constexpr int kExtraBlocks = 6;
// What a transfer may hold when it announces no length of its own: the
// analysis header, and a record without its tag (refused once received).
constexpr int kUnannouncedTransferBytes = 400000;
constexpr int kStoredPauseMs = 3000;
// The pause is watched in slices, so a cancel in it is seen at once.
constexpr int kPauseSliceMs = 100;
constexpr int kFinalWaitMs = 100;
// What the buffer holds before the first record asks for more.
constexpr int kInitialBufferBytes = 400000;

// The bytes the record data file says it has, its header included: the length
// after "LENGTH " at offset 32 (24 bits, so at most 16 MiB + 256). 0 while the
// tag is not in the bytes given.
int announcedRecordBytes(const unsigned char *data, int size)
{
    const RecordDataFile file(reinterpret_cast<const char *>(data), size);
    if (size <= kLengthOffset + 2 || !file.hasTag(kLengthTagOffset, "LENGTH "))
        return 0;
    return file.dataLength() + kHeaderBytes;
}

int wholeBlocks(int bytes)
{
    return (bytes + kBlockBytes - 1) / kBlockBytes;
}
} // namespace

QString BleTypes::downloadStepName(DownloadStep step)
{
    static const char *const names[] = {
        "downloadOpModeInit",    "downloadOpConnect",    "downloadOpProtocolInit",  "downloadOpIdRead",
        "downloadOpDataRequest", "downloadOpTimeRead",   "downloadOpRecordRead",    "downloadOpRecordHdrRead",
        "downloadOpDbSave",      "downloadOpDataErase",  "downloadOpDisconnect",
    };
    static_assert(sizeof(names) / sizeof(names[0]) == StepDisconnect + 1, "one name per step");
    return QLatin1String(names[step]);
}

BleDownload::BleDownload(BleModeGate &gate, BleScanRegistry &registry, BleIdentityExchange &identity,
                         const QString &adapterPath, QObject *parent)
    : QObject(parent), gate(gate), registry(registry), identity(identity), adapterPath(adapterPath)
{
    transferBuffer.resize(kInitialBufferBytes);
}

void BleDownload::prepare(const ScanListItem &item)
{
    SyncLocker lock(&stateMutex);
    target = item;
    currentStep = BleTypes::StepModeInit;
    progressPercent = 0.0;
    progressIndeterminate = true;
    progressExpectedBytes = 0;
    progressReceivedBytes = 0;
    ticket = true;
}

bool BleDownload::takeTicket()
{
    return ticket.exchange(false);
}

BleTypes::DownloadStep BleDownload::step() const
{
    SyncLocker lock(&stateMutex);
    return currentStep;
}

double BleDownload::progress() const
{
    SyncLocker lock(&stateMutex);
    return progressPercent;
}

bool BleDownload::isProgressIndeterminate() const
{
    SyncLocker lock(&stateMutex);
    return progressIndeterminate;
}

void BleDownload::setStep(BleTypes::DownloadStep step)
{
    SyncLocker lock(&stateMutex);
    currentStep = step;
}

void BleDownload::setProgressComplete()
{
    SyncLocker lock(&stateMutex);
    progressPercent = 100.0;
}

void BleDownload::onBlock(const unsigned char *data, int receivedSoFar)
{
    SyncLocker lock(&stateMutex);
    progressReceivedBytes += kBlockBytes;
    if (progressExpectedBytes == 0) {
        const int declared = announcedRecordBytes(data, receivedSoFar);
        if (declared == 0)
            return;
        progressExpectedBytes = (wholeBlocks(declared) + kExtraBlocks) * kBlockBytes;
        // Until the record names its length there is no figure to show.
        progressIndeterminate = false;
    }
    progressPercent = progressReceivedBytes * 100.0 / progressExpectedBytes;
}

bool BleDownload::readDeviceCounter(BrivaneBleTio &link, const QString &command, quint32 &value)
{
    CommandReply reply = link.transact(command);
    if (!gate.settled() || reply.status != LinkStatus::Ok)
        return false;
    if (reply.text == QLatin1String("ERR"))
        return false;
    bool parsed = false;
    const uint number = reply.text.toUInt(&parsed, 10);
    value = parsed ? number : 0;
    if (!parsed)
        return false;
    reply = link.readReply();
    return gate.settled() && reply.status == LinkStatus::Ok && reply.text == QLatin1String("OK");
}

// The monitor counts seconds since its clock was initialised; the record's
// start is as many seconds before now as the two counters differ, valid only
// while the clock has not been initialised again since the record began.
qint64 BleDownload::readRecordStartTick(BrivaneBleTio &link)
{
    quint32 rtcInitId = 0;
    quint32 recordRtcInitId = 0;
    quint32 curSecond = 0;
    quint32 recordStartSecond = 0;
    if (!readDeviceCounter(link, QStringLiteral("getRtcInitId"), rtcInitId))
        return 0;
    if (!readDeviceCounter(link, QStringLiteral("getRecordRtcInitId"), recordRtcInitId)
        || recordRtcInitId != rtcInitId)
        return 0;
    if (!readDeviceCounter(link, QStringLiteral("getCurSecond"), curSecond))
        return 0;
    const qint64 now = QDateTime::currentMSecsSinceEpoch();
    if (!readDeviceCounter(link, QStringLiteral("getRecordStartSecond"), recordStartSecond))
        return 0;
    const quint32 elapsedSeconds = curSecond - recordStartSecond;   // wraps like the device's counter
    return now - 1000 * qint64(elapsedSeconds);
}

void BleDownload::process()
{
    ScanListItem item;
    {
        SyncLocker lock(&stateMutex);
        item = target;
    }
    // Without a ticket the request was answered already (replaced before this
    // run began) or this is the hold after a run: nothing to fetch.
    if (takeTicket())
        emit finished(run(item));
    // Held until another mode is asked for, or another download.
    while (gate.holds(BleTypes::Download) && !ticket)
        bleWaitWithEvents(kFinalWaitMs);
}

BleDownload::Result BleDownload::run(ScanListItem item)
{
    setStep(BleTypes::StepConnect);
    BrivaneBleTio link;
    Result result;
    bool ok = false;
    // The user still asks for this download (a stop is seen by the link and
    // between the steps that wait).
    const auto stillAsked = [this] { return gate.isRequested(BleTypes::Download); };
    const XModemKeepGoing keepGoing = [this] { return gate.holds(BleTypes::Download); };
    link.setKeepGoing(keepGoing);
    const XModemProgress progress = [this](const unsigned char *data, int receivedSoFar) {
        onBlock(data, receivedSoFar);
    };

    // Each step either goes on or breaks out to the failure exit.
    do {
        if (!link.connectToDevice(item.address, adapterPath))
            break;
        setStep(BleTypes::StepProtocolInit);
        if (identity.probe(link, BleTypes::Download, true) != BleIdentityExchange::ProbeOutcome::InStep)
            break;
        CommandReply reply = link.transact(QStringLiteral("VER"));
        if (reply.status != LinkStatus::Ok || !stillAsked())
            break;
        reply = link.readReply();
        if (reply.status != LinkStatus::Ok || reply.text != QLatin1String("OK") || !stillAsked())
            break;

        setStep(BleTypes::StepIdRead);
        if (identity.read(link, item, BleTypes::Download) != BleIdentityExchange::Outcome::Identified || !stillAsked())
            break;

        setStep(BleTypes::StepDataRequest);
        reply = link.transact(QStringLiteral("READYD"));
        if (reply.status != LinkStatus::Ok)
            break;
        if (reply.text == QLatin1String("NO")) {
            setStep(BleTypes::StepDisconnect);
            result.code = BleTypes::DownloadNoRecord;
            ok = true;
            break;
        }
        if (reply.text != QLatin1String("YES"))
            break;

        setStep(BleTypes::StepTimeRead);
        const qint64 recordStartTickMs = readRecordStartTick(link);

        setStep(BleTypes::StepRecordRead);
        reply = link.transact(QStringLiteral("CONNECT"));
        if (reply.status != LinkStatus::Ok || reply.text != QLatin1String("OK") || !stillAsked())
            break;
        if (link.sendCommand(QStringLiteral("READD")) != LinkStatus::Ok || !stillAsked())
            break;
        // The record is received into what its announced length needs, so a
        // record of any length the tag can say comes off, and a transfer that
        // goes on past it is refused.
        int announced = 0;
        const XModemCapacity recordCapacity = [&announced](const unsigned char *first) {
            announced = announcedRecordBytes(first, kBlockBytes);
            return announced > 0 ? wholeBlocks(announced) * kBlockBytes : kUnannouncedTransferBytes;
        };
        XModemResult received = xModem(link, transferBuffer, keepGoing, progress, recordCapacity);
        result.failure = refusedTransferFailure(received, item, announced);
        if (received.status != XModemResult::Complete || !stillAsked())
            break;
        const RecordDataFile file(transferBuffer.constData(), received.received);
        if (!file.isValid())
            break;
        const int keep = file.dataLength() + kHeaderBytes;
        if (keep > received.received)
            break;
        QByteArray recordData(transferBuffer.constData(), keep);

        setStep(BleTypes::StepRecordHdrRead);
        if (link.sendCommand(QStringLiteral("READ_RS_HDR")) != LinkStatus::Ok || !stillAsked())
            break;
        const XModemCapacity headerCapacity = [](const unsigned char *) { return kUnannouncedTransferBytes; };
        received = xModem(link, transferBuffer, keepGoing, progress, headerCapacity);
        refusedTransferFailure(received, item, 0);
        if (received.status != XModemResult::Complete || !stillAsked())
            break;
        QByteArray recordHdr(transferBuffer.constData(), received.received);
        // Both files are in: the expected total only guessed the header's size.
        setProgressComplete();

        setStep(BleTypes::StepDbSave);
        const int durationSamples = RecordDataFile(recordData).sampleCount() / 16;
        emit recordDownloaded(recordData, recordHdr, durationSamples, recordStartTickMs, item.deviceLabel,
                              item.deviceSerialId, &result.dbId);
        recordData.clear();
        recordHdr.clear();
        // Nothing stored (0), or a demonstration run (-1): the monitor keeps it.
        if (result.dbId <= 0)
            break;

        QElapsedTimer paused;
        paused.start();
        while (paused.elapsed() < kStoredPauseMs && gate.holds(BleTypes::Download))
            bleWaitWithEvents(int(qMin<qint64>(kPauseSliceMs, kStoredPauseMs - paused.elapsed())));
        if (!gate.holds(BleTypes::Download))
            break;

        setStep(BleTypes::StepDataErase);
        reply = link.transact(QStringLiteral("ERASED"));
        if (reply.status != LinkStatus::Ok || reply.text != QLatin1String("OK") || !stillAsked())
            break;
        reply = link.readReply();
        if (reply.status != LinkStatus::Ok || reply.text != QLatin1String("CLEAR") || !stillAsked())
            break;

        setStep(BleTypes::StepDisconnect);
        reply = link.transact(QStringLiteral("DISCON"));
        if (reply.status != LinkStatus::Ok || reply.text != QLatin1String("OK") || !stillAsked())
            break;
        result.code = BleTypes::DownloadSucceeded;
        ok = true;
    } while (false);

    if (ok) {
        registry.storeScanItem(item);
        link.disconnectFromDevice();
    } else {
        link.disconnectFromDevice();
        result.code = stillAsked() ? BleTypes::DownloadFailed : BleTypes::DownloadCancelled;
    }
    if (result.code != BleTypes::DownloadFailed)
        result.failure = BleTypes::FailureUnexplained;
    return result;
}

BleTypes::DownloadFailure BleDownload::refusedTransferFailure(const XModemResult &result, const ScanListItem &item,
                                                              int announced)
{
    const QString device = BrivaneBleTio::addressToText(item.address);
    if (result.status == XModemResult::TooLong) {
        if (announced > 0) {
            qWarning() << "Ble::processDownloadState: record transfer ran past its announced length, refused:"
                       << device << "announced" << announced << "received" << result.received;
            return BleTypes::RecordTooLong;
        }
        qWarning() << "Ble::processDownloadState: transfer ran past" << kUnannouncedTransferBytes
                   << "bytes, refused:" << device;
    } else if (result.status == XModemResult::NoMemory) {
        qWarning() << "Ble::processDownloadState: no memory to receive the record, refused:" << device
                   << "announced" << announced;
        return BleTypes::NoMemoryForRecord;
    }
    return BleTypes::FailureUnexplained;
}
