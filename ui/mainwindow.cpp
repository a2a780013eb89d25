/*
 * Builds the main window and ties the record list, the chart page and the list of nearby monitors
 * to their buttons. A timer polls the Bluetooth manager: each tick copies its scan list into
 * scanItems, redraws the rows from it and works out again which buttons are usable. Row numbers in
 * the list widget are indexes into scanItems, so the two change together in onUiTick. Download and
 * configuration take a copy of the chosen monitor, hold it in the list while their modal dialog
 * runs, and release it afterwards. recordPageShown tells a real page from the placeholder and
 * decides whether saving and printing are offered.
 */
#include "mainwindow.h"

#include "actionicons.h"
#include "afterfirstpaint.h"
#include "appsettingsdialog.h"
#include "clearbutton.h"
#include "ctgscrollarea.h"
#include "deviceconfigdialog.h"
#include "downloaddialog.h"
#include "downloadresultbox.h"
#include "firstpagedrawer.h"
#include "mainwindowsize.h"
#include "recorddb.h"
#include "singlelinetext.h"

#include <QBrush>
#include <QColor>
#include <QDateTime>
#include <QFontMetrics>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QListWidget>
#include <QMenu>
#include <QMessageBox>
#include <QPushButton>
#include <QScreen>
#include <QScrollBar>
#include <QStatusBar>
#include <QSignalBlocker>
#include <QTimer>
#include <QTreeWidget>
#include <QVBoxLayout>
#include <QtDebug>

#include <algorithm>

namespace {
// Period of onUiTick. The dots move one frame per tick, so their nine frames take about 2.7 s, and
// a change of the manager's mode reaches the buttons with the next tick.
constexpr int kUiTickMs = 300;

// Serves both the notice shown at start and the refusal of a download, so the user reads the same
// reason in both places.
QString readOnlyStoreText()
{
    return QStringLiteral("База записей открыта только для чтения (нет прав на запись или диск защищён "
                          "от записи): записи можно смотреть, сохранять и печатать, но не загружать "
                          "и не удалять.");
}

// Each frame is five characters, padded with spaces: the dots fill up from the left, then run out
// towards the right.
const char *const kDotsFrames[] = {".    ", "..   ", "...  ", ".... ", ".....",
                                   " ....", "  ...", "   ..", "    ."};
// Counted from the array, so a frame can be added or removed without touching the wrap-around in
// onUiTick.
constexpr int kDotsFrameCount = int(sizeof(kDotsFrames) / sizeof(kDotsFrames[0]));
// The row of a monitor a dialog is working with.
const char *const kServedRowColour = "#8C959F";
// How long a monitor stays listed after its dialog closed, until discovery,
// started again, finds it: as long as the scan list keeps a silent device.
constexpr qint64 kHeldAfterDialogMs = 20000;

QPushButton *actionButton(const QIcon &icon, const QString &toolTip, QWidget *parent)
{
    auto *button = new QPushButton(parent);
    button->setFixedHeight(44);
    button->setIcon(icon);
    button->setIconSize(QSize(24, 24));
    button->setCursor(Qt::PointingHandCursor);
    button->setToolTip(toolTip);
    // Icon only: screen readers say what it does.
    button->setAccessibleName(toolTip);
    return button;
}

// Returns its argument so that a new layout can be wrapped in the expression that creates it. It
// takes no ownership: the layout belongs to the widget or layout it is attached to.
QBoxLayout *tightLayout(QBoxLayout *layout)
{
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    return layout;
}

// Row text of a monitor in the scan list; every part is shown as plain text.
QString scanRowText(const Ble::ScanListItem &item)
{
    // The label wins over the serial number, a label of spaces counts as none, and an unknown
    // identity leaves the suffix empty. A monitor named M at -60 with serial AB12 and no label is
    // composed as M, -60, (ab12).
    QString suffix;
    if (item.identityKnown && !item.deviceLabel.trimmed().isEmpty())
        suffix = item.deviceLabel;
    else if (item.identityKnown && !item.deviceSerialId.isEmpty())
        suffix = QLatin1Char('(') + item.deviceSerialId.toLower() + QLatin1Char(')');
    // One substitution pass, so a '%' in a monitor's name or label stays as it is.
    return singleLineText(
        QStringLiteral("%1    %2  %3").arg(item.name, QString::number(item.rssi), suffix));
}

// Shows items row for row, changing only what changed: rebuilding the rows
// on every tick would throw a scrolled list back to its top. The row of the
// device at selectedAddress (0: none) becomes current, or no row is. The
// device at servedAddress is greyed and says what is being done with it.
void showScanRows(QListWidget *list, const QVector<Ble::ScanListItem> &items,
                  quint64 selectedAddress, quint64 servedAddress, const QString &activity)
{
    QScrollBar *scroll = list->verticalScrollBar();
    const int scrolledTo = scroll->value();
    // Surplus rows go from the end, since the remaining ones are overwritten in place. takeItem
    // gives up the list's ownership, so the item has to be deleted here.
    while (list->count() > items.size())
        delete list->takeItem(list->count() - 1);
    // Applies the style sheet's font first; otherwise the metrics below could measure the text in
    // the default font.
    list->ensurePolished();
    const QFontMetrics metrics = list->fontMetrics();
    // The rows' padding, as the window's style sheet sets it.
    const int roomForText = list->viewport()->width() - 2 * 10;
    // Stays -1 when the selected monitor is no longer listed, which setCurrentRow takes as no
    // current row.
    int keepRow = -1;
    for (int i = 0; i < items.size(); ++i) {
        const Ble::ScanListItem &item = items.at(i);
        // The activity is checked as well as the address: after its dialog has closed a monitor
        // may still be held, with an empty activity, and its row then looks like any other.
        const bool served = servedAddress != 0 && item.address == servedAddress && !activity.isEmpty();
        const QString text = served ? scanRowText(item) + QStringLiteral(" — ") + activity : scanRowText(item);
        QListWidgetItem *row = list->item(i);
        // There is no item past the last row. A new item given the list as parent appends itself,
        // so it lands at index i.
        if (!row)
            row = new QListWidgetItem(list);
        if (row->text() != text)
            row->setText(text);
        // An invalid variant removes the role, so a row that was greyed returns to the list's own
        // colour.
        const QVariant foreground = served ? QVariant(QBrush(QColor(kServedRowColour))) : QVariant();
        if (row->data(Qt::ForegroundRole) != foreground)
            row->setData(Qt::ForegroundRole, foreground);
        // The full text where the panel is too narrow for it.
        const QString tip = metrics.horizontalAdvance(text) > roomForText ? text : QString();
        if (row->toolTip() != tip)
            row->setToolTip(tip);
        // The first match wins if an address is listed twice.
        if (selectedAddress != 0 && item.address == selectedAddress && keepRow < 0)
            keepRow = i;
    }
    if (list->currentRow() != keepRow)
        list->setCurrentRow(keepRow);
    // Changing the current row can make the view scroll to it, so the old position is restored
    // last. The scroll bar limits the value to its range if the list has become shorter.
    scroll->setValue(scrolledTo);
}
} // namespace

