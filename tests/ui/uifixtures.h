#pragma once

// Small record fixtures and window look-ups shared by the window tests.

#include "recorddb.h"
#include "recordfixtures.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QLabel>
#include <QListWidget>
#include <QPushButton>
#include <QTreeWidget>
#include <QWidget>

#include <memory>

using BrivaneTest::syntheticRecordData;

// The program's identity, which the store's and settings' locations follow,
// and the record store opened in the test's private data folder; null when
// it cannot be opened.
inline std::unique_ptr<RecordDb> openTestStore()
{
    QCoreApplication::setOrganizationName(QStringLiteral("Kavrelo"));
    QCoreApplication::setApplicationName(QStringLiteral("Brivane"));
    auto db = std::make_unique<RecordDb>();
    if (!db->open(false))
        return nullptr;
    return db;
}

inline qint64 localMs(int year, int month, int day, int hour, int minute)
{
    return QDateTime(QDate(year, month, day), QTime(hour, minute)).toMSecsSinceEpoch();
}

// The texts of a list's rows, top to bottom.
inline QStringList rows(QListWidget *list)
{
    QStringList texts;
    for (int i = 0; i < list->count(); ++i)
        texts << list->item(i)->text();
    return texts;
}

template <typename T>
T *named(const QWidget &window, const char *name)
{
    return window.findChild<T *>(QLatin1String(name));
}

inline int itemId(const QTreeWidgetItem *item)
{
    return item ? item->data(0, Qt::UserRole).toInt() : 0;
}
