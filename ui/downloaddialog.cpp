/*
 * Shows one download from request to result and keeps the dialog open until the manager reports
 * the end. The constructor asks for the download, and a poll timer then copies the current step,
 * progress and identity into the widgets. Cancelling only sends a request: the dialog closes when
 * downloadFinished arrives, as it does after a success or a failure. The flags cancelRequested and
 * finished keep late polls, repeated clicks and repeated signals from acting again.
 */
#include "downloaddialog.h"

#include "marqueeprogressbar.h"

#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QTimer>
#include <QVBoxLayout>

#include <algorithm>
#include <cmath>

namespace {
constexpr int kPollMs = 100;

const char *const kStyleSheet =
    "QDialog {  background-color: #F7F7F7;}"
    "QLabel#infoCaption {  color: #333333;  font-size: 13px;}"
    "QLabel#idValueLabel {  color: #1A1A1A;  font-size: 13px;  font-family: monospace;}"
    "QLabel#labelValueLabel {  color: #1A1A1A;  font-size: 13px;}"
    "QLabel#statusLabel {  color: #222222;  font-size: 13px;}"
    "QProgressBar {  background-color: #DCDCDC;  border: none;  height: 8px;}"
    "QProgressBar::chunk {  background-color: #3B9EB0;}"
    "QPushButton#cancelBtn {  background-color: #D8D8D8;  color: #1A1A1A;  border: 1px solid #BDBDBD;  "
    "padding: 6px 24px;  font-size: 13px;  min-width: 120px;  min-height: 28px;}"
    "QPushButton#cancelBtn:hover {  background-color: #CACACA;}"
    "QPushButton#cancelBtn:disabled {  background-color: #EFEFEF;  color: #A0A0A0;  border: 1px solid #E0E0E0;}";

QLabel *centredLabel(const QString &text, const char *objectName, QWidget *parent)
{
    auto *label = new QLabel(text, parent);
    label->setObjectName(QLatin1String(objectName));
    label->setAlignment(Qt::AlignCenter);
    // A monitor's label is shown as the text it is, never as markup.
    label->setTextFormat(Qt::PlainText);
    return label;
}
} // namespace

DownloadDialog::DownloadDialog(Ble *ble, const Ble::ScanListItem &target, QWidget *parent)
    : QDialog(parent), ble(ble), target(target)
{
    setWindowTitle(QStringLiteral("Загрузка"));
    setModal(true);
    setMinimumWidth(420);
    setStyleSheet(QLatin1String(kStyleSheet));

    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(28, 20, 28, 22);
    layout->setSpacing(12);

    auto *grid = new QGridLayout;
    grid->setContentsMargins(0, 0, 0, 4);
    grid->setHorizontalSpacing(18);
    grid->setVerticalSpacing(6);
    grid->setColumnStretch(1, 1);
    const bool known = target.identityKnown;
    idValueLabel = centredLabel(known && !target.deviceSerialId.isEmpty() ? target.deviceSerialId.toLower()
                                                                          : QStringLiteral("---"),
                                "idValueLabel", this);
    labelValueLabel = centredLabel(known ? target.deviceLabel : QString(), "labelValueLabel", this);
    grid->addWidget(centredLabel(QStringLiteral("Идентификатор"), "infoCaption", this), 0, 0);
    grid->addWidget(idValueLabel, 0, 1);
    grid->addWidget(centredLabel(QStringLiteral("Метка"), "infoCaption", this), 1, 0);
    grid->addWidget(labelValueLabel, 1, 1);
    layout->addLayout(grid);

    statusLabel = centredLabel(QStringLiteral("Подключение"), "statusLabel", this);
    layout->addWidget(statusLabel);

    progressBar = new QProgressBar(this);
    progressBar->setRange(0, 100);
    progressBar->setValue(0);
    progressBar->setTextVisible(false);
    progressBar->setFixedHeight(8);
    progressBar->hide();
    layout->addWidget(progressBar);

    marquee = new MarqueeProgressBar(this);
    layout->addWidget(marquee);
    layout->addSpacing(4);

    cancelBtn = new QPushButton(QStringLiteral("Отмена"), this);
    cancelBtn->setObjectName(QStringLiteral("cancelBtn"));
    cancelBtn->setCursor(Qt::PointingHandCursor);
    // Only a deliberate click or Escape stops a download: never Enter, and
    // never Space, which a focused button would take as a click.
    cancelBtn->setAutoDefault(false);
    cancelBtn->setDefault(false);
    cancelBtn->setFocusPolicy(Qt::NoFocus);
    connect(cancelBtn, &QPushButton::clicked, this, &DownloadDialog::onCancelClicked);
    auto *buttons = new QHBoxLayout;
    buttons->addStretch();
    buttons->addWidget(cancelBtn);
    buttons->addStretch();
    layout->addLayout(buttons);

    // Ties the dialog's size to the layout's hint, so it follows when the two bars change places
    // or a longer label arrives.
    layout->setSizeConstraint(QLayout::SetFixedSize);
    adjustSize();

    if (ble) {
        // Connected before the request so that an early result is not missed. Being queued, the
        // handler waits for the event loop even if the signal comes during requestDownload(); by
        // then the constructor has created pollTimer, which the handler stops.
        connect(ble, &Ble::downloadFinished, this, &DownloadDialog::onBleDownloadFinished, Qt::QueuedConnection);
        ble->requestDownload(target);
    }

    pollTimer = new QTimer(this);
    connect(pollTimer, &QTimer::timeout, this, &DownloadDialog::onPollTimer);
    pollTimer->start(kPollMs);
    refreshStatus();
}