MainWindow::MainWindow(Ble *ble, RecordDb *db, QWidget *parent, FirstPage firstPage)
    : QMainWindow(parent), ble(ble), db(db)
{
    const bool readOnly = db && db->isReadOnly();
    // Demo mode is tested first, so a demo store that is also read-only is titled as a demo.
    setWindowTitle(isDemo()     ? QStringLiteral("Brivane Suite [Демо-режим]")
                   : readOnly ? QStringLiteral("Brivane Suite [только чтение]")
                              : QStringLiteral("Brivane Suite"));
    setMinimumSize(800, 500);
    if (const QScreen *screen = QGuiApplication::primaryScreen())
        resize(mainWindowStartSize(screen->availableGeometry()));

    // Called before buildLayout, so it cannot rely on any widget of the window. Starting this
    // early lets the drawing overlap with the building of the window.
    if (firstPage == FirstPage::AfterFirstPaint)
        startFirstPage();
    buildLayout();
    buildShortcuts();
    setStyleSheet(windowStyleSheet());
    // A single shot of zero length fires when control returns to the event loop. Several starts
    // within one handler therefore end in one redraw.
    pageTimer = new QTimer(this);
    pageTimer->setSingleShot(true);
    pageTimer->setInterval(0);
    connect(pageTimer, &QTimer::timeout, this, &MainWindow::redrawCurrentRecord);
    // The rebuilt list shows its newest record, or the placeholder when it is
    // empty or its newest record cannot be drawn.
    if (firstPage == FirstPage::AfterFirstPaint) {
        deferPages = true;
        rebuildRecordTree(ListStart::FirstScreen);
        deferPages = false;
        // Drops a redraw the rebuild may have queued: the first page is left to showFirstPage,
        // after the window has painted itself once.
        pageTimer->stop();
        runAfterFirstPaint(this, [this] { showFirstPage(); });
    } else {
        reloadRecordTree();
    }

    // Direct, so the slot runs inside the manager's emit, on the emitting thread, and the emit
    // returns after the slot is done. A queued connection would let the manager go on before the
    // record had been handled.
    if (ble)
        connect(ble, &Ble::recordDownloaded, this, &MainWindow::onRecordDownloaded,
                Qt::DirectConnection);

    uiTimer = new QTimer(this);
    connect(uiTimer, &QTimer::timeout, this, &MainWindow::onUiTick);
    uiTimer->start(kUiTickMs);

    // The first tick is 300 ms away, and without a manager onUiTick returns before it reaches the
    // buttons, so their state is set once here.
    updateButtons();
    if (readOnly)
        showNotice(readOnlyStoreText());
    watchSharedStore();
}

