#pragma once

// Shared by the start-up benchmark's two child programs: marks the moment a
// window has first been painted and put on screen, on the monotonic clock
// every process of the machine shares, then ends the program.

#include <QCoreApplication>
#include <QEvent>
#include <QObject>
#include <QTimer>
#include <QWidget>

#include <cstdio>
#include <ctime>

inline long long monotonicNs()
{
    timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return ts.tv_sec * 1000000000LL + ts.tv_nsec;
}

// Prints "<stage> <ns>" lines the benchmark driver collects.
inline void markStage(const char *stage)
{
    std::printf("%s %lld\n", stage, monotonicNs());
    std::fflush(stdout);
}

// The window's first paint event starts a whole backing-store pass; the
// zero timer runs once that pass, children included, has been flushed.
class FirstPaintProbe : public QObject
{
public:
    explicit FirstPaintProbe(QWidget *window) : QObject(window) { window->installEventFilter(this); }

protected:
    bool eventFilter(QObject *watched, QEvent *event) override
    {
        if (event->type() == QEvent::Paint && !seen) {
            seen = true;
            QTimer::singleShot(0, this, [] {
                markStage("painted");
                QCoreApplication::quit();
            });
        }
        return QObject::eventFilter(watched, event);
    }

private:
    bool seen = false;
};
