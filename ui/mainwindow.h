#pragma once

#include "ble.h"
#include "downloadresultbox.h"
#include "recordfinder.h"

#include <QByteArray>
#include <QHash>
#include <QImage>
#include <QMainWindow>
#include <QString>
#include <QVector>

#include <atomic>
#include <memory>

class CtgScrollArea;
class QCheckBox;
class QDateEdit;
class QLabel;
class QLineEdit;
class QListWidget;
class QPushButton;
class QShowEvent;
class QThread;
class FirstPageDrawer;
class QTimer;
class QTreeWidget;
class QTreeWidgetItem;
class RecordDb;

// Shows the patient after the record's name in its list row, the note in
// its tooltip.
void showPatientInRow(QTreeWidgetItem *item, const PatientInfo &patient);

// The program's only top-level window: the stored records with save and
// print on the left, the monitors nearby with download and device
// configuration under them, the selected record's page on the right.
// Without a Bluetooth manager it is a viewer of stored records.
class MainWindow : public QMainWindow
{
    Q_OBJECT
public:
    // When the newest record's page is drawn: at once (before the window
    // is shown), or after the window's first paint, so the window and the
    // list come up without waiting for the page (the program's start-up).
    enum class FirstPage { Immediately, AfterFirstPaint };

    MainWindow(Ble *ble, RecordDb *db, QWidget *parent = nullptr,
               FirstPage firstPage = FirstPage::Immediately);
    // Waits for the search's background read and the first page's thread,
    // if they run.
    ~MainWindow() override;

    // Record list: rebuilt from the store (or the search's matches), its
    // first page; the first record of the first day becomes current.
    void reloadRecordTree();
    // The next page of older records under the listed ones; false when every
    // record is listed already.
    bool loadMoreRecords();
    bool hasMoreRecords() const;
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

    // Shown by "О программе" beside the store's path.
    void setLogFilePath(const QString &path) { logFilePath = path; }

protected:
    void paintEvent(QPaintEvent *event) override;

public slots:
    // Hands a downloaded record to the store's intake and answers its id.
    // Runs on the Bluetooth worker thread through a direct connection: it
    // touches no widget and hands the list refresh to the window's thread.
    void onRecordDownloaded(QByteArray recordData, QByteArray recordHdr, int durationSamples,
                            qlonglong recordStartTickMs, QString deviceLabel,
                            QString deviceSerialId, int *outDbId);
    // Empties the store and the list; refused in a demonstration run.
    void clearDatabase();

private slots:
    void onOpenAppSettings();
    void onSavePngClicked();
    // Beside save as PNG: the page as PDF (one page, or at paper scale) and
    // the record as EDF+.
    void onSavePdfClicked();
    void onSavePaperPdfClicked();
    void onSaveEdfClicked();
    void onPrintClicked();
    void onDownloadClicked();
    void onDeviceConfigClicked();
    void onDbRecordSelected(QTreeWidgetItem *current, QTreeWidgetItem *previous);
    void onScanDeviceSelectionChanged();
    void onUiTick();
    void onDeleteRecordRequested();
    void onSavePatientClicked();
    void onSearchChanged();
    void onAboutClicked();

private:
    void buildLayout();
    QWidget *buildSearchBar(QWidget *parent);
    QWidget *buildPatientPanel(QWidget *parent);
    void buildShortcuts();
    void appendRecordItems(const QVector<RecordInfo> &infos);
    void updateListStatus();
    qint64 currentRecordId() const;
    void showPatientOf(qint64 id);
    void updatePatientButton();
    // Neither a demonstration run nor a read-only store.
    bool patientsWritable() const;
    // A stored download: listed and current, its patient fields ready.
    void showDownloadedRecord(qint64 id);
    void redrawCurrentRecord();
    // A page cut at the widest page says so in the status line.
    void sayWhetherPageIsWhole(bool whole);
    // The current record's page, drawn on the next turn of the event loop
    // (several changes of the current record in one turn draw one page);
    // nothing is saved or printed until then.
    void drawPageLater();
    // Start-up: the newest page drawn and scaled on a thread of its own
    // while the window comes up, shown after the first paint; drawn then if
    // that failed or another record became current.
    void startFirstPage();
    void showFirstPage();
    // The list's first page whole, or (at start-up) only the rows of a
    // first screen, the rest to follow.
    enum class ListStart { WholePage, FirstScreen };
    void rebuildRecordTree(ListStart start);
    // count more rows under the listed ones; false when none were listed.
    bool loadRecords(int count);
    RecordFinder::Query searchQuery() const;
    // The search reads every record once; started in the background when
    // the user turns to the search, so typing rarely waits for it.
    void prepareFinder();
    // The background read's result, waiting for it if it still runs; thrown
    // away if the window changed the store meanwhile.
    void adoptLoadedFinder();
    // The window changed the store: the search's copy follows.
    void finderChanged();
    bool isDemo() const;
    // The placeholder in place of a record's page; nothing to save or print.
    void showPlaceholderPage();
    // The id of the selected record, 0 when none is selected.
    qint64 selectedRecordId() const;
    // Asks where to save, suggesting the PNG name with `extension`; empty
    // when the user cancels.
    QString askSavePath(const QString &caption, const QString &extension, const QString &filter);
    void savePdf(bool paperScale);
    void showUnreadableRecords(qint64 listed);
    // One info line in the log for support: which device, what happened.
    static void logDownloadResult(const Ble::ScanListItem &item, const Ble::DownloadResultParam &result);
    // The monitor a dialog works with stays listed, and selected, while
    // discovery is stopped for the dialog and until discovery finds it again
    // (at most kHeldAfterDialogMs after the dialog closed).
    void holdDevice(const Ble::ScanListItem &item, const QString &activity);
    void releaseHeldDevice();
    void keepHeldDeviceListed(QVector<Ble::ScanListItem> &snapshot);
    // A shared store: other workstations' records and patients appear
    // without F5, and a lost connection is tried again.
    void watchSharedStore();
    void onSharedStoreChanged();
    void onSharedStoreCheck();
    // The box after a download whose record the shared store did not take
    // (the server went away): the record stays on the monitor.
    static DownloadResultBox sharedStoreFailureBox();

