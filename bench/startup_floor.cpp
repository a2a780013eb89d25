// The floor of the start-up benchmark: a bare window program started as the
// program starts (prepareProcess), linking and loading the same Qt modules,
// with the same Qt translation and the same fonts (a line of text in the
// list's font), as large as the program's window and shown maximized until its
// first paint.
#include "firstpaint.h"
#include "mainwindowsize.h"
#include "processsetup.h"
#include "qttranslation.h"

#include <QApplication>
#include <QDBusConnection>
#include <QLabel>
#include <QMainWindow>
#include <QPrinterInfo>
#include <QScreen>
#include <QSqlDatabase>

int main(int argc, char **argv)
{
    markStage("main");
    prepareProcess();
    QApplication app(argc, argv);
    // One function of each module the program links, so each is loaded
    // with the process as the program's are. Read through volatile: a test
    // the compiler answers itself lets the linker drop the libraries.
    static void *volatile modules[] = {reinterpret_cast<void *>(&QSqlDatabase::connectionNames),
                                       reinterpret_cast<void *>(&QPrinterInfo::availablePrinterNames),
                                       reinterpret_cast<void *>(&QDBusConnection::sessionBus)};
    if (!modules[0] || !modules[1] || !modules[2])
        return 1;
    installQtTranslation(app, systemQtTranslationsPath());
    QMainWindow window;
    auto *text = new QLabel(QStringLiteral("Нет сохранённых записей"), &window);
    text->setStyleSheet(QStringLiteral("font-size: 13px;"));
    text->setAlignment(Qt::AlignCenter);
    window.setCentralWidget(text);
    // The program's window sizes itself before it is maximized; without a
    // window manager to maximize it, a bare window would paint a fraction
    // of that.
    if (const QScreen *screen = QGuiApplication::primaryScreen())
        window.resize(mainWindowStartSize(screen->availableGeometry()));
    new FirstPaintProbe(&window);
    window.showMaximized();
    return app.exec();
}