// A window without a store counts as not being in demo mode.
bool MainWindow::isDemo() const
{
    return db && db->isDemoMode();
}

// Creates the widgets and has to run once, before anything that reads them, such as updateButtons
// or onUiTick. The object names set here are what the selectors in windowStyleSheet match, so
// renaming one without the other loses its styling.
void MainWindow::buildLayout()
{
    auto *central = new QWidget(this);
    auto *mainLayout = tightLayout(new QVBoxLayout(central));

    auto *topBar = new QWidget(central);
    topBar->setObjectName(QStringLiteral("topBar"));
    topBar->setFixedHeight(28);
    auto *topLayout = new QHBoxLayout(topBar);
    topLayout->setContentsMargins(8, 0, 8, 0);
    topLayout->setSpacing(0);
    // The stretch comes first and pushes the two buttons to the right edge.
    topLayout->addStretch();
    btnAppSettings = new QPushButton(QStringLiteral("..."), topBar);
    btnAppSettings->setObjectName(QStringLiteral("btnAppSettings"));
    btnAppSettings->setFixedSize(36, 24);
    btnAppSettings->setCursor(Qt::PointingHandCursor);
    btnAppSettings->setToolTip(QStringLiteral("Настройки приложения"));
    btnAppSettings->setAccessibleName(QStringLiteral("Настройки приложения"));
    btnAbout = new QPushButton(QStringLiteral("?"), topBar);
    btnAbout->setObjectName(QStringLiteral("btnAbout"));
    btnAbout->setFixedSize(36, 24);
    btnAbout->setCursor(Qt::PointingHandCursor);
    btnAbout->setToolTip(QStringLiteral("О программе"));
    btnAbout->setAccessibleName(QStringLiteral("О программе"));
    // The window's style sheet has no rule for this button, so its frame is removed here.
    btnAbout->setFlat(true);
    topLayout->addWidget(btnAbout);
    topLayout->addWidget(btnAppSettings);
    mainLayout->addWidget(topBar);

    auto *body = tightLayout(new QHBoxLayout);
    mainLayout->addLayout(body, 1);

    auto *leftPanel = new QWidget(central);
    leftPanel->setObjectName(QStringLiteral("leftPanel"));
    // The panel keeps its width and the chart takes the rest: at the minimum window width of 800
    // that leaves 500 for the chart.
    leftPanel->setFixedWidth(300);
    auto *leftLayout = tightLayout(new QVBoxLayout(leftPanel));
    leftLayout->addWidget(buildSearchBar(leftPanel));

    unreadableRecordsLabel = new QLabel(leftPanel);
    unreadableRecordsLabel->setObjectName(QStringLiteral("unreadableRecordsLabel"));
    unreadableRecordsLabel->setTextFormat(Qt::PlainText);
    unreadableRecordsLabel->setWordWrap(true);
    // A hidden widget takes no room in the layout, so the record tree moves up until there is
    // something to report.
    unreadableRecordsLabel->setVisible(false);
    leftLayout->addWidget(unreadableRecordsLabel);

    dbTree = new QTreeWidget(leftPanel);
    dbTree->setObjectName(QStringLiteral("dbTree"));
    dbTree->setHeaderHidden(true);
    dbTree->setIndentation(12);
    dbTree->setRootIsDecorated(false);
    dbTree->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Expanding);
    dbTree->setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    dbTree->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    dbTree->setAccessibleName(QStringLiteral("Записи КТГ"));
    // The one stretched item of the panel: the tree takes whatever height the other rows leave.
    leftLayout->addWidget(dbTree, 1);

    // Never cut silently: how many records there are, and the way to the rest.
    auto *listFooter = new QHBoxLayout;
    listFooter->setContentsMargins(6, 2, 6, 2);
    listStatusLabel = new QLabel(leftPanel);
    listStatusLabel->setObjectName(QStringLiteral("listStatusLabel"));
    listStatusLabel->setTextFormat(Qt::PlainText);
    listStatusLabel->setWordWrap(true);
    btnMoreRecords = new QPushButton(QStringLiteral("Показать ещё"), leftPanel);
    btnMoreRecords->setObjectName(QStringLiteral("btnMoreRecords"));
    btnMoreRecords->setToolTip(QStringLiteral("Показать следующие 1000 более ранних записей"));
    btnMoreRecords->hide();
    listFooter->addWidget(listStatusLabel, 1);
    listFooter->addWidget(btnMoreRecords);
    leftLayout->addLayout(listFooter);
    QWidget *patientPanel = buildPatientPanel(leftPanel);
    // Tints a field whose dynamic property fresh is true. Qt matches such selectors when it
    // polishes a widget, so a later change of the property shows only after the field is polished
    // again.
    patientPanel->setStyleSheet(QStringLiteral("QLineEdit[fresh=\"true\"] { background-color: #FFF4C7; }"));
    leftLayout->addWidget(patientPanel);
    // Needs the four fields to exist, so it comes after the search bar and the patient panel are
    // built.
    addClearButtons({searchEdit, patientNameEdit, hospitalNumberEdit, patientNoteEdit});

    // A child of the viewport, so the text lies over the tree's empty area; the layout set on the
    // viewport keeps it centred as the panel changes size.
    emptyDbLabel = new QLabel(QStringLiteral("Нет сохранённых записей"), dbTree->viewport());
    emptyDbLabel->setObjectName(QStringLiteral("emptyDbLabel"));
    emptyDbLabel->setAlignment(Qt::AlignCenter);
    emptyDbLabel->setTextFormat(Qt::PlainText);
    emptyDbLabel->setStyleSheet(
        QStringLiteral("color: #8C959F; font-size: 13px; background: transparent;"));
    auto *viewportLayout = new QVBoxLayout(dbTree->viewport());
    viewportLayout->addWidget(emptyDbLabel, 0, Qt::AlignCenter);

    btnSavePng = actionButton(makeSaveIcon(), QStringLiteral("Сохранить КТГ в файл PNG"), leftPanel);
    btnSavePng->setObjectName(QStringLiteral("btnSavePng"));
    btnSaveAs = new QPushButton(QStringLiteral("PDF · EDF"), leftPanel);
    btnSaveAs->setObjectName(QStringLiteral("btnSaveAs"));
    btnSaveAs->setFixedHeight(44);
    btnSaveAs->setCursor(Qt::PointingHandCursor);
    btnSaveAs->setToolTip(QStringLiteral("Сохранить КТГ как PDF или EDF"));
    auto *saveAsMenu = new QMenu(btnSaveAs);
    saveAsMenu->setObjectName(QStringLiteral("saveAsMenu"));
    QAction *savePdf = saveAsMenu->addAction(QStringLiteral("Сохранить как PDF"));
    savePdf->setObjectName(QStringLiteral("actionSavePdf"));
    QAction *savePaperPdf = saveAsMenu->addAction(QStringLiteral("Сохранить как PDF в масштабе бумаги"));
    savePaperPdf->setObjectName(QStringLiteral("actionSavePaperPdf"));
    QAction *saveEdf = saveAsMenu->addAction(QStringLiteral("Сохранить как EDF"));
    saveEdf->setObjectName(QStringLiteral("actionSaveEdf"));
    // Paper scale and EDF+ are made from the record itself, so they need
    // a selected record.
    connect(saveAsMenu, &QMenu::aboutToShow, this, [this, savePaperPdf, saveEdf] {
        // Worked out each time the menu opens, so it follows the current selection. The ordinary
        // PDF action needs no such check, because updateButtons disables the whole button when no
        // page is shown.
        const bool record = db && selectedRecordId() > 0;
        savePaperPdf->setEnabled(record);
        saveEdf->setEnabled(record);
    });
    connect(savePdf, &QAction::triggered, this, &MainWindow::onSavePdfClicked);
    connect(savePaperPdf, &QAction::triggered, this, &MainWindow::onSavePaperPdfClicked);
    connect(saveEdf, &QAction::triggered, this, &MainWindow::onSaveEdfClicked);
    // setMenu does not take ownership; the menu is deleted with the button because the button is
    // its parent.
    btnSaveAs->setMenu(saveAsMenu);
    // Only the tool tip gains the shortcut: the accessible name set by actionButton stays as it
    // was.
    btnSavePng->setToolTip(QStringLiteral("Сохранить КТГ в файл PNG (Ctrl+S)"));
    btnPrint = actionButton(makePrintIcon(), QStringLiteral("Печать КТГ"), leftPanel);
    btnPrint->setObjectName(QStringLiteral("btnPrint"));
    btnPrint->setToolTip(QStringLiteral("Печать КТГ (Ctrl+P)"));
    auto *pageButtons = tightLayout(new QHBoxLayout);
    pageButtons->addWidget(btnSavePng);
    pageButtons->addWidget(btnSaveAs);
    pageButtons->addWidget(btnPrint);
    leftLayout->addLayout(pageButtons);

    scanDotsLabel = new QLabel(QStringLiteral("....."), leftPanel);
    scanDotsLabel->setObjectName(QStringLiteral("scanDotsLabel"));
    scanDotsLabel->setTextFormat(Qt::PlainText);
    // The fixed height keeps the list below from jumping when onUiTick clears the dots.
    scanDotsLabel->setFixedHeight(24);
    scanDotsLabel->setAlignment(Qt::AlignCenter);
    leftLayout->addWidget(scanDotsLabel);

    scanListWidget = new QListWidget(leftPanel);
    scanListWidget->setObjectName(QStringLiteral("scanListWidget"));
    scanListWidget->setFixedHeight(170);
    leftLayout->addWidget(scanListWidget);

    btnDownload = actionButton(makeDownloadIcon(), QStringLiteral("Загрузить запись с устройства"),
                               leftPanel);
    btnDownload->setObjectName(QStringLiteral("btnDownload"));
    btnDeviceConfig = actionButton(makeDeviceConfigIcon(),
                                   QStringLiteral("Настройки устройства (ввод метки)"), leftPanel);
    btnDeviceConfig->setObjectName(QStringLiteral("btnDeviceConfig"));
    auto *deviceButtons = tightLayout(new QHBoxLayout);
    deviceButtons->addWidget(btnDownload);
    deviceButtons->addWidget(btnDeviceConfig);
    leftLayout->addLayout(deviceButtons);

    body->addWidget(leftPanel);

    chartView = new CtgScrollArea(central);
    chartView->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Expanding);
    body->addWidget(chartView, 1);

    setCentralWidget(central);

    connect(btnAppSettings, &QPushButton::clicked, this, &MainWindow::onOpenAppSettings);
    connect(btnAbout, &QPushButton::clicked, this, &MainWindow::onAboutClicked);
    connect(dbTree, &QTreeWidget::currentItemChanged, this, &MainWindow::onDbRecordSelected);
    connect(btnSavePng, &QPushButton::clicked, this, &MainWindow::onSavePngClicked);
    connect(btnPrint, &QPushButton::clicked, this, &MainWindow::onPrintClicked);
    // Connected once chartView exists, since the handler goes through updateButtons, which reads
    // the chart's image.
    connect(scanListWidget, &QListWidget::itemSelectionChanged,
            this, &MainWindow::onScanDeviceSelectionChanged);
    connect(btnDownload, &QPushButton::clicked, this, &MainWindow::onDownloadClicked);
    connect(btnDeviceConfig, &QPushButton::clicked, this, &MainWindow::onDeviceConfigClicked);
}

