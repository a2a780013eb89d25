// The record side of the main window: the list of stored records by day,
// showing the selected one, storing downloaded records, clearing the store.
#include "mainwindow.h"

#include "ctgdrawer.h"
#include "ctgscrollarea.h"
#include "recorddb.h"

#include <QBrush>
#include <QColor>
#include <QDateTime>
#include <QLabel>
#include <QMetaObject>
#include <QSignalBlocker>
#include <QTreeWidget>

namespace {
// At most this many of the newest records are listed.
constexpr int kRecordPageSize = 1000;
constexpr int kHighestId = 2147483647;

QDateTime referenceTime(const RecordInfo &info)
{
    const qint64 tick = info.recordStartTick >= 1 ? info.recordStartTick : info.receiveTick;
    return QDateTime::fromMSecsSinceEpoch(tick);
}

QString recordName(const RecordInfo &info)
{
    return info.label.trimmed().isEmpty() ? info.deviceId.toLower() : info.label;
}
} // namespace

void MainWindow::reloadRecordTree()
{
    {
        const QSignalBlocker block(dbTree);
        dbTree->clear();
        if (db) {
            const QList<int> ids = db->getRecordIds(kHighestId, kRecordPageSize);
            for (int id : ids) {
                const RecordInfo info = db->getRecordInfo(id);
                const QDateTime when = referenceTime(info);
                addRecordItem(id, when.toString(QStringLiteral("dd.MM.yyyy")),
                              when.toString(QStringLiteral("HH:mm")), recordName(info),
                              info.duration / 60.0);
            }
        }
    }

    QTreeWidgetItem *firstDay = dbTree->topLevelItem(0);
    if (firstDay && firstDay->childCount() > 0)
        dbTree->setCurrentItem(firstDay->child(0));
    else
        setChartImage(makePlaceholderImage());
    emptyDbLabel->setVisible(dbTree->topLevelItemCount() == 0);
}

void MainWindow::addRecordItem(int id, const QString &day, const QString &time,
                               const QString &name, double minutes)
{
    QTreeWidgetItem *dayItem = nullptr;
    for (int i = 0; i < dbTree->topLevelItemCount() && !dayItem; ++i) {
        if (dbTree->topLevelItem(i)->text(0) == day)
            dayItem = dbTree->topLevelItem(i);
    }
    if (!dayItem) {
        dayItem = new QTreeWidgetItem(dbTree, QStringList(day));
        dayItem->setFlags(Qt::ItemIsEnabled);
        QFont font = dayItem->font(0);
        font.setPointSize(13);
        dayItem->setFont(0, font);
        dayItem->setForeground(0, QBrush(QColor(QStringLiteral("#3B8D9E"))));
        dayItem->setExpanded(true);
    }
    // One substitution pass, so a '%' in a label stays as it is.
    const QString text = QStringLiteral("%1   %2 min   %3")
                             .arg(time, QString::number(minutes, 'f', 1), name);
    auto *recordItem = new QTreeWidgetItem(dayItem, QStringList(text));
    recordItem->setData(0, Qt::UserRole, id);
}

void MainWindow::onDbRecordSelected(QTreeWidgetItem *current, QTreeWidgetItem *)
{
    if (!current || !db)
        return;
    const QVariant idData = current->data(0, Qt::UserRole);
    if (!idData.isValid())
        return;
    CtgDrawer drawer(idData.toInt(), db);
    if (drawer.draw() && !drawer.image.isNull())
        setChartImage(drawer.image);
    updateButtons();
}

void MainWindow::onRecordDownloaded(QByteArray recordData, QByteArray recordHdr,
                                    int durationSamples, qlonglong recordStartTickMs,
                                    QString deviceLabel, QString deviceSerialId, int *outDbId)
{
    if (!db)
        return;
    const int id = db->saveRecord(recordData, recordHdr, durationSamples, recordStartTickMs,
                                  deviceLabel, deviceSerialId);
    if (outDbId)
        *outDbId = id;
    if (id > 0)
        QMetaObject::invokeMethod(this, &MainWindow::reloadRecordTree, Qt::QueuedConnection);
}

void MainWindow::clearDatabase()
{
    if (!db || db->isDemoMode())
        return;
    db->clear();
    reloadRecordTree();
}
