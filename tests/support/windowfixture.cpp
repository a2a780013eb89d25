/*
 * Turns a modal widget that would hold up a test into either an answer or a failure. A repeating
 * timer polls for the active modal and offers it to the attached answerers; when none takes it,
 * the test fails and the box is closed. Polling needs a running event loop, so it goes on inside a
 * dialog's own exec().
 */
#include "windowfixture.h"

#include <QThread>

namespace BrivaneTest {

namespace {
ModalGuard *g_guard = nullptr;
constexpr int kPollMs = 10;
} // namespace

ModalGuard::ModalGuard()
{
    g_guard = this;
    timer.setInterval(kPollMs);
    QObject::connect(&timer, &QTimer::timeout, [this] { poll(); });
    timer.start();
}

ModalGuard::~ModalGuard()
{
    g_guard = nullptr;
}

ModalGuard *ModalGuard::instance()
{
    return g_guard;
}

bool ModalGuard::abandoned()
{
    // Test code runs at loop level 0 and qWait only processes events, while a modal's exec() adds
    // a level, so above 0 means nested.
    return QTest::currentTestFailed() && QThread::currentThread()->loopLevel() > 0;
}

SeenModal ModalGuard::describe(QWidget *modal)
{
    SeenModal seen{QString::fromLatin1(modal->metaObject()->className()), modal->windowTitle(), QString()};
    if (auto *box = qobject_cast<QMessageBox *>(modal))
        seen.text = box->text();
    return seen;
}

QString ModalGuard::describe(const SeenModal &seen)
{
    QString text = QStringLiteral("%1 «%2»").arg(seen.className, seen.title);
    if (!seen.text.isEmpty())
        text += QStringLiteral(": ") + seen.text;
    return text;
}

void ModalGuard::forceClose(QWidget *modal)
{
    // QDialog::done, not the dialog's own: a download window refuses to close
    // while its download runs, and the test has already failed.
    if (auto *dialog = qobject_cast<QDialog *>(modal))
        dialog->QDialog::done(QDialog::Rejected);
    else
        modal->close();
}

void ModalGuard::poll()
{
    QWidget *modal = QApplication::activeModalWidget();
    if (!modal)
        return;
    if (QTest::currentTestFailed()) {
        // Nothing the failed test still waits for is worth a modal's wait.
        forceClose(modal);
        return;
    }
    for (const QPointer<QWidget> &h : qAsConst(handled)) {
        if (h == modal)
            return;
    }
    const SeenModal seen = describe(modal);
    // Newest first: answerers attach as they are constructed, so an inner scope's answerer is
    // offered the box before an outer one.
    for (int i = answerers.size() - 1; i >= 0; --i) {
        if (answerers.at(i)->offer(modal, seen))
            return;
    }
    handled.append(modal);
    const QString message = QStringLiteral("a box the test did not expect: ") + describe(seen);
    QTest::qFail(qPrintable(message), __FILE__, __LINE__);
    forceClose(modal);
}

} // namespace BrivaneTest
