/*
 * Turns one brivane-export command line into a listing, a set of exported files, a CSV on standard
 * output or a migration, and gives the process its exit status. The arguments are checked first,
 * so a usage error ends the run before a database is opened. Then one read-only store is opened
 * and lent to the chosen step; a selection by date first becomes a plain list of IDs, which takes
 * the same way as IDs typed by hand. Files are written through ExportPool, which calls back into
 * this code to read, write and report each record. Results go to one text stream and messages to
 * the other, and each step returns the exit code that the run ends with.
 */
#include "exportcommand.h"

#include "ctgdrawer.h"
#include "democopy.h"
#include "exportpool.h"
#include "programsettings.h"
#include "readonlyrecordstore.h"
#include "recordcsv.h"
#include "singlelinetext.h"
#include "storelocation.h"
#include "storemigration.h"

#include <QCommandLineParser>
#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSettings>
#include <QTextStream>
#include <QThread>

#include <cstdio>
#include <new>

namespace {

// A --since or --until value: a local date, or a local date and time. A
// date alone is the start of that day; `end` makes it the start of the next
// one, so --until 2026-12-16 takes in the whole day.
QDateTime selectionTime(const QString &text, bool end, bool *ok)
{
    const QString trimmed = text.trimmed();
    // Only text of exactly 10 characters is tried as a bare date, so a value with a time part goes
    // on to the formats below and keeps its time.
    const QDate date = trimmed.size() == 10 ? QDate::fromString(trimmed, Qt::ISODate) : QDate();
    if (date.isValid()) {
        *ok = true;
        // The end bound is exclusive: --until 2026-12-16 becomes 2026-12-17 00:00, and select()
        // drops records at or after that moment.
        return QDateTime(end ? date.addDays(1) : date, QTime(0, 0));
    }
    // Seconds are optional and the separator may be a space or a T. With `end`, 2026-12-16 14:30
    // becomes 14:30:01, so a record that starts at 14:30:00 still lies before the exclusive bound.
    for (const char *format : {"yyyy-MM-dd HH:mm:ss", "yyyy-MM-dd HH:mm", "yyyy-MM-ddTHH:mm:ss", "yyyy-MM-ddTHH:mm"}) {
        const QDateTime time = QDateTime::fromString(trimmed, QLatin1String(format));
        if (time.isValid()) {
            *ok = true;
            // --until with a time takes in that moment itself.
            return end ? time.addSecs(1) : time;
        }
    }
    *ok = false;
    // The null time means nothing by itself; callers must look at *ok, since an unset bound in a
    // Selection is an invalid time as well.
    return QDateTime();
}

// A tick that gives no valid time becomes "-", so the time columns of the list are never empty.
QString listTime(qint64 tick)
{
    const QDateTime time = timeFromTick(tick);
    return time.isValid() ? time.toString(QStringLiteral("yyyy-MM-dd HH:mm:ss")) : QStringLiteral("-");
}

} // namespace

// Both streams are kept as references, so they must outlive the command.
ExportCommand::ExportCommand(QTextStream &out, QTextStream &err) : out(out), err(err)
{
}

