#pragma once

// The window tests' guard against boxes nobody expected. Every modal widget
// (message box, file dialog, the program's own dialogs) that appears while a
// window test runs is either answered by what the test declared it expects,
// or fails the test at once, naming the box's title and text, and is closed:
// a box that waits for an answer no one gives would otherwise hold the test
// until its time limit and say nothing of why.
//
// Use BRIVANE_WINDOW_TEST_MAIN instead of BRIVANE_TEST_MAIN; a test declares
// the boxes it provokes on a ModalAnswerer, in the order they come.

#include "testenv.h"

#include <QAbstractButton>
#include <QApplication>
#include <QDialog>
#include <QList>
#include <QMessageBox>
#include <QMetaObject>
#include <QPointer>
#include <QStringList>
#include <QTimer>
#include <QWidget>
#include <QtTest>

#include <functional>

// Once the test has failed (a box nobody expected, or any check inside a
// handler), a QTRY_* wait that runs inside a modal's event loop ends at once:
// it could only wait out its time limit while the guard closes the modals
// above it. Waits of the test function itself (and of cleanup()) are not
// nested and run as ever.
#undef QTRY_LOOP_IMPL
#define QTRY_LOOP_IMPL(expr, timeoutValue, step)                                        \
    if (!(expr)) {                                                                      \
        QTest::qWait(0);                                                                \
    }                                                                                   \
    int qt_test_i = 0;                                                                  \
    for (; qt_test_i < timeoutValue && !(expr) && !BrivaneTest::ModalGuard::abandoned(); \
         qt_test_i += step) {                                                           \
        QTest::qWait(step);                                                             \
    }

struct SeenModal
{
    QString className;
    QString title;
    QString text;   // message boxes only
};

class ModalAnswerer;

namespace BrivaneTest {

// One per window-test process (made by BRIVANE_WINDOW_TEST_MAIN): watches for
// modal widgets and hands each to the innermost live ModalAnswerer.
class ModalGuard
{
public:
    ModalGuard();
    ~ModalGuard();
    ModalGuard(const ModalGuard &) = delete;
    ModalGuard &operator=(const ModalGuard &) = delete;

    static ModalGuard *instance();
    // Whether a wait should give up: the test has failed and the wait runs
    // inside a modal's event loop.
    static bool abandoned();
    void attach(ModalAnswerer *answerer) { answerers.append(answerer); }
    void detach(ModalAnswerer *answerer) { answerers.removeAll(answerer); }

    static SeenModal describe(QWidget *modal);
    static QString describe(const SeenModal &seen);
    // Closes the modal whatever its own handling of a close would do, so the
    // code that opened it goes on.
    static void forceClose(QWidget *modal);

private:
    void poll();

    QTimer timer;
    QList<ModalAnswerer *> answerers;
    QList<QPointer<QWidget>> handled;
};

} // namespace BrivaneTest

// The modal widgets a test provokes, declared in the order they come: each
// expectation answers one. A box that matches no expectation fails the test.
class ModalAnswerer
{
public:
    using Handler = std::function<void(QWidget *)>;

    ModalAnswerer() { guard()->attach(this); }
    ~ModalAnswerer() { guard()->detach(this); }
    ModalAnswerer(const ModalAnswerer &) = delete;
    ModalAnswerer &operator=(const ModalAnswerer &) = delete;

    // The next modal, whatever it is; the handler checks and answers it.
    void expect(Handler handler) { expected.append({QString(), std::move(handler)}); }
    // The next modal, which must have this title or a text containing it.
    void expect(const QString &titleOrText, Handler handler)
    {
        expected.append({titleOrText, std::move(handler)});
    }
    // A modal widget the test itself keeps open.
    void ignore(QWidget *widget) { handled.append(widget); }
    int pending() const { return expected.size(); }
    // What is still expected, for a failure message.
    QString pendingDescription() const
    {
        QStringList what;
        for (const Expected &e : expected)
            what << (e.match.isEmpty() ? QStringLiteral("a modal") : QStringLiteral("«%1»").arg(e.match));
        QStringList boxes;
        for (const SeenModal &s : seen)
            boxes << BrivaneTest::ModalGuard::describe(s);
        return QStringLiteral("expected but never shown: %1; shown: %2")
            .arg(what.join(QStringLiteral(", ")), boxes.isEmpty() ? QStringLiteral("none") : boxes.join(QStringLiteral("; ")));
    }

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

    // Whether this answerer takes the modal: one it ignores, or the one its
    // next expectation matches (then answered). False leaves it unexpected.
    bool offer(QWidget *modal, const SeenModal &what)
    {
        for (const QPointer<QWidget> &h : handled) {
            if (h == modal)
                return true;
        }
        if (expected.isEmpty())
            return false;
        const QString &match = expected.constFirst().match;
        if (!match.isEmpty() && what.title != match && !what.text.contains(match))
            return false;
        handled.append(modal);
        seen.append(what);
        // From the event loop, not from inside the guard's poll: a handler
        // that waits (for a state, or inside a box it opens) must not stop
        // the guard from seeing the boxes that come meanwhile.
        QPointer<QWidget> target(modal);
        QMetaObject::invokeMethod(
            qApp,
            [target, handler = expected.takeFirst().handler] {
                if (target)
                    handler(target);
            },
            Qt::QueuedConnection);
        return true;
    }

private:
    struct Expected
    {
        QString match;
        Handler handler;
    };

    static BrivaneTest::ModalGuard *guard()
    {
        BrivaneTest::ModalGuard *g = BrivaneTest::ModalGuard::instance();
        if (!g)
            qFatal("ModalAnswerer: the window test has no ModalGuard; use BRIVANE_WINDOW_TEST_MAIN");
        return g;
    }

    QList<Expected> expected;
    QList<QPointer<QWidget>> handled;
};

// BRIVANE_TEST_MAIN with the guard against unexpected boxes.
#define BRIVANE_WINDOW_TEST_MAIN(TestObject)                            \
    int main(int argc, char **argv)                                     \
    {                                                                   \
        BrivaneTest::IsolatedEnvironment isolatedEnvironment;           \
        QApplication app(argc, argv);                                   \
        BrivaneTest::ModalGuard modalGuard;                             \
        TestObject tc;                                                  \
        QTEST_SET_MAIN_SOURCE_PATH                                      \
        return BrivaneTest::exec(&tc, argc, argv);                      \
    }
