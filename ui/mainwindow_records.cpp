// The record side of the main window: the list of stored records by day,
// showing the selected one, storing downloaded records, clearing the store.
#include "mainwindow.h"

#include "afterfirstpaint.h"
#include "ctgdrawer.h"
#include "ctgscrollarea.h"
#include "firstpagedrawer.h"
#include "localclock.h"
#include "pagegeometry.h"
#include "recorddb.h"
#include "recordintake.h"
#include "singlelinetext.h"

#include <QBrush>
#include <QColor>
#include <QFont>
#include <QHash>
#include <QLabel>
#include <QMessageBox>
#include <QMetaObject>
#include <QPushButton>
#include <QSignalBlocker>
#include <QStatusBar>
#include <QScreen>
#include <QTimer>
#include <QTreeWidget>
#include <QVector>
#include <QtDebug>

#include <algorithm>
#include <limits>
#include <utility>

namespace {
// The list reads this many records at a time, newest first; older ones
// follow as the user scrolls to the end or asks for them.
constexpr int kRecordPageSize = 1000;
// At start-up the first page comes in two steps: rows enough for a tall
// screen before the window's first paint, the rest once the newest page
// is on screen.
constexpr int kFirstScreenRows = 100;
// Above every id SQLite issues: ids are 64-bit, and ids past 2^31 - 1 are
// listed too.
constexpr qint64 kAboveEveryId = std::numeric_limits<qint64>::max();
// The row's text without its patient.
constexpr int kRowTextRole = Qt::UserRole + 1;

QString recordName(const RecordInfo &info)
{
    return singleLineText(info.label.trimmed().isEmpty() ? info.deviceId.toLower() : info.label);
}

// A day item, not yet in a tree (so not yet expanded).
QTreeWidgetItem *newDayItem(const QString &day)
{
    static const QBrush dayColour(QColor(0x3B, 0x8D, 0x9E));
    auto *dayItem = new QTreeWidgetItem(QStringList(day));
    dayItem->setFlags(Qt::ItemIsEnabled);
    QFont font = dayItem->font(0);
    font.setPointSize(13);
    dayItem->setFont(0, font);
    dayItem->setForeground(0, dayColour);
    return dayItem;
}

QTreeWidgetItem *addRecordChild(QTreeWidgetItem *dayItem, qint64 id, const QString &time, const QString &name,
                                double minutes)
{
    // One substitution pass, so a '%' in a label stays as it is.
    const QString text = QStringLiteral("%1   %2 min   %3")
                             .arg(time, QString::number(minutes, 'f', 1), name);
    auto *recordItem = new QTreeWidgetItem(dayItem, QStringList(text));
    recordItem->setData(0, Qt::UserRole, id);
    recordItem->setData(0, kRowTextRole, text);
    // The panel is narrow: the whole row, whatever it cuts off.
    recordItem->setToolTip(0, text);
    return recordItem;
}

} // namespace

// The record's row with its patient after the name, and its note in the
// row's tooltip.
void showPatientInRow(QTreeWidgetItem *item, const PatientInfo &patient)
{
    QString text = item->data(0, kRowTextRole).toString();
    const QString who = singleLineText(patient.shortText());
    if (!who.isEmpty())
        text += QStringLiteral(" — ") + who;
    item->setText(0, text);
    QString tip = text;
    if (!patient.note.trimmed().isEmpty())
        tip += QStringLiteral("\nЗаметка: ") + singleLineText(patient.note.trimmed());
    item->setToolTip(0, tip);
}

void MainWindow::appendRecordItems(const QVector<RecordInfo> &infos)
{
    // Built off the tree and inserted in one step: a tree that shows each
    // insertion on its own pays for it item by item.
    QList<QTreeWidgetItem *> newDays;
    const LocalClock clock;
    for (const RecordInfo &info : infos) {
        const LocalClock::DayTime when = clock.at(RecordFinder::referenceTick(info));
        const QString day = when.date.toString(QStringLiteral("dd.MM.yyyy"));
        QTreeWidgetItem *&dayItem = dayItems[day];
        if (!dayItem) {
            dayItem = newDayItem(day);
            newDays.append(dayItem);
        }
        QTreeWidgetItem *item = addRecordChild(dayItem, info.id, when.time.toString(QStringLiteral("HH:mm")),
                                               recordName(info), info.duration / 60.0);
        if (!info.patient.isEmpty())
            showPatientInRow(item, info.patient);
    }
    listedCount += infos.size();
    dbTree->addTopLevelItems(newDays);
    for (QTreeWidgetItem *dayItem : qAsConst(newDays))
        dayItem->setExpanded(true);
}

bool MainWindow::hasMoreRecords() const
{
    return searching ? listedCount < matches.size() : storeHasMore;
}

