#pragma once

#include "ble.h"

#include <QDialog>
#include <QString>

class MarqueeProgressBar;
class QLabel;
class QProgressBar;
class QPushButton;
class QTimer;

// Runs one download in the Bluetooth manager: shows the monitor, the step
// and the progress, lets the user cancel, and closes on the manager's result.
class DownloadDialog : public QDialog
{
    Q_OBJECT
public:
    DownloadDialog(Ble *ble, const Ble::ScanListItem &target, QWidget *parent = nullptr);
    ~DownloadDialog() override;

    Ble::DownloadResultParam result() const { return downloadResult; }
    static QString downloadOpCaption(const QString &opName);

    // Escape and the window's close button come here: while the download
    // runs they cancel it and the dialog waits for the manager's result, so
    // a record that was stored and erased is never reported as failed.
    void reject() override;

public slots:
    void onPollTimer();
    void onCancelClicked();
    void onBleDownloadFinished(Ble::DownloadResultParam result);

private:
    void refreshStatus();

    Ble *ble = nullptr;
    Ble::ScanListItem target;
    Ble::DownloadResultParam downloadResult;
    bool finished = false;
    bool cancelRequested = false;
    QLabel *idValueLabel = nullptr;
    QLabel *labelValueLabel = nullptr;
    QLabel *statusLabel = nullptr;
    QProgressBar *progressBar = nullptr;
    MarqueeProgressBar *marquee = nullptr;
    QPushButton *cancelBtn = nullptr;
    QTimer *pollTimer = nullptr;
};
