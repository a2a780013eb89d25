// The floor of the start-up benchmark: a bare QMainWindow program, linked to
// Qt Widgets only, shown maximized until its first paint.
#include "firstpaint.h"

#include <QApplication>
#include <QMainWindow>

int main(int argc, char **argv)
{
    markStage("main");
    QApplication app(argc, argv);
    QMainWindow window;
    new FirstPaintProbe(&window);
    window.showMaximized();
    return app.exec();
}