bool MainWindow::loadMoreRecords()
{
    // Up to the next whole page: a first screen's rows become a page.
    return loadRecords(kRecordPageSize - listedCount % kRecordPageSize);
}

bool MainWindow::loadRecords(int count)
{
    if (!db || !hasMoreRecords())
        return false;
    QVector<RecordInfo> page;
    if (searching) {
        page = matches.mid(listedCount, count);
    } else {
        page = db->getRecordInfos(nextIdBefore, count);
        storeHasMore = page.size() == count;
        if (!page.isEmpty())
            nextIdBefore = page.last().id;
    }
    {
        const QSignalBlocker block(dbTree);
        appendRecordItems(page);
    }
    // The store's last page: what it holds and could not give is named.
    if (!searching && !storeHasMore)
        showUnreadableRecords(listedCount);
    updateListStatus();
    return !page.isEmpty();
}

void MainWindow::reloadRecordTree()
{
    rebuildRecordTree(ListStart::WholePage);
}

void MainWindow::rebuildRecordTree(ListStart start)
{
    {
        const QSignalBlocker block(dbTree);
        dbTree->clear();
    }
    dayItems.clear();
    listedCount = 0;
    nextIdBefore = kAboveEveryId;
    storeHasMore = db != nullptr;
    const RecordFinder::Query query = searchQuery();
    searching = db && !query.isEmpty();
    matches.clear();
    unreadableRecordsLabel->hide();
    if (db) {
        if (searching) {
            if (!finder.isLoaded())
                adoptLoadedFinder();
            if (!finder.isLoaded())
                finder.load(*db);
            matches = finder.find(query);
        }
        loadRecords(start == ListStart::FirstScreen ? kFirstScreenRows : kRecordPageSize);
    }

    QTreeWidgetItem *firstDay = dbTree->topLevelItem(0);
    if (firstDay && firstDay->childCount() > 0) {
        dbTree->setCurrentItem(firstDay->child(0));
    } else {
        showPlaceholderPage();
        showPatientOf(0);
    }
    emptyDbLabel->setText(searching ? QStringLiteral("Ничего не найдено") : QStringLiteral("Нет сохранённых записей"));
    emptyDbLabel->setVisible(dbTree->topLevelItemCount() == 0);
    updateListStatus();
}

void MainWindow::updateListStatus()
{
    QString text;
    if (searching)
        text = QStringLiteral("Найдено: %1").arg(matches.size());
    else if (!hasMoreRecords())
        text = QStringLiteral("Записей: %1").arg(listedCount);
    // Counting the whole store would cost every start a scan of it; that
    // there are more is enough to say.
    if (hasMoreRecords())
        text = (searching ? text + QStringLiteral(", показано %1").arg(listedCount)
                          : QStringLiteral("Показано записей: %1, есть более ранние").arg(listedCount))
               + QStringLiteral(" — прокрутите вниз или нажмите «Показать ещё»");
    listStatusLabel->setText(text);
    listStatusLabel->setToolTip(text);
    btnMoreRecords->setVisible(hasMoreRecords());
}

// A damaged store lists fewer records than it holds; once the list has
// reached the store's end it says so, with the number where the store can
// still count its rows.
void MainWindow::showUnreadableRecords(qint64 listed)
{
    const qint64 stored = db->countRecords(kAboveEveryId);
    QString text;
    if (stored < 0) {
        text = QStringLiteral("Не все записи удалось прочитать из базы: часть записей не показана. "
                              "Сделайте копию файла базы и обратитесь в службу поддержки.");
    } else {
        const qint64 unreadable = stored - listed;
        if (unreadable > 0)
            text = QStringLiteral("Не удалось прочитать записей из базы: %1. Они не показаны. "
                                  "Сделайте копию файла базы и обратитесь в службу поддержки.")
                       .arg(unreadable);
    }
    if (!text.isEmpty())
        qWarning() << "MainWindow: records that could not be read are not listed: listed" << listed
                   << "stored" << stored;
    unreadableRecordsLabel->setText(text);
    unreadableRecordsLabel->setVisible(!text.isEmpty());
}

void MainWindow::addRecordItem(qint64 id, const QString &day, const QString &time,
                               const QString &name, double minutes)
{
    QTreeWidgetItem *dayItem = nullptr;
    for (int i = 0; i < dbTree->topLevelItemCount() && !dayItem; ++i) {
        if (dbTree->topLevelItem(i)->text(0) == day)
            dayItem = dbTree->topLevelItem(i);
    }
    if (!dayItem) {
        dayItem = newDayItem(day);
        dbTree->addTopLevelItem(dayItem);
        dayItem->setExpanded(true);
        dayItems.insert(day, dayItem);
    }
    addRecordChild(dayItem, id, time, name, minutes);
}