// Styles widgets by object name; the disabled colours show the states set by updateButtons. The 10
// px side padding of the scan rows is repeated in showScanRows, where it decides which rows get a
// tool tip, so the two must change together.
QString MainWindow::windowStyleSheet()
{
    return QStringLiteral(
        "QWidget#topBar { background-color: #EBEBEB; border-bottom: 1px solid #DCDCDC; }"
        "QPushButton#btnAppSettings {  background-color: transparent; color: #333333; border: none;  font-size: 16px; font-weight: bold;}"
        "QPushButton#btnAppSettings:hover { background-color: #DCDCDC; color: #000000; }"
        "QWidget#leftPanel { background-color: #FFFFFF; border-right: 1px solid #E0E0E0; }"
        "QLabel#unreadableRecordsLabel { background-color: #FFF4E5; color: #8A4B00; padding: 6px 8px; "
        "border-bottom: 1px solid #F0D9B5; font-size: 12px; }"
        "QTreeWidget#dbTree {  background-color: #FFFFFF; color: #1A1A1A; border: none; font-size: 13px;}"
        "QTreeWidget#dbTree::item { padding: 6px 8px; }"
        "QTreeWidget#dbTree::item:selected { background-color: #82C2CE; color: #1A1A1A; }"
        "QPushButton#btnSavePng { background-color: #54BDCE; border: none; }"
        "QPushButton#btnSavePng:hover { background-color: #46ADC0; }"
        "QPushButton#btnSavePng:disabled { background-color: #B4DDE4; }"
        "QPushButton#btnSaveAs { background-color: #4C9DCD; border: none; color: #FFFFFF; font-size: 13px; font-weight: bold; }"
        "QPushButton#btnSaveAs:hover { background-color: #3F8CBB; }"
        "QPushButton#btnSaveAs:disabled { background-color: #B1D3E8; }"
        "QPushButton#btnSaveAs::menu-indicator { image: none; width: 0px; }"
        "QPushButton#btnPrint { background-color: #447ECC; border: none; }"
        "QPushButton#btnPrint:hover { background-color: #366FB8; }"
        "QPushButton#btnPrint:disabled { background-color: #AFC6E6; }"
        "QLabel#scanDotsLabel {  background-color: #FFFFFF; color: #54BDCE; font-size: 18px; letter-spacing: 3px;  border-top: 1px solid #EAEAEA;}"
        "QListWidget#scanListWidget {  background-color: #FFFFFF; color: #1A1A1A; border: none; font-size: 13px;}"
        "QListWidget#scanListWidget::item { padding: 6px 10px; }"
        "QListWidget#scanListWidget::item:selected { background-color: #E2F1F4; color: #1A1A1A; }"
        "QPushButton#btnDownload { background-color: #BC5DBB; border: none; }"
        "QPushButton#btnDownload:hover { background-color: #A94EA8; }"
        "QPushButton#btnDownload:disabled { background-color: #DFB6DF; }"
        "QPushButton#btnDeviceConfig { background-color: #7F61CC; border: none; }"
        "QPushButton#btnDeviceConfig:hover { background-color: #6E52B8; }"
        "QPushButton#btnDeviceConfig:disabled { background-color: #C7BBE6; }");
}