// The text is a promise to users about formats, limits and exit codes that are decided elsewhere
// in the code, so a change of behaviour there needs a change here too.
QString ExportCommand::helpText()
{
    return QStringLiteral(
        "Usage:\n"
        "  brivane-export [--db FILE | --demo] list\n"
        "  brivane-export [--db FILE | --demo] png|pdf|csv|edf RECORDS [-o DIR] [-j N]\n"
        "  brivane-export [--db FILE | --demo] pdf --paper RECORDS [-o DIR] [-j N]\n"
        "  brivane-export [--db FILE | --demo] csv ID -o -\n"
        "  brivane-export migrate --db postgresql://... FILE\n"
        "  brivane-export --help | --version\n"
        "\n"
        "RECORDS is one or more IDs, or --all, or --since DATE and/or --until DATE\n"
        "(which may follow --all). DATE is local: yyyy-MM-dd (--until takes in the\n"
        "whole day) or yyyy-MM-dd HH:mm[:ss]. A record's time is its start, or its\n"
        "receive time when the start is unknown; a record with neither is only\n"
        "selected by --all alone."
        "\n"
        "Lists the CTG records the Brivane program has stored, or writes them to files\n"
        "for archiving outside the program. The database is only ever read: it is\n"
        "opened read-only and never changed.\n"
        "\n"
        "Commands:\n"
        "  list      one line per record, newest first, fields separated by tabs:\n"
        "            id, start time, receive time (local, yyyy-MM-dd HH:mm:ss, \"-\"\n"
        "            when unknown), duration in seconds, label, device id, patient,\n"
        "            hospital number, note (the last three empty when not entered).\n"
        "  png       writes record-<ID>.png, the CTG page exactly as the program shows,\n"
        "            saves and prints it (150 dpi).\n"
        "  pdf       writes record-<ID>.pdf, one A4 landscape page with the CTG page\n"
        "            scaled to the printable area as printing does.\n"
        "            With --paper: the CTG page at its own scale (1 cm of grid is\n"
        "            1 cm on paper, one minute per centimetre) over as many A4 pages\n"
        "            as the record needs (landscape; portrait for two fetuses), each\n"
        "            with the identity footer, which page it is and the minutes it\n"
        "            shows; the criteria table on the last.\n"
        "  csv       writes record-<ID>.csv with the header line\n"
        "            time_s,fhr1_bpm,fhr2_bpm,toco,mark1,mark2\n"
        "            (after \"# patient: \", \"# hospital_number: \" and \"# note: \" lines\n"
        "            for a record whose patient was entered)\n"
        "            and one row per sample the record declares (16 per second): time\n"
        "            in seconds, heart rates in beats per minute with one decimal,\n"
        "            TOCO as an integer, mark bits 0/1. fhr2_bpm and mark2 are empty\n"
        "            for a one-fetus record. A sample the record does not hold keeps\n"
        "            its row and time with every value empty: the 6 samples of a\n"
        "            block that fails its check (the page shows them as a gap).\n"
        "  migrate   copies the records of the SQLite file FILE into the shared store\n"
        "            named by --db: every record with its analysis, patient and\n"
        "            patient history, each once (a record already there, copied\n"
        "            before or stored by a workstation, is not copied again), every\n"
        "            copy read back and compared byte for byte. Safe to run again.\n"
        "            FILE is only read. Prints what it copied; 1 when any record\n"
        "            could not be copied (each is named).\n"
        "  edf       writes record-<ID>.edf, EDF+ (opens in EDFbrowser and other EDF\n"
        "            readers): signals FHR1, FHR2 (two-fetus records only) in bpm\n"
        "            with 0.1 bpm resolution, and TOCO, 16 samples per second, each at\n"
        "            its true time from the record's start (the receive time when the\n"
        "            start is unknown, said as start=received in the recording field,\n"
        "            beside the device id and as much of the label as fits). A sample\n"
        "            the record does not hold is the signal's digital minimum (-0.1\n"
        "            bpm, TOCO -1) inside an annotation \"No data\"; the monitor's own\n"
        "            zeros stay 0. Annotations also give each run of marks (\"Mark\n"
        "            FHR1\"), each event of the monitor's analysis with its code and the\n"
        "            trace colour it selects (\"FHR1 event -250 (green)\"), the label\n"
        "            and an unknown start. The patient field is \"X X X X\" (unknown).\n"
        "\n"
        "The CSV rows and the EDF+ signals end where the record's bytes end, never\n"
        "past what its header declares: a header declaring more than the record\n"
        "holds (16 MB over a few blocks) is warned about, and the page's grid\n"
        "still spans the declared minutes, but no further than 78 minutes or the\n"
        "samples the record holds, whichever reaches further.\n"
        "A page is at most 540 minutes (9 hours) wide: a longer record's page\n"
        "shows its first 9 hours, with a warning.\n"
        "\n"
        "Options:\n"
        "  --db FILE  read this database file instead of the user's own records.db\n"
        "             (<data folder>/Kavrelo/Brivane/records.db), or the ward's shared\n"
        "             store: --db postgresql://server/database?sslmode=verify-full\n"
        "             (read-only; a password in the address is refused: libpq's\n"
        "             password file, certificates or Kerberos give access). Without\n"
        "             --db the program's setting db/url is used when it is set.\n"
        "  --demo     read the demonstration database the program uses with --demo.\n"
        "  -o DIR     write the files into DIR, which must exist (default: the current\n"
        "             folder). Existing files of the same name are replaced, each only\n"
        "             once its new file is complete; a link of that name is replaced\n"
        "             itself, never written through. Every file is readable by your\n"
        "             user alone (0600): the records are patient data.\n"
        "  -o -       csv only, one ID: write the CSV to standard output.\n"
        "  -j N       write on N workers at once (default: the number of cores). The\n"
        "             files are byte for byte those of -j 1 (a PDF's creation date is\n"
        "             its record's receive time, so every run writes the same file),\n"
        "             the names are printed in the order of the records, and memory\n"
        "             stays bounded:\n"
        "             each worker holds one record and its page, and at most N more\n"
        "             records wait. After a record fails, no further one is started.\n"
        "  -q, --quiet  print no names of written files (messages still go to\n"
        "             standard error).\n"
        "  -h, --help show this text.\n"
        "  --version  show the version.\n"
        "\n"
        "Every ID is checked before anything is written. Exit status: 0 on success,\n"
        "1 when the database cannot be read, a record cannot be read (list names\n"
        "each one it leaves out), an ID is unknown, the output folder is not\n"
        "writable, a file cannot be written whole (a full disk or a file-size limit;\n"
        "the earlier file of that name then stays as it was), memory runs out, or\n"
        "SIGINT, SIGTERM or SIGHUP ends the run; the file being written is then\n"
        "removed with its hidden temporary folder, and the files written before\n"
        "are whole. 2 on a usage error. Messages go to standard error; the names of\n"
        "written files to standard output.\n");
}

