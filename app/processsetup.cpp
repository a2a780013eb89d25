#include "processsetup.h"

#include <QByteArray>
#include <QLoggingCategory>
#include <QString>

#include <cstdio>

void prepareProcess()
{
    std::setvbuf(stdout, nullptr, _IONBF, 0);
    std::setvbuf(stderr, nullptr, _IONBF, 0);
    QLoggingCategory::setFilterRules(QStringLiteral("*.debug=true\nqt.*.debug=false"));
    // Every widget and page is painted in software. On X11 the window would
    // otherwise load the OpenGL integration and the system's GL driver with
    // it, which takes longer than building and painting the whole window.
    // A choice made in the environment stands.
    if (!qEnvironmentVariableIsSet("QT_XCB_GL_INTEGRATION"))
        qputenv("QT_XCB_GL_INTEGRATION", "none");
}
