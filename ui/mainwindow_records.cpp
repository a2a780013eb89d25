// The record side of the main window: the list of stored records by day,
// showing the selected one, storing downloaded records, clearing the store.
#include "mainwindow.h"

#include "ctgdrawer.h"
#include "ctgscrollarea.h"
#include "localclock.h"
#include "recorddb.h"
#include "singlelinetext.h"

#include <QBrush>
#include <QColor>
#include <QFont>
#include <QHash>
#include <QLabel>
#include <QMessageBox>
#include <QMetaObject>
#include <QSignalBlocker>
#include <QTreeWidget>
#include <QVector>
#include <QtDebug>

#include <algorithm>
#include <limits>

namespace {
// At most this many of the newest records are listed.
constexpr int kRecordPageSize = 1000;
// Above every id SQLite issues: ids are 64-bit, and ids past 2^31 - 1 are
// listed too.
constexpr qint64 kAboveEveryId = std::numeric_limits<qint64>::max();

qint64 referenceTick(const RecordInfo &info)
{
    return info.recordStartTick >= 1 ? info.recordStartTick : info.receiveTick;
}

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

void addRecordChild(QTreeWidgetItem *dayItem, qint64 id, const QString &time, const QString &name,
                    double minutes)
{
    // One substitution pass, so a '%' in a label stays as it is.
    const QString text = QStringLiteral("%1   %2 min   %3")
                             .arg(time, QString::number(minutes, 'f', 1), name);
    auto *recordItem = new QTreeWidgetItem(dayItem, QStringList(text));
    recordItem->setData(0, Qt::UserRole, id);
}
} // namespace

void MainWindow::reloadRecordTree()
{
    {
        const QSignalBlocker block(dbTree);
        dbTree->clear();
        if (db) {
            // Built off the tree and inserted in one step: a tree that
            // shows each insertion on its own pays for it item by item.
            const QVector<RecordInfo> infos = db->getRecordInfos(kAboveEveryId, kRecordPageSize);
            showUnreadableRecords(infos.size());
            QList<QTreeWidgetItem *> days;
            QHash<QString, QTreeWidgetItem *> dayByText;
            const LocalClock clock;
            for (const RecordInfo &info : infos) {
                const LocalClock::DayTime when = clock.at(referenceTick(info));
                const QString day = when.date.toString(QStringLiteral("dd.MM.yyyy"));
                QTreeWidgetItem *&dayItem = dayByText[day];
                if (!dayItem) {
                    dayItem = newDayItem(day);
                    days.append(dayItem);
                }
                addRecordChild(dayItem, info.id, when.time.toString(QStringLiteral("HH:mm")),
                               recordName(info), info.duration / 60.0);
            }
            dbTree->addTopLevelItems(days);
            for (QTreeWidgetItem *dayItem : qAsConst(days))
                dayItem->setExpanded(true);
        }
    }

    QTreeWidgetItem *firstDay = dbTree->topLevelItem(0);
    if (firstDay && firstDay->childCount() > 0)
        dbTree->setCurrentItem(firstDay->child(0));
    else
        showPlaceholderPage();
    emptyDbLabel->setVisible(dbTree->topLevelItemCount() == 0);
}

// A damaged store lists fewer records than it holds; the list says so,
// with the number where the store can still count its rows.
void MainWindow::showUnreadableRecords(int listed)
{
    // A full page leaves nothing unlisted to count.
    const qint64 stored = listed < kRecordPageSize ? db->countRecords(kAboveEveryId) : listed;
    QString text;
    if (stored < 0) {
        text = QStringLiteral("Не все записи удалось прочитать из базы: часть записей не показана. "
                              "Сделайте копию файла базы и обратитесь в службу поддержки.");
    } else {
        const qint64 unreadable = std::min<qint64>(stored, kRecordPageSize) - listed;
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
    CtgDrawer drawer(idData.toLongLong(), db);
    // A page that stayed from the previous record would be saved or printed
    // under the selected record's name: one patient's trace filed as another's.
    if (drawer.draw() && !drawer.image.isNull())
        setChartImage(drawer.image);
    else
        showPlaceholderPage();
}

void MainWindow::onRecordDownloaded(QByteArray recordData, QByteArray recordHdr,
                                    int durationSamples, qlonglong recordStartTickMs,
                                    QString deviceLabel, QString deviceSerialId, int *outDbId)
{
    if (!db)
        return;
    // The monitor erases its record once it gets a positive id, so the id is
    // that of a row holding exactly these bytes, the analysis too: one stored
    // before (an erase that failed or never came) or a new one read back and
    // compared.
    // An id the manager cannot be given (above what an int holds) counts
    // as not found; saveRecord then refuses, and the monitor keeps it.
    const qint64 found = db->findRecord(recordData, recordHdr, deviceSerialId);
    int id = found <= RecordDb::highestNewId ? int(found) : 0;
    if (id <= 0) {
        id = db->saveRecord(recordData, recordHdr, durationSamples, recordStartTickMs, deviceLabel,
                            deviceSerialId);
        if (id > 0) {
            const RecordBlobs stored = db->getRecordData(id);
            if (stored.recordData != recordData || stored.recordHdr != recordHdr) {
                qWarning() << "MainWindow::onRecordDownloaded: stored record differs, id" << id;
                db->deleteRecord(id);
                id = 0;
            }
        }
    }
    if (outDbId)
        *outDbId = id;
    if (id > 0)
        QMetaObject::invokeMethod(this, &MainWindow::reloadRecordTree, Qt::QueuedConnection);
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
    reloadRecordTree();
}