// Returns the exit code so that a caller can report and leave in one statement. The flush puts the
// message out before the process goes on or ends.
int ExportCommand::usageError(const QString &message)
{
    err << "brivane-export: " << message << "\n"
        << "Try 'brivane-export --help' for more information.\n";
    err.flush();
    return UsageError;
}

// Same pattern as usageError() but without the hint to --help, for errors that a different command
// line syntax would not cure. writeRecords() calls it for the message alone and keeps its own
// result.
int ExportCommand::failure(const QString &message)
{
    err << "brivane-export: " << message << "\n";
    err.flush();
    return Failure;
}

QString ExportCommand::versionText()
{
    // BRIVANE_VERSION must be defined as a string literal by the build, because it is joined to
    // its neighbours at compile time.
    return QStringLiteral("brivane-export " BRIVANE_VERSION "\n");
}

// The order of the checks matters: help and version answer before a command is required, migrate
// leaves before its file name could be taken for an ID, and the database is opened only after the
// options have been found to fit together. The first element of arguments must be the program
// name, which the parser skips.
int ExportCommand::run(const QStringList &arguments)
{
    QCommandLineParser parser;
    const QCommandLineOption dbOption(QStringLiteral("db"), QString(), QStringLiteral("FILE"));
    const QCommandLineOption demoOption(QStringLiteral("demo"));
    const QCommandLineOption outputOption(QStringLiteral("o"), QString(), QStringLiteral("DIR"));
    const QCommandLineOption helpOption(QStringList{QStringLiteral("h"), QStringLiteral("help")});
    const QCommandLineOption versionOption(QStringLiteral("version"));
    const QCommandLineOption paperOption(QStringLiteral("paper"));
    const QCommandLineOption allOption(QStringLiteral("all"));
    const QCommandLineOption sinceOption(QStringLiteral("since"), QString(), QStringLiteral("DATE"));
    const QCommandLineOption untilOption(QStringLiteral("until"), QString(), QStringLiteral("DATE"));
    const QCommandLineOption jobsOption(QStringLiteral("j"), QString(), QStringLiteral("N"));
    const QCommandLineOption quietOption(QStringList{QStringLiteral("q"), QStringLiteral("quiet")});
    parser.addOptions({dbOption, demoOption, outputOption, helpOption, versionOption, paperOption, allOption,
                       sinceOption, untilOption, jobsOption, quietOption});
    // Makes -demo mean --demo instead of the separate letters d, e, m and o. The price is that a
    // value cannot be glued to a one-letter option: -j 4 works, while -j4 is looked up as an
    // option called j4.
    parser.setSingleDashWordOptionMode(QCommandLineParser::ParseAsLongOptions);
    // parse() reports a bad command line by its result, where process() would print and end the
    // program itself; this way the message and exit code 2 stay under control here.
    if (!parser.parse(arguments))
        return usageError(parser.errorText());
    if (parser.isSet(helpOption)) {
        out << helpText();
        out.flush();
        return Success;
    }
    if (parser.isSet(versionOption)) {
        out << versionText();
        out.flush();
        return Success;
    }
    if (parser.isSet(dbOption) && parser.isSet(demoOption))
        return usageError(QStringLiteral("--db and --demo exclude each other"));

    QStringList positional = parser.positionalArguments();
    if (positional.isEmpty())
        return usageError(QStringLiteral("no command given (list, png, pdf, csv or edf)"));
    // The command is taken off the front, so what remains in positional is the record IDs, or the
    // source file for migrate.
    const QString command = positional.takeFirst();
    // Handled apart from the other commands because its argument is a file name, which the ID loop
    // below would reject, and because it writes to the store named by --db instead of reading from
    // it.
    if (command == QLatin1String("migrate")) {
        if (!parser.isSet(dbOption) || positional.size() != 1)
            return usageError(QStringLiteral("migrate needs --db postgresql://... and one SQLite file"));
        const StoreLocation target = StoreLocation::fromUrl(parser.value(dbOption));
        // A refused address and an address of the wrong kind both end here, but the refused one
        // carries its own reason, which is passed on to the user.
        if (!target.isShared())
            return usageError(target.kind == StoreLocation::Kind::Refused
                                  ? QStringLiteral("--db was refused: %1").arg(target.logReason)
                                  : QStringLiteral("migrate copies into a postgresql:// store"));
        return StoreMigration(out, err).run(positional.first(), target);
    }
    // The starting value has no effect on a listing, which returns before a format is needed; the
    // other accepted commands each set their own.
    Format format = Format::Png;
    const bool listing = command == QLatin1String("list");
    if (listing) {
        if (!positional.isEmpty())
            return usageError(QStringLiteral("list takes no IDs"));
        if (parser.isSet(outputOption))
            return usageError(QStringLiteral("list writes no files; -o does not apply"));
    } else if (command == QLatin1String("png")) {
        format = Format::Png;
    } else if (command == QLatin1String("pdf")) {
        format = Format::Pdf;
    } else if (command == QLatin1String("csv")) {
        format = Format::Csv;
    } else if (command == QLatin1String("edf")) {
        format = Format::Edf;
    } else {
        return usageError(QStringLiteral("unknown command \"%1\"").arg(command));
    }

    QList<qint64> ids;
    for (const QString &text : positional) {
        bool ok = false;
        const qint64 id = text.toLongLong(&ok);
        // toLongLong() clears ok for text such as 12x and for numbers beyond 64 bits; zero and
        // negative numbers are turned away separately, since record IDs start above zero.
        if (!ok || id <= 0)
            return usageError(QStringLiteral("\"%1\" is not a record ID").arg(text));
        ids.append(id);
    }
    // Kept in a member because the workers in writeRecords() read it later. It must not change
    // once they run.
    paperScale = parser.isSet(paperOption);
    if (paperScale && command != QLatin1String("pdf"))
        return usageError(QStringLiteral("--paper applies to pdf only"));

    Selection selection;
    // Needed beside the two bounds because --all alone sets neither of them, yet still asks for a
    // selection.
    selection.active = parser.isSet(allOption) || parser.isSet(sinceOption) || parser.isSet(untilOption);
    // One loop serves both options; comparing the address tells which one is at hand, and so
    // whether the value is a lower or an upper bound. An option that is absent leaves its bound
    // invalid, which select() takes as no limit.
    for (const QCommandLineOption *option : {&sinceOption, &untilOption}) {
        if (!parser.isSet(*option))
            continue;
        bool ok = false;
        const bool end = option == &untilOption;
        const QDateTime time = selectionTime(parser.value(*option), end, &ok);
        if (!ok)
            return usageError(QStringLiteral("\"%1\" is not a date (yyyy-MM-dd or yyyy-MM-dd HH:mm[:ss])")
                                  .arg(parser.value(*option)));
        (end ? selection.until : selection.since) = time;
    }
    if (listing && (selection.active || parser.isSet(jobsOption)))
        return usageError(QStringLiteral("list takes no selection and no -j"));
    if (selection.active && !ids.isEmpty())
        return usageError(QStringLiteral("name IDs or select with --all, --since or --until, not both"));
    // Together with the check before it, this leaves a writing command with either typed IDs or a
    // selection, so ids is empty whenever select() starts to fill it.
    if (!listing && !selection.active && ids.isEmpty())
        return usageError(QStringLiteral("%1 needs at least one record ID, or --all, --since or --until")
                              .arg(command));

    // Falls back to one worker when Qt gives no usable core count.
    workers = QThread::idealThreadCount() > 0 ? QThread::idealThreadCount() : 1;
    if (parser.isSet(jobsOption)) {
        bool ok = false;
        workers = parser.value(jobsOption).toInt(&ok);
        // A value that is not a number fails through ok. The pool lowers the count further when
        // there are fewer records than workers: -j 8 with 3 records starts 3 threads.
        if (!ok || workers < 1 || workers > 256)
            return usageError(QStringLiteral("-j takes a number of workers from 1 to 256"));
    }
    quiet = parser.isSet(quietOption);
    const bool toStandardOutput = parser.isSet(outputOption) && parser.value(outputOption) == QLatin1String("-");
    // Several records in one stream could not be told apart, and a selection might yield none or
    // many, so exactly one typed ID is required.
    if (toStandardOutput && (format != Format::Csv || selection.active || ids.size() != 1))
        return usageError(QStringLiteral("-o - writes one CSV to standard output: csv and one ID"));

    if (parser.isSet(demoOption)) {
        // A missing demonstration database is a failure of the run, exit code 1, as the command
        // line itself was correct.
        databasePath = DemoCopy::findSource();
        if (databasePath.isEmpty())
            return failure(QStringLiteral("the demonstration database demo.db was not found"));
    } else {
        // --db goes before the stored setting. Blank text from either of them falls through to the
        // default path below, so an empty setting behaves like one that was never made.
        databasePath = parser.isSet(dbOption) ? parser.value(dbOption)
                                               : ProgramSettings::storeUrl.get(QSettings());
        if (databasePath.trimmed().isEmpty())
            databasePath = defaultDatabasePath();
    }

    // Lives until run() returns; the steps below borrow it by reference and share its error text.
    ReadOnlyRecordStore store;
    if (!store.open(databasePath))
        return failure(QStringLiteral("cannot read the database %1: %2")
                           .arg(databasePath, store.errorText()));
    if (listing)
        return list(store);
    if (toStandardOutput)
        return writeCsvToStandardOutput(store, ids.first());
    // Runs before the output folder is looked at, and a read error here ends the run with no file
    // written. A selection that matches nothing goes on with an empty list, which ends in success
    // if the folder passes its checks.
    if (selection.active) {
        const int selected = select(store, selection, ids);
        if (selected != Success)
            return selected;
    }
    const QString outputDir = parser.isSet(outputOption) ? parser.value(outputOption)
                                                         : QDir::currentPath();
    return writeRecords(store, format, ids, outputDir);
}

