#pragma once

#include "ble.h"

#include <QMessageBox>
#include <QString>

// The box the main window shows when a download window has closed: what
// happened to the record (on the monitor, in the store, or both) and what to
// do next. An empty title means no box: the new record shows in the list, or
// the user cancelled before anything was stored.
struct DownloadResultBox
{
    QMessageBox::Icon icon = QMessageBox::NoIcon;
    QString title;
    QString text;
};

DownloadResultBox downloadResultBox(const Ble::DownloadResultParam &result);