// Gives the row the device buttons act on, or -1. With one monitor listed it counts as chosen
// without a click; with three listed and none selected the answer is -1, as a guess could reach
// the wrong monitor.
int MainWindow::effectiveScanRow() const
{
    const int row = scanListWidget->currentRow();
    if (row >= 0 && row < scanItems.size())
        return row;
    return scanItems.size() == 1 ? 0 : -1;
}

// Derives the button states afresh from the page, the scan row and the manager's mode, so it can
// be called at any time after buildLayout and keeps no state of its own.
void MainWindow::updateButtons()
{
    // An image in the view is not enough, since the placeholder is one too.
    const bool hasPage = recordPageShown && !chartView->image().isNull();
    btnSavePng->setEnabled(hasPage);
    btnSaveAs->setEnabled(hasPage);
    btnPrint->setEnabled(hasPage);

    bool ready = effectiveScanRow() >= 0;
    // In any other mode both device buttons are off; the tick that finds the manager idle or
    // scanning again turns them back on.
    if (ready && ble) {
        const int mode = ble->currentMode();
        ready = mode == Ble::Idle || mode == Ble::Scan;
    }

    // Demo mode blocks downloading alone; configuring a monitor still depends on ready. The tool
    // tip is set in both branches so that it matches the state.
    if (isDemo()) {
        btnDownload->setEnabled(false);
        btnDownload->setToolTip(
            QStringLiteral("Загрузка новых записей недоступна в демонстрационном режиме"));
    } else {
        btnDownload->setEnabled(ready);
        btnDownload->setToolTip(QStringLiteral("Загрузить запись с устройства"));
    }
    btnDeviceConfig->setEnabled(ready);
}