DownloadDialog::~DownloadDialog()
{
    // Covers a dialog destroyed with its download still running. After a normal end
    // onBleDownloadFinished() has already asked for the scan, and a manager in another mode is
    // left as it is.
    if (ble && ble->currentMode() == Ble::Download)
        ble->requestScan();
}

// Turns the manager's step name into text for the user. The names must match exactly; one not in
// the table, an empty one included, gets the caption for reading record data, so the status line
// is never blank.
QString DownloadDialog::downloadOpCaption(const QString &opName)
{
    static const struct
    {
        const char *op;
        const char *caption;
    } captions[] = {
        {"downloadOpModeInit", "Подключение"},
        {"downloadOpConnect", "Подключение"},
        {"downloadOpProtocolInit", "Инициализация протокола"},
        {"downloadOpIdRead", "Чтение информации об устройстве"},
        {"downloadOpDataRequest", "Проверка наличия записи"},
        {"downloadOpTimeRead", "Синхронизация времени"},
        {"downloadOpRecordRead", "Чтение данных записи"},
        {"downloadOpRecordHdrRead", "Чтение заголовка записи"},
        {"downloadOpDbSave", "Сохранение в базу данных"},
        {"downloadOpDataErase", "Очистка памяти устройства"},
        {"downloadOpDisconnect", "Завершение"},
    };
    for (const auto &entry : captions) {
        if (opName == QLatin1String(entry.op))
            return QString::fromUtf8(entry.caption);
    }
    return QStringLiteral("Чтение данных записи");
}

void DownloadDialog::onPollTimer()
{
    refreshStatus();
}

void DownloadDialog::refreshStatus()
{
    // After a cancel the manager may still be busy with a step, and its caption would overwrite
    // the notice that the download is being stopped.
    if (!ble || finished || cancelRequested)
        return;
    // The identity may be read only once the device is connected, so the labels are filled in from
    // the list when it becomes known. An empty identifier does not replace what is shown.
    for (const Ble::ScanListItem &item : ble->scanList(false)) {
        if (item.address == target.address && item.identityKnown) {
            if (!item.deviceSerialId.isEmpty())
                idValueLabel->setText(item.deviceSerialId.toLower());
            labelValueLabel->setText(item.deviceLabel);
            break;
        }
    }
    statusLabel->setText(downloadOpCaption(ble->downloadOpName()));
    if (!ble->isDownloadProgressIndeterminate()) {
        // The bars are swapped only when the kind of progress has changed; other polls leave their
        // visibility alone.
        if (progressBar->isHidden()) {
            marquee->hide();
            progressBar->show();
        }
        // Rounded and then held within the bar's range before the cast: 41.6 shows as 42, 103 as
        // 100 and -2 as 0. Converting a double that does not fit an int would be undefined.
        const double percent = std::round(ble->downloadProgress());
        progressBar->setValue(int(std::min(100.0, std::max(0.0, percent))));
    } else if (marquee->isHidden()) {
        progressBar->hide();
        marquee->show();
    }
}

void DownloadDialog::onCancelClicked()
{
    if (cancelRequested)
        return;
    // Set first, so that refreshStatus() stops writing to the status line. The dialog stays open
    // here: the manager's finished signal closes it.
    cancelRequested = true;
    cancelBtn->setEnabled(false);
    statusLabel->setText(QStringLiteral("Прерывание..."));
    if (ble)
        ble->requestScan();
}

// Escape and the window's close button arrive here. While a download runs they count as a cancel
// click and the dialog stays; once it has finished, or without a manager, the dialog closes at
// once.
void DownloadDialog::reject()
{
    if (ble && !finished) {
        onCancelClicked();
        return;
    }
    QDialog::reject();
}

void DownloadDialog::onBleDownloadFinished(Ble::DownloadResultParam result)
{
    if (finished)
        return;
    // Set before anything below, so that a second signal is ignored and reject() no longer turns
    // into a cancel request.
    finished = true;
    pollTimer->stop();
    downloadResult = result;
    if (ble)
        ble->requestScan();
    // Only a cancelled download rejects the dialog. A failed one is accepted like a success, and
    // so is one that ended before the cancel took effect; downloadResult tells them apart, so it
    // is stored before the dialog closes.
    if (result.code == Ble::DownloadCancelled)
        QDialog::reject();
    else
        accept();
}
