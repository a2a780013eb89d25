#include "firstpagedrawer.h"

#include "ctgdrawer.h"
#include "pagememory.h"
#include "recorddb.h"

#include <QMutexLocker>
#include <QPainter>
#include <QThread>

#include <utility>

FirstPageDrawer::FirstPageDrawer(RecordDb &db, qint64 recordId, const QSize &window) : id(recordId)
{
    thread = QThread::create([this, &db, window] { run(db, window); });
    thread->start();
}

FirstPageDrawer::~FirstPageDrawer()
{
    finish();
}

namespace {

void releaseMemory(void *memory)
{
    delete static_cast<QImage *>(memory);
}

} // namespace

void FirstPageDrawer::run(RecordDb &db, const QSize &window)
{
    CtgDrawer drawer(db.getRecord(id));
    if (!drawer.draw() || drawer.image.isNull())
        return;
    page.image = drawer.image;
    page.wholeRecord = drawer.showsWholeRecord;
    // Fresh memory costs a page fault per 4 KiB on its first write, more
    // than the scaling itself: memory for the page grown to the window's
    // whole height is written now, while the window is still being built,
    // and the page grown to the view is painted into it once its room is
    // known (smoothly, as QImage::scaled grows it, to within a shade).
    // A page shrunk to the view is left to QImage::scaled, whose smoothing
    // averages what it drops.
    const QSize most = CtgScrollArea::scaledSize(page.image.size(), {window, 0});
    const auto newMemory = [this, most] {
        return most.height() > page.image.height() ? newPageImage(most.width(), most.height()) : QImage();
    };
    QImage memory = newMemory();
    if (!memory.isNull())
        memory.fill(Qt::white);
    // A desktop that maximizes the window once it is shown gives the view
    // another room before the first paint: the page is scaled again for it.
    for (;;) {
        CtgScrollArea::Room target;
        {
            QMutexLocker lock(&mutex);
            while (scalingWanted && !room)
                roomGiven.wait(&mutex);
            if (!room)
                return;
            target = *room;
            room.reset();
        }
        if (!page.scaled.isNull()) {
            // The last scaling's memory, kept for the next page, takes this one.
            page.scaled = QImage();
            memory = newMemory();
        }
        page.scaled = scaledInto(std::exchange(memory, QImage()), most, target);
    }
}

QImage FirstPageDrawer::scaledInto(QImage memory, const QSize &most, const CtgScrollArea::Room &target) const
{
    const QSize size = CtgScrollArea::scaledSize(page.image.size(), target);
    if (memory.isNull() || size.height() < page.image.height() || size.width() > most.width()
        || size.height() > most.height())
        return CtgScrollArea::scaledForRoom(page.image, target);
    auto *kept = new QImage(std::move(memory));
    QImage scaled(kept->bits(), size.width(), size.height(), size.width() * 4, QImage::Format_RGB32,
                  releaseMemory, kept);
    if (scaled.isNull()) {
        delete kept;
        return CtgScrollArea::scaledForRoom(page.image, target);
    }
    QPainter painter(&scaled);
    painter.setCompositionMode(QPainter::CompositionMode_Source);
    painter.setRenderHint(QPainter::SmoothPixmapTransform);
    painter.drawImage(QRect(QPoint(0, 0), size), page.image);
    painter.end();
    return scaled;
}

void FirstPageDrawer::scaleFor(const CtgScrollArea::Room &viewRoom)
{
    QMutexLocker lock(&mutex);
    if (!scalingWanted || (lastRoom && *lastRoom == viewRoom))
        return;
    room = viewRoom;
    lastRoom = viewRoom;
    roomGiven.wakeAll();
}

void FirstPageDrawer::finish()
{
    if (!thread)
        return;
    {
        QMutexLocker lock(&mutex);
        scalingWanted = false;
        roomGiven.wakeAll();
    }
    thread->wait();
    delete thread;
    thread = nullptr;
}

FirstPageDrawer::Page FirstPageDrawer::take()
{
    finish();
    return std::exchange(page, Page());
}
