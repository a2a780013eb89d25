// The window on a ward's shared store: what other workstations store, edit
// or delete shows within a few seconds, and a lost server is tried again
// without a restart.
#include "mainwindow.h"

#include "recorddb.h"

#include <QApplication>
#include <QDebug>
#include <QLineEdit>
#include <QPushButton>
#include <QScrollBar>
#include <QTimer>
#include <QTreeWidget>

namespace {

// Changes come in bursts (a record and its patient); one reload for them.
constexpr int kRefreshDelayMs = 400;
// How often the connection is asked whether it still stands.
constexpr int kCheckIntervalMs = 5000;

QTreeWidgetItem *findRecordItem(QTreeWidget *tree, qint64 id)
{
    for (int d = 0; d < tree->topLevelItemCount(); ++d) {
        QTreeWidgetItem *day = tree->topLevelItem(d);
        for (int r = 0; r < day->childCount(); ++r) {
            if (day->child(r)->data(0, Qt::UserRole).toLongLong() == id)
                return day->child(r);
        }
    }
    return nullptr;
}

} // namespace

void MainWindow::watchSharedStore()
{
    if (!db || !db->isShared())
        return;
    sharedRefreshTimer = new QTimer(this);
    sharedRefreshTimer->setSingleShot(true);
    sharedRefreshTimer->setInterval(kRefreshDelayMs);
    connect(sharedRefreshTimer, &QTimer::timeout, this, &MainWindow::onSharedStoreChanged);
    connect(db, &RecordDb::storeChanged, sharedRefreshTimer, qOverload<>(&QTimer::start));
    sharedCheckTimer = new QTimer(this);
    sharedCheckTimer->setInterval(kCheckIntervalMs);
    connect(sharedCheckTimer, &QTimer::timeout, this, &MainWindow::onSharedStoreCheck);
    sharedCheckTimer->start();
}

void MainWindow::onSharedStoreChanged()
{
    // Never under the user's hands: an unsaved patient edit or an open
    // dialog waits for the next turn.
    if (btnSavePatient->isEnabled() || QApplication::activeModalWidget()) {
        sharedRefreshTimer->start();
        return;
    }
    const qint64 current = currentRecordId();
    const int listedBefore = listedCount;
    const int scrolled = dbTree->verticalScrollBar()->value();
    finderChanged();
    finder.unload();
    // The reload selects the newest record; the one being read stays
    // current instead (its page is drawn once, on the next turn).
    deferPages = true;
    reloadRecordTree();
    QTreeWidgetItem *item = current > 0 ? findRecordItem(dbTree, current) : nullptr;
    while (!item && current > 0 && hasMoreRecords() && listedCount < listedBefore) {
        loadMoreRecords();
        item = findRecordItem(dbTree, current);
    }
    if (item)
        dbTree->setCurrentItem(item);
    dbTree->verticalScrollBar()->setValue(scrolled);
    deferPages = false;
    qDebug() << "MainWindow: the shared store changed, list read again; records listed" << listedCount;
}

void MainWindow::onSharedStoreCheck()
{
    const bool reachable = db->checkConnection();
    if (reachable == sharedStoreReachable)
        return;
    sharedStoreReachable = reachable;
    if (reachable) {
        qInfo() << "MainWindow: the shared store is reachable again";
        showNotice(QStringLiteral("Связь с общей базой записей восстановлена."));
    } else {
        qWarning() << "MainWindow: the shared store cannot be reached:" << db->databasePath();
        showNotice(QStringLiteral("Нет связи с общей базой записей. Записи остаются в памяти мониторов; "
                                  "связь будет восстановлена автоматически."));
    }
}

DownloadResultBox MainWindow::sharedStoreFailureBox()
{
    return {QMessageBox::Warning, QStringLiteral("Запись не сохранена"),
            QStringLiteral("Запись загружена с монитора, но не сохранена: нет связи с общей базой записей "
                           "отделения. Память монитора не очищена, запись осталась в нём. Когда связь "
                           "восстановится (об этом скажет строка состояния), загрузите запись снова; если связь "
                           "не восстанавливается, обратитесь к администратору базы.")};
}
