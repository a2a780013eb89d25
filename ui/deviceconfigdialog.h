#pragma once

#include "ble.h"

#include <QDialog>
#include <QElapsedTimer>
#include <QString>

class ConnectionStatusIndicator;
class QLabel;
class QLineEdit;
class QPushButton;
class QTimer;

// Gives one monitor a new label. Holds the manager in Configuration mode for
// the device while open (back to discovery when destroyed), shows whether the
// link is up, and sends the label on apply; the outcome comes back as one
// completion posted to this thread.
class DeviceConfigDialog : public QDialog
{
    Q_OBJECT
public:
    DeviceConfigDialog(Ble *ble, const Ble::ScanListItem &item, QWidget *parent = nullptr);
    ~DeviceConfigDialog() override;

    static QString dialogStyleSheet();
    // Why a label cannot be written as typed, for the user; empty when it can.
    static QString labelRefusal(const QString &label);
    // Where the first character that cannot be written as typed is; -1: none.
    static int firstRefusedCharacter(const QString &label);
    // How long the link may stay down before the dialog says the monitor
    // does not answer (30 s).
    void setNoAnswerAfterMs(int ms) { noAnswerAfterMs = ms; }

private slots:
    void onPollTimer();
    void onApplyClicked();
    void onCancelClicked();

private:
    void buildLayout();
    void refresh();
    void finishApply(bool ok);
    // After noAnswerAfterMs without a link: says so and what to try; she
    // tries again (the manager keeps connecting) or closes.
    void reportNoAnswer();
    void showLabelHint(const QString &text);

    Ble *ble = nullptr;
    Ble::ScanListItem target;
    bool applyInProgress = false;
    ConnectionStatusIndicator *statusIndicator = nullptr;
    QLabel *idValueLabel = nullptr;
    QLineEdit *labelEdit = nullptr;
    QPushButton *applyButton = nullptr;
    QPushButton *cancelButton = nullptr;
    QTimer *pollTimer = nullptr;
    QLabel *labelHint = nullptr;
    QElapsedTimer withoutLink;
    int noAnswerAfterMs = 30000;
    bool noAnswerShown = false;
};