// Prints what can be read and still returns Failure when something could not, so a script can tell
// a full list from a partial one. An empty database prints nothing and succeeds.
int ExportCommand::list(ReadOnlyRecordStore &store)
{
    QList<qint64> ids;
    const bool allIds = store.recordIds(ids);
    // Copied at once, because the recordInfo() calls below use the same store and its error text
    // may be different by the time this one is printed.
    const QString idsError = store.errorText();
    // recordIds() can fail after filling part of the list. Only a failure with nothing read ends
    // here; otherwise the IDs obtained so far are listed and the gap is reported at the end.
    if (!allIds && ids.isEmpty())
        return failure(QStringLiteral("cannot read the database %1: %2").arg(databasePath, idsError));
    // Every record the list leaves out is named, and the run fails: a list
    // that looks complete but is not would hide records from an archive.
    bool allListed = allIds;
    for (qint64 id : qAsConst(ids)) {
        RecordInfo info;
        if (!store.recordInfo(id, info)) {
            // False with an empty error text means that the row is gone, false with a text means
            // that reading failed. The other methods here rely on the same distinction.
            if (store.errorText().isEmpty())
                continue;   // deleted by the program meanwhile
            err << "brivane-export: cannot read record " << id << ": " << store.errorText() << "\n";
            allListed = false;
            continue;
        }
        // The free text goes through singleLineText() because a tab or a line break inside a label
        // or note would break the form of one line per record with tabs between the fields.
        out << id << '\t' << listTime(info.recordStartTick) << '\t' << listTime(info.receiveTick)
            << '\t' << info.duration << '\t' << singleLineText(info.label) << '\t'
            << singleLineText(info.deviceId) << '\t' << singleLineText(info.patient.name) << '\t'
            << singleLineText(info.patient.hospitalNumber) << '\t' << singleLineText(info.patient.note) << '\n';
    }
    // Flushed before the closing message, so that on a shared terminal the message comes after the
    // records it speaks of.
    out.flush();
    // ids is not empty here, since that case has returned above, so last() is valid. The IDs come
    // newest first, hence what may be missing is older than the last one.
    if (!allIds)
        err << "brivane-export: cannot read the database " << databasePath << " past record "
            << ids.last() << ": " << idsError << "; older records may be missing from the list\n";
    err.flush();
    return allListed ? Success : Failure;
}