void MainWindow::onDbRecordSelected(QTreeWidgetItem *current, QTreeWidgetItem *)
{
    if (!current || !db)
        return;
    const QVariant idData = current->data(0, Qt::UserRole);
    if (!idData.isValid())
        return;
    showPatientOf(idData.toLongLong());
    if (deferPages)
        drawPageLater();
    else
        redrawCurrentRecord();
}

void MainWindow::drawPageLater()
{
    // The page on screen is not the selected record's until it is drawn.
    recordPageShown = false;
    updateButtons();
    pageTimer->start();
}

void MainWindow::startFirstPage()
{
    // The newest record, which the list makes current; started before the
    // window is built, so the page is ready when the window is on screen.
    const qint64 newest = db ? db->getRecordIds(kAboveEveryId, 1).value(0) : 0;
    if (newest <= 0)
        return;
    // A maximized window can take the screen's whole free area.
    QSize most = size();
    if (const QScreen *shownOn = screen())
        most = most.expandedTo(shownOn->availableGeometry().size());
    firstPageDrawer = std::make_unique<FirstPageDrawer>(*db, newest, most);
}

void MainWindow::paintEvent(QPaintEvent *event)
{
    QMainWindow::paintEvent(event);
    // On screen at its size now (a desktop may maximize a window after it is
    // shown): the page is scaled for the view while the rest paints.
    if (firstPageDrawer)
        firstPageDrawer->scaleFor(chartView->room());
}

void MainWindow::showFirstPage()
{
    const qint64 id = firstPageDrawer ? firstPageDrawer->recordId() : 0;
    const FirstPageDrawer::Page page = firstPageDrawer ? firstPageDrawer->take() : FirstPageDrawer::Page();
    firstPageDrawer.reset();
    // The rest of the list's first page once the page has reached the
    // screen, on a turn of its own: what waits for that turn comes first.
    runAfterFirstPaint(chartView->widget(), [this] {
        QTimer::singleShot(0, this, [this] {
            if (listedCount < kRecordPageSize)
                loadMoreRecords();
        });
    });
    if (id > 0 && currentRecordId() == id && !page.image.isNull()) {
        chartView->setPrescaledImage(page.image, page.scaled);
        recordPageShown = true;
        updateButtons();
        sayWhetherPageIsWhole(page.wholeRecord);
    } else {
        drawPageLater();
    }
}

void MainWindow::redrawCurrentRecord()
{
    pageTimer->stop();
    const qint64 id = currentRecordId();
    if (id <= 0 || !db)
        return;
    CtgDrawer drawer(db->getRecord(id));
    // A page that stayed from the previous record would be saved or printed
    // under the selected record's name: one patient's trace filed as another's.
    if (drawer.draw() && !drawer.image.isNull()) {
        setChartImage(drawer.image);
        sayWhetherPageIsWhole(drawer.showsWholeRecord);
    } else {
        showPlaceholderPage();
    }
}

void MainWindow::sayWhetherPageIsWhole(bool whole)
{
    const QString cut = QStringLiteral("Запись длиннее %1 часов: на странице показаны только первые %1 часов. "
                                       "В базе запись сохранена полностью; всю её можно сохранить кнопкой «PDF · EDF» → "
                                       "«Сохранить как EDF».")
                            .arg(PageGeometry::MaxPageMinutes / 60);
    if (!whole) {
        showNotice(cut);
        cutPageNoticeShown = true;
    } else if (cutPageNoticeShown) {
        // Asked only then: statusBar() makes a bar where there was none,
        // and the view would lose room and scale its page again.
        cutPageNoticeShown = false;
        if (statusBar()->currentMessage() == cut)
            statusBar()->clearMessage();
    }
}

void MainWindow::onRecordDownloaded(QByteArray recordData, QByteArray recordHdr,
                                    int durationSamples, qlonglong recordStartTickMs,
                                    QString deviceLabel, QString deviceSerialId, int *outDbId)
{
    if (!db)
        return;
    // On the worker thread: the intake stores and verifies; the window only
    // shows the record, on its own thread.
    const int id = RecordIntake(*db).take(
        {recordData, recordHdr, durationSamples, recordStartTickMs, deviceLabel, deviceSerialId});
    if (outDbId)
        *outDbId = id;
    storeStepFailed = id <= 0;
    if (id > 0)
        QMetaObject::invokeMethod(this, [this, id] { showDownloadedRecord(id); }, Qt::QueuedConnection);
}

void MainWindow::clearDatabase()
{
    if (!db || db->isDemoMode())
        return;
    if (db->isReadOnly()) {
        qWarning() << "MainWindow: clearing refused, the store is read-only:" << db->databasePath();
        QMessageBox::warning(this, QStringLiteral("Очистка невозможна"),
                             QStringLiteral("База записей открыта только для чтения: записи не удалены."));
        return;
    }
    db->clear();
    finderChanged();
    finder.unload();
    reloadRecordTree();
}
