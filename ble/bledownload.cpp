// Download mode: fetches the one record a monitor holds, hands it over for
// storage and has the monitor erase it only once the store has answered with
// a stored record.
#include "ble.h"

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

void Ble::requestDownload(const Ble::ScanListItem &item)
{
    {
        SyncLocker lock(&stateMutex);
        downloadTarget = item;
        currentDownloadOp = QStringLiteral("downloadOpModeInit");
        progressPercent = 0.0;
        downloadProgressIndeterminate = true;
        progressExpectedBytes = 0;
        progressReceivedBytes = 0;
        downloadTicket = true;
    }
    if (!requestMode(Download) && takeDownloadTicket())
        finishDownload(2, 0);
}

bool Ble::takeDownloadTicket()
{
    SyncLocker lock(&stateMutex);
    return downloadTicket.exchange(false);
}

void Ble::finishDownload(int code, int dbId, int failure)
{
    Ble::DownloadResultParam result;
    result.code = code;
    result.dbId = dbId;
    result.failure = failure;
    emit downloadFinished(result);
}

QString Ble::downloadOpName()
{
    SyncLocker lock(&stateMutex);
    return currentDownloadOp;
}

double Ble::downloadProgress()
{
    SyncLocker lock(&stateMutex);
    return progressPercent;
}

bool Ble::isDownloadProgressIndeterminate()
{
    SyncLocker lock(&stateMutex);
    return downloadProgressIndeterminate;
}

void Ble::setDownloadOp(const char *op)
{
    SyncLocker lock(&stateMutex);
    currentDownloadOp = QLatin1String(op);
}

void Ble::onDownloadBlock(const unsigned char *data, int receivedSoFar)
{
    SyncLocker lock(&stateMutex);
    progressReceivedBytes += kBlockBytes;
    if (progressExpectedBytes == 0) {
        const int declared = announcedRecordBytes(data, receivedSoFar);
        if (declared == 0)
            return;
        progressExpectedBytes = (wholeBlocks(declared) + kExtraBlocks) * kBlockBytes;
        // Until the record names its length there is no figure to show.
        downloadProgressIndeterminate = false;
    }
    progressPercent = progressReceivedBytes * 100.0 / progressExpectedBytes;
}

bool Ble::readDeviceCounter(BrivaneBleTio &link, const QString &command, quint32 &value)
{
    const auto modeHolds = [this] {
        SyncLocker lock(&stateMutex);
        return requestedMode == activeMode;
    };
    CommandReply reply = link.transact(command);
    if (!modeHolds() || reply.status != LinkStatus::Ok)
        return false;
    if (reply.text == QLatin1String("ERR"))
        return false;
    bool parsed = false;
    const uint number = reply.text.toUInt(&parsed, 10);
    value = parsed ? number : 0;
    if (!parsed)
        return false;
    reply = link.readReply();
    return modeHolds() && reply.status == LinkStatus::Ok && reply.text == QLatin1String("OK");
}

// The monitor counts seconds since its clock was initialised; the record's
// start is as many seconds before now as the two counters differ, valid only
// while the clock has not been initialised again since the record began.
qint64 Ble::readRecordStartTick(BrivaneBleTio &link)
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

void Ble::processDownloadState(Ble::ScanListItem item)
{
    // Without a ticket the request was answered already (replaced before this
    // run began) or this is the hold after a run: nothing to fetch.
    if (takeDownloadTicket())
        runDownload(item);
    // Held until another mode is asked for, or another download.
    while (requestedMode == Download && !downloadTicket && !stopRequested)
        waitWithEvents(kFinalWaitMs);
}