// Appends the matching IDs to ids. Unlike list(), it gives up at the first read error, even when
// part of the IDs arrived: a partial selection would export an incomplete archive that looks
// whole.
int ExportCommand::select(ReadOnlyRecordStore &store, const Selection &selection, QList<qint64> &ids)
{
    QList<qint64> all;
    if (!store.recordIds(all))
        return failure(QStringLiteral("cannot read the database %1: %2").arg(databasePath, store.errorText()));
    // With --all alone there is no time test, so a record with neither a start nor a receive time
    // is selected as well. Its information is still read, which drops deleted records and finds
    // read errors before a file is written.
    const bool bounded = selection.since.isValid() || selection.until.isValid();
    // Oldest first: the order the records were stored in.
    for (auto it = all.crbegin(); it != all.crend(); ++it) {
        RecordInfo info;
        if (!store.recordInfo(*it, info)) {
            if (store.errorText().isEmpty())
                continue;   // deleted by the program meanwhile
            return failure(QStringLiteral("cannot read record %1 from %2: %3")
                               .arg(*it).arg(databasePath, store.errorText()));
        }
        if (bounded) {
            // A start tick of zero or less counts as unknown, and the receive time takes its
            // place.
            const QDateTime time = timeFromTick(info.recordStartTick > 0 ? info.recordStartTick : info.receiveTick);
            // The range includes since and excludes until. With --since and --until both
            // 2026-12-16 it runs from the 16th 00:00 to the 17th 00:00: a record at 23:59:59 is
            // taken, one at the following midnight is not.
            if (!time.isValid() || (selection.since.isValid() && time < selection.since)
                || (selection.until.isValid() && time >= selection.until))
                continue;
        }
        ids.append(*it);
    }
    // Finding nothing is not an error; the message only explains the missing output, and --quiet
    // drops it.
    if (ids.isEmpty() && !quiet) {
        err << "brivane-export: no record selected\n";
        err.flush();
    }
    return Success;
}