void MainWindow::setChartImage(const QImage &image)
{
    chartView->setImage(image);
    // Set before updateButtons, which reads it. A null image thus disables saving and printing.
    recordPageShown = !image.isNull();
    updateButtons();
}

// The chart gets an image here without going through setChartImage, which would count it as a
// record's page and offer it for saving and printing.
void MainWindow::showPlaceholderPage()
{
    chartView->setImage(makePlaceholderImage());
    recordPageShown = false;
    updateButtons();
    sayWhetherPageIsWhole(true);   // no page, so none that is cut
}

// Row changes made by onUiTick do not arrive here: it blocks the list's signals and updates the
// buttons itself.
void MainWindow::onScanDeviceSelectionChanged()
{
    updateButtons();
}

void MainWindow::onUiTick()
{
    if (!ble)
        return;

    const int mode = ble->currentMode();
    // The dots run while the manager scans or retrieves information. In other modes the label is
    // cleared but the frame number is kept, so the movement resumes where it stopped.
    if (mode == Ble::Scan || mode == Ble::InfoRetrieve) {
        dotsFrame = (dotsFrame + 1) % kDotsFrameCount;
        scanDotsLabel->setText(QString::fromLatin1(kDotsFrames[dotsFrame]));
    } else {
        scanDotsLabel->clear();
    }

    QVector<Ble::ScanListItem> snapshot = ble->scanList(true);
    keepHeldDeviceListed(snapshot);
    // The row number refers to the old scanItems, so the address must be read before the new list
    // replaces it. If the selected monitor moves from row 2 to row 0, the selection follows its
    // address instead of jumping to another device.
    const int selectedRow = scanListWidget->currentRow();
    const quint64 selectedAddress =
        selectedRow >= 0 && selectedRow < scanItems.size() ? scanItems.at(selectedRow).address : 0;
    scanItems = snapshot;

    {
        // Rewriting the rows can change the current one several times; with signals blocked, the
        // buttons are updated once, after list and scanItems agree again.
        const QSignalBlocker block(scanListWidget);
        showScanRows(scanListWidget, scanItems, selectedAddress, heldDevice.address, heldActivity);
    }
    updateButtons();
}

