#pragma once

#include "ble.h"

#include <QByteArray>
#include <QImage>
#include <QMainWindow>
#include <QString>
#include <QVector>

class CtgScrollArea;
class QLabel;
class QListWidget;
class QPushButton;
class QTimer;
class QTreeWidget;
class QTreeWidgetItem;
class RecordDb;

// The program's only top-level window: the stored records with save and
// print on the left, the monitors nearby with download and device
// configuration under them, the selected record's page on the right.
// Without a Bluetooth manager it is a viewer of stored records.
class MainWindow : public QMainWindow
{
    Q_OBJECT
public:
    MainWindow(Ble *ble, RecordDb *db, QWidget *parent = nullptr);

    // Record list: rebuilt completely from the store; the first record of
    // the first day becomes current.
    void reloadRecordTree();
    void addRecordItem(qint64 id, const QString &day, const QString &time, const QString &name,
                       double minutes);

    void updateButtons();
    // One line in the status bar, kept until the next one; empty shows nothing.
    void showNotice(const QString &text);
    // Why a new record cannot be stored in this store (read-only, ids used
    // up), for the user; empty when it can.
    QString storeRefusal() const;
    int effectiveScanRow() const;
    void setChartImage(const QImage &image);

    static QString windowStyleSheet();

public slots:
    // Stores a downloaded record. Runs on the Bluetooth worker thread through
    // a direct connection: it touches no widget and hands the list refresh
    // to the window's thread.
    void onRecordDownloaded(QByteArray recordData, QByteArray recordHdr, int durationSamples,
                            qlonglong recordStartTickMs, QString deviceLabel,
                            QString deviceSerialId, int *outDbId);
    // Empties the store and the list; refused in a demonstration run.
    void clearDatabase();

private slots:
    void onOpenAppSettings();
    void onSavePngClicked();
    void onPrintClicked();
    void onDownloadClicked();
    void onDeviceConfigClicked();
    void onDbRecordSelected(QTreeWidgetItem *current, QTreeWidgetItem *previous);
    void onScanDeviceSelectionChanged();
    void onUiTick();

private:
    void buildLayout();
    bool isDemo() const;
    // The placeholder in place of a record's page; nothing to save or print.
    void showPlaceholderPage();
    void showUnreadableRecords(int listed);
    // One info line in the log for support: which device, what happened.
    static void logDownloadResult(const Ble::ScanListItem &item, const Ble::DownloadResultParam &result);
    // The monitor a dialog works with stays listed, and selected, while
    // discovery is stopped for the dialog and until discovery finds it again
    // (at most kHeldAfterDialogMs after the dialog closed).
    void holdDevice(const Ble::ScanListItem &item, const QString &activity);
    void releaseHeldDevice();
    void keepHeldDeviceListed(QVector<Ble::ScanListItem> &snapshot);

    Ble *ble = nullptr;
    RecordDb *db = nullptr;
    QPushButton *btnAppSettings = nullptr;
    QTreeWidget *dbTree = nullptr;
    QPushButton *btnSavePng = nullptr;
    QPushButton *btnPrint = nullptr;
    QLabel *scanDotsLabel = nullptr;
    QListWidget *scanListWidget = nullptr;
    QPushButton *btnDownload = nullptr;
    QPushButton *btnDeviceConfig = nullptr;
    CtgScrollArea *chartView = nullptr;
    QTimer *uiTimer = nullptr;
    int dotsFrame = 0;
    QVector<Ble::ScanListItem> scanItems;
    Ble::ScanListItem heldDevice;   // address 0: none
    QString heldActivity;           // what its open dialog does; empty once it closed
    qint64 heldUntilMs = 0;
    QLabel *emptyDbLabel = nullptr;
    // Above the list: how many stored records could not be read.
    QLabel *unreadableRecordsLabel = nullptr;
    // The chart view shows the current record's page (not the placeholder).
    bool recordPageShown = false;
};