    Ble *ble = nullptr;
    RecordDb *db = nullptr;
    QPushButton *btnAppSettings = nullptr;
    QTreeWidget *dbTree = nullptr;
    QPushButton *btnSavePng = nullptr;
    QPushButton *btnSaveAs = nullptr;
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
    bool cutPageNoticeShown = false;   // the status line says the page is cut

    // Paging: the store's ids below nextIdBefore are not listed yet; with a
    // search, the matches from listedCount on.
    qint64 nextIdBefore = 0;
    bool storeHasMore = false;
    int listedCount = 0;
    bool searching = false;
    QVector<RecordInfo> matches;
    QHash<QString, QTreeWidgetItem *> dayItems;
    RecordFinder finder;
    QThread *finderLoader = nullptr;
    RecordFinder loadingFinder;   // written by finderLoader only while it runs
    bool finderChangedWhileLoading = false;

    QLineEdit *searchEdit = nullptr;
    QCheckBox *dateFilterCheck = nullptr;
    QDateEdit *dateFromEdit = nullptr;
    QDateEdit *dateToEdit = nullptr;
    QLabel *listStatusLabel = nullptr;
    QPushButton *btnMoreRecords = nullptr;
    QLineEdit *patientNameEdit = nullptr;
    QLineEdit *hospitalNumberEdit = nullptr;
    QLineEdit *patientNoteEdit = nullptr;
    QPushButton *btnSavePatient = nullptr;
    QLabel *patientHintLabel = nullptr;
    QPushButton *btnAbout = nullptr;
    // The patient as stored for the current record, to tell edits apart.
    PatientInfo shownPatient;
    qint64 patientRecordId = 0;
    QString logFilePath;
    // Selections draw their page later (while typing in the search field,
    // until the first paint at start-up) instead of at once.
    bool deferPages = false;
    QTimer *pageTimer = nullptr;
    std::unique_ptr<FirstPageDrawer> firstPageDrawer;
    QTimer *sharedRefreshTimer = nullptr;
    QTimer *sharedCheckTimer = nullptr;
    bool sharedStoreReachable = true;
    // Set on the worker thread when the store step of a download failed.
    std::atomic<bool> storeStepFailed{false};
};