// Adds the held monitor to a fresh snapshot. An address of 0 means none is held; a non-empty
// activity means its dialog is open, and then it stays listed without a time limit. Once the
// dialog has closed, it is held until discovery lists it or heldUntilMs passes.
void MainWindow::keepHeldDeviceListed(QVector<Ble::ScanListItem> &snapshot)
{
    if (heldDevice.address == 0)
        return;
    const auto listed = std::find_if(snapshot.cbegin(), snapshot.cend(), [this](const Ble::ScanListItem &item) {
        return item.address == heldDevice.address;
    });
    const bool dialogOpen = !heldActivity.isEmpty();
    // If the dialog closed at 100000 ms, the limit is 120000: a tick at 120001 that still does not
    // find the monitor lets it go.
    if (!dialogOpen && (listed != snapshot.cend() || QDateTime::currentMSecsSinceEpoch() > heldUntilMs)) {
        // Discovery has it again (the selection follows its address), or it is gone.
        heldDevice = Ble::ScanListItem();
        return;
    }
    // Already in the snapshot, so adding it would show the same monitor twice.
    if (listed != snapshot.cend())
        return;
    // Goes in front of the first weaker signal: held at -60 among rows at -50 and -70, it becomes
    // the middle one. With no weaker row the search ends at end() and the monitor is appended.
    const auto weaker = std::find_if(snapshot.begin(), snapshot.end(), [this](const Ble::ScanListItem &item) {
        return item.rssi < heldDevice.rssi;
    });
    snapshot.insert(weaker, heldDevice);
}

// Must be paired with releaseHeldDevice, or the monitor stays listed and greyed. The activity must
// not be empty, because an empty one reads as a closed dialog.
void MainWindow::holdDevice(const Ble::ScanListItem &item, const QString &activity)
{
    heldDevice = item;
    heldActivity = activity;
    // Shown at once: the list would otherwise empty as discovery stops.
    onUiTick();
}

// Clears the activity but keeps the device: its row loses the grey and the note at once, and the
// grace period starts now.
void MainWindow::releaseHeldDevice()
{
    heldActivity.clear();
    heldUntilMs = QDateTime::currentMSecsSinceEpoch() + kHeldAfterDialogMs;
    onUiTick();
}

void MainWindow::onOpenAppSettings()
{
    AppSettingsDialog dialog(ble, isDemo(), this);
    if (db && db->isReadOnly())
        dialog.refuseClearing(QStringLiteral("Очистка недоступна: база записей открыта только для чтения"));
    if (db && db->isShared())
        dialog.showSharedStore(db->databasePath());
    // The dialog asks for the clearing and the window carries it out, while exec is still running.
    connect(&dialog, &AppSettingsDialog::clearDatabaseRequested, this, &MainWindow::clearDatabase);
    dialog.exec();
}