// Checks the folder and then the IDs before the pool starts, so that foreseeable errors leave no
// files behind. After that, files written before a failure stay in place and the result is
// Failure.
int ExportCommand::writeRecords(ReadOnlyRecordStore &store, Format format, const QList<qint64> &ids,
                                const QString &outputDir)
{
    const QFileInfo dir(outputDir);
    if (!dir.exists())
        return failure(QStringLiteral("the output folder %1 does not exist").arg(outputDir));
    if (!dir.isDir() || !dir.isWritable())
        return failure(QStringLiteral("the output folder %1 is not a writable folder").arg(outputDir));

    // All IDs first, so a typo writes nothing rather than half the set.
    bool allKnown = true;
    // Goes on after an unknown ID so that one run names them all, but a read error ends it at
    // once. IDs from select() pass through here too, so a record deleted since then is reported as
    // unknown.
    for (qint64 id : ids) {
        RecordInfo info;
        if (store.recordInfo(id, info))
            continue;
        if (!store.errorText().isEmpty())
            return failure(QStringLiteral("cannot read the database %1: %2")
                               .arg(databasePath, store.errorText()));
        err << "brivane-export: no record with ID " << id << " in " << databasePath << "\n";
        allKnown = false;
    }
    if (!allKnown) {
        err.flush();
        return Failure;
    }

    bool allWritten = true;
    // The pool calls the first and third functions on this thread and the second on its workers.
    // The store and both text streams are therefore used by one thread and need no lock. It joins
    // its workers before it returns, which keeps the captured references valid.
    ExportPool::run(
        ids.size(), workers,
        [&](int index, ExportPool::Job &job, RecordWriter::Outcome &outcome) {
            job.id = ids.at(index);
            // Set before anything can fail: the pool takes an outcome with neither path nor error
            // for a record dropped after a failure and would not report it.
            outcome.path = QDir(outputDir).filePath(RecordWriter::fileName(job.id, format));
            // Running out of memory on a large record becomes an ordinary failed outcome, so the
            // records before it are still reported in their order.
            try {
                if (store.recordInfo(job.id, job.info) && store.recordBlobs(job.id, job.blobs))
                    return true;
                outcome.error = QStringLiteral("cannot read record %1 from %2: %3")
                                    .arg(job.id).arg(databasePath, store.errorText());
            } catch (const std::bad_alloc &) {
                // Gives back whatever was read of the record first, since building the message
                // needs memory too.
                job.blobs = RecordBlobs();
                outcome.error = QStringLiteral("out of memory reading record %1 from %2").arg(job.id).arg(databasePath);
            }
            return false;
        },
        [&](const ExportPool::Job &job) {
            // Runs on several workers at once, so it may use only its own job and values that stay
            // unchanged during the run; the store and the streams must not be touched here.
            return RecordWriter::write(format, paperScale, job.id, job.info, job.blobs, outputDir);
        },
        [&](const RecordWriter::Outcome &outcome) {
            // Printed whether or not the file was written, and ahead of the error or name that
            // belongs to the same record.
            if (!outcome.warning.isEmpty())
                err << "brivane-export: " << outcome.warning << "\n";
            err.flush();
            if (!outcome.written) {
                failure(outcome.error);
                allWritten = false;
                // Returning false stops further records from being started. Records already with a
                // worker are finished and reported: if the third of ten fails while the fourth and
                // fifth are being written, those two still get their line, and allWritten stays
                // false.
                return false;
            }
            // The name is printed after the write has succeeded and flushed each time, so a
            // program reading the output can use each file as soon as it is named.
            if (!quiet) {
                out << outcome.path << '\n';
                out.flush();
            }
            return true;
        });
    return allWritten ? Success : Failure;
}