void Ble::runDownload(Ble::ScanListItem item)
{
    setDownloadOp("downloadOpConnect");
    BrivaneBleTio link(reconnectGuard);
    int dbId = 0;
    int code = 2;
    int failure = FailureUnexplained;
    bool ok = false;
    const auto modeHolds = [this] { return requestedMode == Download; };
    const XModemKeepGoing keepGoing = [this] { return stillRequested(Download); };
    link.setKeepGoing(keepGoing);
    const XModemProgress progress = [this](const unsigned char *data, int receivedSoFar) {
        onDownloadBlock(data, receivedSoFar);
    };

    // Each step either goes on or breaks out to the failure exit.
    do {
        if (!link.connectToDevice(item.address, adapterPath))
            break;
        setDownloadOp("downloadOpProtocolInit");
        if (!probeCommandChannel(link, Download, true))
            break;
        CommandReply reply = link.transact(QStringLiteral("VER"));
        if (reply.status != LinkStatus::Ok || !modeHolds())
            break;
        reply = link.readReply();
        if (reply.status != LinkStatus::Ok || reply.text != QLatin1String("OK") || !modeHolds())
            break;

        setDownloadOp("downloadOpIdRead");
        if (!readDeviceIdentity(link, item, Download) || !modeHolds())
            break;

        setDownloadOp("downloadOpDataRequest");
        reply = link.transact(QStringLiteral("READYD"));
        if (reply.status != LinkStatus::Ok)
            break;
        if (reply.text == QLatin1String("NO")) {
            setDownloadOp("downloadOpDisconnect");
            code = 1;
            ok = true;
            break;
        }
        if (reply.text != QLatin1String("YES"))
            break;

        setDownloadOp("downloadOpTimeRead");
        const qint64 recordStartTickMs = readRecordStartTick(link);

        setDownloadOp("downloadOpRecordRead");
        reply = link.transact(QStringLiteral("CONNECT"));
        if (reply.status != LinkStatus::Ok || reply.text != QLatin1String("OK") || !modeHolds())
            break;
        if (link.sendCommand(QStringLiteral("READD")) != LinkStatus::Ok || !modeHolds())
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
        failure = refusedTransferFailure(received, item, announced);
        if (received.status != XModemResult::Complete || !modeHolds())
            break;
        const RecordDataFile file(transferBuffer.constData(), received.received);
        if (!file.isValid())
            break;
        const int keep = file.dataLength() + kHeaderBytes;
        if (keep > received.received)
            break;
        QByteArray recordData(transferBuffer.constData(), keep);

        setDownloadOp("downloadOpRecordHdrRead");
        if (link.sendCommand(QStringLiteral("READ_RS_HDR")) != LinkStatus::Ok || !modeHolds())
            break;
        const XModemCapacity headerCapacity = [](const unsigned char *) { return kUnannouncedTransferBytes; };
        received = xModem(link, transferBuffer, keepGoing, progress, headerCapacity);
        refusedTransferFailure(received, item, 0);
        if (received.status != XModemResult::Complete || !modeHolds())
            break;
        QByteArray recordHdr(transferBuffer.constData(), received.received);
        {
            // Both files are in: the expected total only guessed the header's size.
            SyncLocker lock(&stateMutex);
            progressPercent = 100.0;
        }

        setDownloadOp("downloadOpDbSave");
        const int durationSamples = RecordDataFile(recordData).sampleCount() / 16;
        emit recordDownloaded(recordData, recordHdr, durationSamples, recordStartTickMs, item.deviceLabel,
                              item.deviceSerialId, &dbId);
        recordData.clear();
        recordHdr.clear();
        // Nothing stored (0), or a demonstration run (-1): the monitor keeps it.
        if (dbId <= 0)
            break;

        QElapsedTimer paused;
        paused.start();
        while (paused.elapsed() < kStoredPauseMs && modeHolds() && !stopRequested)
            waitWithEvents(int(qMin<qint64>(kPauseSliceMs, kStoredPauseMs - paused.elapsed())));
        if (!modeHolds() || stopRequested)
            break;

        setDownloadOp("downloadOpDataErase");
        reply = link.transact(QStringLiteral("ERASED"));
        if (reply.status != LinkStatus::Ok || reply.text != QLatin1String("OK") || !modeHolds())
            break;
        reply = link.readReply();
        if (reply.status != LinkStatus::Ok || reply.text != QLatin1String("CLEAR") || !modeHolds())
            break;

        setDownloadOp("downloadOpDisconnect");
        reply = link.transact(QStringLiteral("DISCON"));
        if (reply.status != LinkStatus::Ok || reply.text != QLatin1String("OK") || !modeHolds())
            break;
        code = 0;
        ok = true;
    } while (false);

    if (ok) {
        storeScanItem(item);
        link.disconnectFromDevice();
    } else {
        link.disconnectFromDevice();
        code = requestedMode == Download ? 2 : 3;
    }
    finishDownload(code, dbId, code == 2 ? failure : FailureUnexplained);
}

int Ble::refusedTransferFailure(const XModemResult &result, const Ble::ScanListItem &item, int announced)
{
    const QString device = BrivaneBleTio::addressToText(item.address);
    if (result.status == XModemResult::TooLong) {
        if (announced > 0) {
            qWarning() << "Ble::processDownloadState: record transfer ran past its announced length, refused:"
                       << device << "announced" << announced << "received" << result.received;
            return RecordTooLong;
        }
        qWarning() << "Ble::processDownloadState: transfer ran past" << kUnannouncedTransferBytes
                   << "bytes, refused:" << device;
    } else if (result.status == XModemResult::NoMemory) {
        qWarning() << "Ble::processDownloadState: no memory to receive the record, refused:" << device
                   << "announced" << announced;
        return NoMemoryForRecord;
    }
    return FailureUnexplained;
}
