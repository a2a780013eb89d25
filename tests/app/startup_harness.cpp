// The program's start-up with a stand-in user: every message box is printed
// to standard error as "MESSAGE BOX|<icon>|<title>|<text>|<buttons>" and
// answered with OK (or, with BRIVANE_HARNESS_SIGTERM_AT_BOX set, the process
// sends itself SIGTERM instead); a main window, once shown, ends the event
// loop. Used by
// tst_startup to run the start-up paths, fatal ones included, as a process.
#include "startup.h"

#include <QApplication>
#include <QMainWindow>
#include <QMessageBox>
#include <QPushButton>
#include <QStatusBar>
#include <QTimer>

#include <csignal>
#include <cstdio>
#include <unistd.h>

namespace {

void answerBoxes()
{
    for (QWidget *widget : QApplication::topLevelWidgets()) {
        auto *box = qobject_cast<QMessageBox *>(widget);
        if (box && box->isVisible()) {
            // The box waits for the signal to close it; on a loaded machine
            // the timer sees it again meanwhile: it is one box, reported once.
            static bool signalSent = false;
            if (signalSent)
                return;
            QStringList buttons;
            for (QAbstractButton *button : box->buttons())
                buttons << button->text();
            const QString line = QStringLiteral("MESSAGE BOX|%1|%2|%3|%4\n")
                                     .arg(int(box->icon()))
                                     .arg(box->windowTitle(), box->text(), buttons.join(','));
            std::fputs(line.toUtf8().constData(), stderr);
            // The user ends the program from outside instead of answering.
            if (qEnvironmentVariableIsSet("BRIVANE_HARNESS_SIGTERM_AT_BOX")) {
                signalSent = true;
                ::kill(::getpid(), SIGTERM);
                return;
            }
            if (QAbstractButton *ok = box->button(QMessageBox::Ok))
                ok->click();
            else
                box->reject();
            return;
        }
    }
    if (QApplication::activeModalWidget())
        return;
    for (QWidget *widget : QApplication::topLevelWidgets()) {
        if (auto *window = qobject_cast<QMainWindow *>(widget); window && window->isVisible()) {
            // Once, as the user would: delete the record shown (the box it
            // brings is answered and reported above).
            static bool deleteAsked = false;
            if (qEnvironmentVariableIsSet("BRIVANE_HARNESS_DELETE_SHOWN") && !deleteAsked) {
                deleteAsked = true;
                QMetaObject::invokeMethod(window, "onDeleteRecordRequested", Qt::QueuedConnection);
                return;
            }
            std::fputs("MAIN WINDOW SHOWN\n", stderr);
            const QString line = QStringLiteral("WINDOW|%1|%2\n")
                                     .arg(window->windowTitle(), window->statusBar()->currentMessage());
            std::fputs(line.toUtf8().constData(), stderr);
            QCoreApplication::quit();
            return;
        }
    }
}

} // namespace

int main(int argc, char *argv[])
{
    prepareProcess();
    QApplication app(argc, argv);
    QTimer answerer;
    QObject::connect(&answerer, &QTimer::timeout, &answerBoxes);
    answerer.start(20);
    return runApplication(app);
}
