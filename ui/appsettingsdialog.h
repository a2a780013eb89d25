#pragma once

#include <QDialog>

class Ble;
class QCheckBox;
class QComboBox;
class QLabel;
class QLineEdit;
class QPushButton;

// Edits the program's own settings: discovery thresholds, device memory,
// record retention and the demonstration mode; offers clearing the store.
// Reads the settings when it opens and writes them on OK only.
class AppSettingsDialog : public QDialog
{
    Q_OBJECT
public:
    AppSettingsDialog(Ble *ble, bool demoMode, QWidget *parent = nullptr);

    // Clearing cannot be done on this store (read-only): the clear button is
    // disabled with reason as its tool tip, before any question is asked.
    void refuseClearing(const QString &reason);
    // The records are in a ward's shared store (named by storeName): its
    // deletions are the ward's, so clearing and the purge are off, and a
    // line in the dialog says why.
    void showSharedStore(const QString &storeName);

signals:
    void clearDatabaseRequested();

private slots:
    void onRssiHighChanged(int index);
    void onRssiLowChanged(int index);
    void onClearDbClicked();
    void onOkClicked();

private:
    void buildLayout();
    void loadSettings();

    Ble *ble = nullptr;
    bool demoMode = false;
    QComboBox *rssiHighCombo = nullptr;
    QComboBox *rssiLowCombo = nullptr;
    QCheckBox *retainDevicesCheck = nullptr;
    QPushButton *clearDbButton = nullptr;
    QCheckBox *deleteOldRecordsCheck = nullptr;
    QLineEdit *retentionDaysEdit = nullptr;
    // Shown when the stored retention was not understood.
    QLabel *retentionProblemLabel = nullptr;
    QCheckBox *demoModeCheck = nullptr;
    QPushButton *okButton = nullptr;
    QPushButton *cancelButton = nullptr;
};
