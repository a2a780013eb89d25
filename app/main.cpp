#include "commandline.h"
#include "startup.h"

#include <QApplication>

#include <cstdio>

int main(int argc, char *argv[])
{
    prepareProcess();
    // Answered without a display and without touching the store.
    const int printed = CommandLine::printInformation(argc, argv, stdout);
    if (printed >= 0)
        return printed;
    QApplication app(argc, argv);
    // The framework has taken its own options (-platform and the like) out.
    const QString unknown = CommandLine::unknownArgument(app.arguments());
    if (!unknown.isEmpty()) {
        std::fputs(CommandLine::unknownArgumentText(unknown).toLocal8Bit().constData(), stderr);
        return CommandLine::UsageError;
    }
    return runApplication(app);
}
