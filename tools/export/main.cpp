#include "exportcommand.h"
#include "interruptcleanup.h"

#include <QApplication>
#include <QLoggingCategory>
#include <QTextStream>

#include <cstdio>
#include <new>

int main(int argc, char **argv)
{
    // First: every thread made later (Qt's included) leaves the ending
    // signals to the clean-up thread.
    InterruptCleanup::install();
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
    // A record too large for the memory the process may have (an address-
    // space limit) ends the run cleanly: the file being written is removed
    // on the way out, and files already written are whole.
    try {
        return command.run(QCoreApplication::arguments());
    } catch (const std::bad_alloc &) {
        out.flush();
        std::fputs("brivane-export: out of memory; the file being written was removed, files already "
                   "written are whole\n",
                   stderr);
        return ExportCommand::Failure;
    }
}