// Works on this thread without the pool or an output folder, and prints no file name, as standard
// output belongs to the CSV here.
int ExportCommand::writeCsvToStandardOutput(ReadOnlyRecordStore &store, qint64 id)
{
    RecordInfo info;
    RecordBlobs blobs;
    if (!store.recordInfo(id, info)) {
        if (!store.errorText().isEmpty())
            return failure(QStringLiteral("cannot read the database %1: %2").arg(databasePath, store.errorText()));
        return failure(QStringLiteral("no record with ID %1 in %2").arg(id).arg(databasePath));
    }
    if (!store.recordBlobs(id, blobs))
        return failure(QStringLiteral("cannot read record %1 from %2: %3")
                           .arg(id).arg(databasePath, store.errorText()));
    // Goes to the message stream, so the CSV stays free of it, and comes before the rows so that
    // it is seen even if writing fails.
    const QString warning = RecordWriter::lengthWarning(id, blobs, RecordWriter::Format::Csv);
    if (!warning.isEmpty()) {
        err << "brivane-export: " << warning << "\n";
        err.flush();
    }
    // The QFile below writes to stdout past this stream's buffer; text still held in the buffer
    // would otherwise come out after the CSV or in the middle of it.
    out.flush();
    QFile standardOutput;
    // The order matters: open, write, then flush. The rows may sit in a buffer until the flush, so
    // a full disk or a closed pipe can show up only there, and its result has to count as well.
    if (!standardOutput.open(stdout, QIODevice::WriteOnly)
        || !writeRecordCsv(standardOutput, blobs.recordData, info.patient) || !standardOutput.flush())
        return failure(QStringLiteral("cannot write the CSV of record %1 to standard output").arg(id));
    return Success;
}
