#pragma once

// Answers the modal dialogs and message boxes a test provokes, one queued
// handler per modal widget, so no test is ever left waiting on a box.

#include <QAbstractButton>
#include <QApplication>
#include <QList>
#include <QMessageBox>
#include <QMetaObject>
#include <QPointer>
#include <QTimer>
#include <QWidget>

#include <functional>

struct SeenModal
{
    QString className;
    QString title;
    QString text;   // message boxes only
};

class ModalAnswerer
{
public:
    using Handler = std::function<void(QWidget *)>;

    ModalAnswerer()
    {
        timer.setInterval(10);
        QObject::connect(&timer, &QTimer::timeout, [this] { poll(); });
        timer.start();
    }

    void expect(Handler handler) { handlers.append(std::move(handler)); }
    // A modal widget the test itself keeps open.
    void ignore(QWidget *widget) { handled.append(widget); }
    int pending() const { return handlers.size(); }

    QList<SeenModal> seen;

    // Presses a button later, from the event loop, so a handler never blocks
    // inside a nested dialog it opens.
    static void clickLater(QAbstractButton *button)
    {
        QMetaObject::invokeMethod(button, "click", Qt::QueuedConnection);
    }

    static Handler pressBoxButton(QMessageBox::StandardButton which)
    {
        return [which](QWidget *w) {
            auto *box = qobject_cast<QMessageBox *>(w);
            if (box && box->button(which))
                clickLater(box->button(which));
            else
                QMetaObject::invokeMethod(w, "close", Qt::QueuedConnection);
        };
    }

private:
    void poll()
    {
        QWidget *modal = QApplication::activeModalWidget();
        if (!modal)
            return;
        for (const QPointer<QWidget> &h : handled) {
            if (h == modal)
                return;
        }
        handled.append(modal);
        SeenModal record{QString::fromLatin1(modal->metaObject()->className()),
                         modal->windowTitle(), QString()};
        if (auto *box = qobject_cast<QMessageBox *>(modal))
            record.text = box->text();
        seen.append(record);
        if (handlers.isEmpty()) {
            // Unexpected: close it so the test fails on its checks, not on a hang.
            QMetaObject::invokeMethod(modal, "close", Qt::QueuedConnection);
            return;
        }
        handlers.takeFirst()(modal);
    }

    QTimer timer;
    QList<Handler> handlers;
    QList<QPointer<QWidget>> handled;
};
