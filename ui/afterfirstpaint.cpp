/*
 * Waits for a widget's first paint with an event filter, then queues the action and disposes of
 * itself.
 */
#include "afterfirstpaint.h"

#include <QEvent>
#include <QObject>
#include <QTimer>
#include <QWidget>

namespace {

class FirstPaintWatch : public QObject
{
public:
    FirstPaintWatch(QWidget *widget, std::function<void()> action)
        : QObject(widget), action(std::move(action))
    {
        widget->installEventFilter(this);
    }

protected:
    bool eventFilter(QObject *watched, QEvent *event) override
    {
        if (event->type() == QEvent::Paint) {
            // Removed at once, so a further paint before the deferred deletion cannot queue the
            // action again.
            watched->removeEventFilter(this);
            // After the whole pass of this paint has reached the screen.
            QTimer::singleShot(0, parent(), action);
            deleteLater();
        }
        return QObject::eventFilter(watched, event);
    }

private:
    std::function<void()> action;
};

} // namespace

void runAfterFirstPaint(QWidget *widget, std::function<void()> action)
{
    // The widget owns the watch as its parent.
    new FirstPaintWatch(widget, std::move(action));
}
