#pragma once

#include "ctgscrollarea.h"

#include <QImage>
#include <QMutex>
#include <QWaitCondition>

#include <optional>

class QThread;
class RecordDb;

// Start-up: one record's page drawn on a thread of its own while the window
// is built (the store gives that thread its own connection), then scaled
// there for the chart view once the window is laid out, so that showing it
// after the first paint costs the user interface thread no drawing and no
// scaling.
class FirstPageDrawer
{
public:
    // window: the most room the window can give the view, its size grown
    // to the screen's free area (the program's window is maximized).
    FirstPageDrawer(RecordDb &db, qint64 recordId, const QSize &window);
    // Waits for the thread; a scaling not begun yet is dropped.
    ~FirstPageDrawer();
    FirstPageDrawer(const FirstPageDrawer &) = delete;
    FirstPageDrawer &operator=(const FirstPageDrawer &) = delete;

    qint64 recordId() const { return id; }
    // The view's room once it is laid out, and again whenever it changes
    // before the page is taken; the page is scaled for the latest.
    void scaleFor(const CtgScrollArea::Room &room);

    struct Page
    {
        QImage image;    // null: the record could not be drawn
        QImage scaled;   // null: not scaled for the view
        bool wholeRecord = true;   // the page shows all the record holds
    };
    // Waits for the thread and gives its page (once).
    Page take();

private:
    void run(RecordDb &db, const QSize &window);
    // The page scaled for target, into memory (written beforehand for the
    // page grown to most) where it fits.
    QImage scaledInto(QImage memory, const QSize &most, const CtgScrollArea::Room &target) const;
    void finish();

    const qint64 id;
    QThread *thread = nullptr;
    QMutex mutex;
    QWaitCondition roomGiven;
    std::optional<CtgScrollArea::Room> room;       // not scaled for yet; guarded by mutex
    std::optional<CtgScrollArea::Room> lastRoom;   // guarded by mutex
    bool scalingWanted = true;                 // guarded by mutex
    Page page;   // written by the thread only while it runs
};
