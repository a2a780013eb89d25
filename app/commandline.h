#pragma once

#include <QString>
#include <QStringList>

#include <cstdio>

// The program's own command line: "--demo", "--db URL", "--version", "--help".
namespace CommandLine {

// Before the application object exists (no display needed): "--version" or
// "--help" print their text to out and give 0, the exit status; -1 when
// neither is given and the program runs.
int printInformation(int argc, char **argv, FILE *out);

// After the framework took its own options out of arguments (the program's
// name first): the first argument the program does not know, or empty.
QString unknownArgument(const QStringList &arguments);

// The line for an unknown argument, for standard error; the process then
// ends with status 2 and no window.
QString unknownArgumentText(const QString &argument);

constexpr int UsageError = 2;

} // namespace CommandLine
