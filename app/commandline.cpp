/*
 * Answers the program's own command line in two passes. printInformation works on the raw argv
 * before an application object exists and settles the runs that only print a text. unknownArgument
 * then checks the list the framework has already filtered and returns the first stray argument,
 * which unknownArgumentText turns into a line for the user.
 */
#include "commandline.h"

#include <cstring>

#ifndef BRIVANE_VERSION
#define BRIVANE_VERSION "unknown"
#endif

namespace CommandLine {

namespace {

const char *const helpText =
    "Использование: brivane [--demo] [--db АДРЕС]\n"
    "       brivane --version | --help\n"
    "\n"
    "Программа рабочей станции фетального монитора КТГ: находит мониторы по\n"
    "Bluetooth, загружает записи КТГ с анализом монитора, хранит их в базе\n"
    "записей, показывает, сохраняет, печатает и находит их.\n"
    "\n"
    "Параметры:\n"
    "  --demo     демонстрационный режим: работа с копией демонстрационной базы,\n"
    "             ничего не записывается\n"
    "  --db АДРЕС общая база записей отделения на PostgreSQL, например\n"
    "             postgresql://сервер/ctg?sslmode=verify-full (пароль в адресе\n"
    "             не принимается); по умолчанию — настройка db/url, если она\n"
    "             пуста — файл records.db\n"
    "  --version  показать версию и выйти\n"
    "  --help     показать эту справку и выйти\n"
    "\n"
    "Записи хранятся в records.db в папке данных пользователя\n"
    "(~/.local/share/Kavrelo/Brivane); там же журнал logs/brivane.log.\n";

} // namespace

int printInformation(int argc, char **argv, FILE *out)
{
    // The first match wins, so "--help --version" prints only the help. The value after --db is
    // not skipped here: "--db --help" prints the help too.
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--version") == 0) {
            std::fprintf(out, "brivane %s\n", BRIVANE_VERSION);
            return 0;
        }
        if (std::strcmp(argv[i], "--help") == 0) {
            std::fputs(helpText, out);
            return 0;
        }
    }
    return -1;
}

QString unknownArgument(const QStringList &arguments)
{
    for (int i = 1; i < arguments.size(); ++i) {
        const QString &argument = arguments.at(i);
        // Steps over the address, so "--db X --demo" passes. A --db in last place has no address,
        // fails this test and is returned as unknown below.
        if (argument == QLatin1String("--db") && i + 1 < arguments.size()) {
            ++i;
            continue;
        }
        if (argument != QLatin1String("--demo") && !argument.startsWith(QLatin1String("--db=")))
            return argument;
    }
    return QString();
}

QString unknownArgumentText(const QString &argument)
{
    return QStringLiteral("brivane: неизвестный параметр «%1». Справка: brivane --help\n").arg(argument);
}

} // namespace CommandLine
