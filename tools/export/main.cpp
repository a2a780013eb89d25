#include "exportcommand.h"

#include <QApplication>
#include <QLoggingCategory>
#include <QTextStream>

#include <cstdio>

int main(int argc, char **argv)
{
    // Drawing needs a GUI application but never a display.
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    // The renderer's progress lines are for the program's log, not for the
    // people reading this tool's messages.
    QLoggingCategory::setFilterRules(QStringLiteral("*.debug=false"));
    QApplication app(argc, argv);
    // The same names as the program, so the user's records.db is found.
    QCoreApplication::setOrganizationName(QStringLiteral("Kavrelo"));
    QCoreApplication::setApplicationName(QStringLiteral("Brivane"));

    QTextStream out(stdout);
    QTextStream err(stderr);
    ExportCommand command(out, err);
    return command.run(QCoreApplication::arguments());
}
