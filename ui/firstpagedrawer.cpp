#include "firstpagedrawer.h"

#include "ctgdrawer.h"
#include "recorddb.h"

#include <QMutexLocker>
#include <QThread>

#include <utility>

FirstPageDrawer::FirstPageDrawer(RecordDb &db, qint64 recordId) : id(recordId)
{
    thread = QThread::create([this, &db] { run(db); });
    thread->start();
}

FirstPageDrawer::~FirstPageDrawer()
{
    finish();
}

void FirstPageDrawer::run(RecordDb &db)
{
    CtgDrawer drawer(db.getRecord(id));
    if (!drawer.draw() || drawer.image.isNull())
        return;
    page.image = drawer.image;
    CtgScrollArea::Room target;
    {
        QMutexLocker lock(&mutex);
        while (scalingWanted && !room)
            roomGiven.wait(&mutex);
        if (!room)
            return;
        target = *room;
    }
    page.scaled = CtgScrollArea::scaledForRoom(page.image, target);
}

void FirstPageDrawer::scaleFor(const CtgScrollArea::Room &viewRoom)
{
    QMutexLocker lock(&mutex);
    if (room || !scalingWanted)
        return;
    room = viewRoom;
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