// Shown without a timeout, so the text stays until another message replaces it or it is cleared.
// An empty text leaves the present message alone.
void MainWindow::showNotice(const QString &text)
{
    if (text.isEmpty())
        return;
    statusBar()->showMessage(text);
}

void MainWindow::logDownloadResult(const Ble::ScanListItem &item, const Ble::DownloadResultParam &result)
{
    // 0: stored and erased (the monitor said so); 1: the monitor held no
    // record; 2: failed; 3: cancelled. A positive id is a stored record.
    static const char *const names[] = {"stored and erased", "no record on the device", "failed", "cancelled"};
    // The range check keeps a code without a name from reading past the array.
    const char *name = result.code >= 0 && result.code <= 3 ? names[result.code] : "unknown";
    // noquote stops Qt from adding its own quotes, so those around serial and label are written by
    // hand. A record number together with erased "no" marks a record that is stored while the
    // monitor has not confirmed clearing its memory.
    qInfo().noquote() << "Download result: device" << ('"' + item.deviceSerialId + '"') << "label"
                      << ('"' + singleLineText(item.deviceLabel) + '"') << "result" << name << "record"
                      << (result.dbId > 0 ? QString::number(result.dbId) : QStringLiteral("none")) << "erased"
                      << (result.code == Ble::DownloadSucceeded ? "yes" : "no");
}

// An empty string means no objection to a download. A read-only store is reported first, so
// exhausted numbers are mentioned only for a store that can be written.
QString MainWindow::storeRefusal() const
{
    if (!db)
        return QString();
    if (db->isReadOnly())
        return readOnlyStoreText();
    if (db->idsExhausted())
        return QStringLiteral("В базе записей исчерпаны номера для новых записей: новая запись не может "
                              "быть сохранена. Обратитесь в службу поддержки.");
    return QString();
}

void MainWindow::onDownloadClicked()
{
    const int row = effectiveScanRow();
    if (!ble || row < 0 || row >= scanItems.size())
        return;
    // Refused before the monitor is touched: its record stays where it is.
    const QString refusal = storeRefusal();
    if (!refusal.isEmpty()) {
        // A refusal is never given without a store, so db can be used here.
        qWarning() << "MainWindow: download refused, the store cannot take a record:" << db->databasePath();
        QMessageBox::warning(this, QStringLiteral("Загрузка невозможна"),
                             refusal + QStringLiteral("\nЗапись остаётся в памяти устройства."));
        return;
    }
    // A copy, not a reference: the dialog runs its own event loop, in which onUiTick goes on
    // replacing scanItems.
    const Ble::ScanListItem item = scanItems.at(row);
    holdDevice(item, QStringLiteral("загрузка записи"));
    DownloadDialog dialog(ble, item, this);
    // Cleared before the download runs, so a failure left from an earlier one is not taken for
    // this one's.
    storeStepFailed = false;
    dialog.exec();
    // Called once the dialog has ended, so the grace period counts from its closing and not from
    // its opening.
    releaseHeldDevice();
    logDownloadResult(item, dialog.result());
    // The shared store's own text needs a failed store step and no stored record. With dbId 7 the
    // record did arrive, so downloadResultBox describes the outcome even if the flag is set.
    const DownloadResultBox box = storeStepFailed && db->isShared() && dialog.result().dbId <= 0
                                      ? sharedStoreFailureBox()
                                      : downloadResultBox(dialog.result());
    if (box.title.isEmpty())
        return;
    QMessageBox message(box.icon, box.title, box.text, QMessageBox::Ok, this);
    message.exec();
}

// Follows the same sequence of hold, dialog and release as a download. storeRefusal is not asked,
// since the dialog is given the manager and the monitor but not the store.
void MainWindow::onDeviceConfigClicked()
{
    const int row = effectiveScanRow();
    if (!ble || row < 0 || row >= scanItems.size())
        return;
    // Copied for the same reason as in onDownloadClicked: ticks continue while the dialog is open.
    const Ble::ScanListItem item = scanItems.at(row);
    holdDevice(item, QStringLiteral("настройка"));
    DeviceConfigDialog dialog(ble, item, this);
    dialog.exec();
    releaseHeldDevice();
}
