// The real program with a stand-in user who keeps downloading: whenever no
// window is open over the main window and the download button is enabled, it
// presses it; message boxes are printed to standard error as
// "MESSAGE BOX|<title>|<text>" and answered with OK. With
// BRIVANE_HARNESS_CLOSE_AT set to a download step's caption, the user instead
// closes the main window once the download window shows that caption. With
// BRIVANE_HARNESS_DEVICE set, the user downloads only from the monitor whose
// row shows that text. Used by tst_downloadkill, which ends it with SIGKILL
// at random moments, and by tst_sharedward (two workstations at once).
#include "startup.h"

#include <QApplication>
#include <QLabel>
#include <QListWidget>
#include <QMainWindow>
#include <QMessageBox>
#include <QPushButton>
#include <QTimer>

#include <cstdio>

namespace {

void say(const QString &line)
{
    std::fputs((line + QLatin1Char('\n')).toUtf8().constData(), stderr);
}

QMainWindow *mainWindow()
{
    for (QWidget *widget : QApplication::topLevelWidgets()) {
        if (auto *window = qobject_cast<QMainWindow *>(widget))
            return window;
    }
    return nullptr;
}

void actAsUser(const QString &closeAt, const QString &device)
{
    QWidget *modal = QApplication::activeModalWidget();
    if (auto *box = qobject_cast<QMessageBox *>(modal)) {
        say(QStringLiteral("MESSAGE BOX|%1|%2").arg(box->windowTitle(), box->text()));
        if (QAbstractButton *ok = box->button(QMessageBox::Ok))
            ok->click();
        return;
    }
    QMainWindow *window = mainWindow();
    if (!window || !window->isVisible())
        return;
    if (modal) {
        auto *status = modal->findChild<QLabel *>(QStringLiteral("statusLabel"));
        if (!closeAt.isEmpty() && status && status->text() == closeAt) {
            say(QStringLiteral("CLOSING MAIN WINDOW"));
            window->close();
        }
        return;
    }
    auto *list = window->findChild<QListWidget *>(QStringLiteral("scanListWidget"));
    auto *download = window->findChild<QPushButton *>(QStringLiteral("btnDownload"));
    if (list && !device.isEmpty()) {
        const QList<QListWidgetItem *> rows = list->findItems(device, Qt::MatchContains);
        if (rows.isEmpty())
            return;
        if (list->currentItem() != rows.first())
            list->setCurrentItem(rows.first());
    } else if (list && list->count() > 0 && list->currentRow() < 0) {
        list->setCurrentRow(0);
    }
    if (download && download->isEnabled()) {
        say(QStringLiteral("DOWNLOAD CLICKED"));
        // Queued: the click opens a modal window, whose loop must not run
        // inside this timer's slot.
        QMetaObject::invokeMethod(download, "click", Qt::QueuedConnection);
    }
}

} // namespace

int main(int argc, char *argv[])
{
    prepareProcess();
    QApplication app(argc, argv);
    const QString closeAt = qEnvironmentVariable("BRIVANE_HARNESS_CLOSE_AT");
    const QString device = qEnvironmentVariable("BRIVANE_HARNESS_DEVICE");
    QTimer user;
    QObject::connect(&user, &QTimer::timeout, [closeAt, device] { actAsUser(closeAt, device); });
    user.start(100);
    return runApplication(app);
}
