#include "exportcommand.h"

#include "ctgdrawer.h"
#include "democopy.h"
#include "pageprint.h"
#include "paperprint.h"
#include "readonlyrecordstore.h"
#include "recordcsv.h"
#include "replacingfile.h"
#include "singlelinetext.h"

#include <QCommandLineParser>
#include <QDateTime>
#include <QDir>
#include <QFileInfo>
#include <QPageLayout>
#include <QPageSize>
#include <QPrinter>
#include <QTextStream>

namespace {

QDateTime timeFromTick(qint64 tick)
{
    return tick < 1 ? QDateTime() : QDateTime::fromMSecsSinceEpoch(tick).toLocalTime();
}

QString listTime(qint64 tick)
{
    const QDateTime time = timeFromTick(tick);
    return time.isValid() ? time.toString(QStringLiteral("yyyy-MM-dd HH:mm:ss")) : QStringLiteral("-");
}

} // namespace

ExportCommand::ExportCommand(QTextStream &out, QTextStream &err) : out(out), err(err)
{
}

QString ExportCommand::helpText()
{
    return QStringLiteral(
        "Usage:\n"
        "  brivane-export [--db FILE | --demo] list\n"
        "  brivane-export [--db FILE | --demo] png|pdf|csv ID... [-o DIR]\n"
        "  brivane-export [--db FILE | --demo] pdf --paper ID... [-o DIR]\n"
        "  brivane-export --help\n"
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
        "            for a one-fetus record. The samples are those the page draws: a\n"
        "            block of 6 samples that fails its check is left out and the later\n"
        "            ones move up, so rows after it are early by 0.375 s per lost\n"
        "            block, and the samples missing at the end are 0.\n"
        "\n"
        "Options:\n"
        "  --db FILE  read this database file instead of the user's own records.db\n"
        "             (<data folder>/Kavrelo/Brivane/records.db).\n"
        "  --demo     read the demonstration database the program uses with --demo.\n"
        "  -o DIR     write the files into DIR, which must exist (default: the current\n"
        "             folder). Existing files of the same name are replaced, each only\n"
        "             once its new file is complete; a link of that name is replaced\n"
        "             itself, never written through.\n"
        "  -h, --help show this text.\n"
        "\n"
        "Every ID is checked before anything is written. Exit status: 0 on success,\n"
        "1 when the database cannot be read, a record cannot be read (list names\n"
        "each one it leaves out), an ID is unknown, the output folder is not\n"
        "writable or a file cannot be written whole (the earlier file of that name\n"
        "then stays as it was), 2 on a usage error. Messages go to standard error;\n"
        "the names of written files to standard output.\n");
}

int ExportCommand::usageError(const QString &message)
{
    err << "brivane-export: " << message << "\n"
        << "Try 'brivane-export --help' for more information.\n";
    err.flush();
    return UsageError;
}

int ExportCommand::failure(const QString &message)
{
    err << "brivane-export: " << message << "\n";
    err.flush();
    return Failure;
}

int ExportCommand::run(const QStringList &arguments)
{
    QCommandLineParser parser;
    const QCommandLineOption dbOption(QStringLiteral("db"), QString(), QStringLiteral("FILE"));
    const QCommandLineOption demoOption(QStringLiteral("demo"));
    const QCommandLineOption outputOption(QStringLiteral("o"), QString(), QStringLiteral("DIR"));
    const QCommandLineOption helpOption(QStringList{QStringLiteral("h"), QStringLiteral("help")});
    const QCommandLineOption paperOption(QStringLiteral("paper"));
    parser.addOptions({dbOption, demoOption, outputOption, helpOption, paperOption});
    parser.setSingleDashWordOptionMode(QCommandLineParser::ParseAsLongOptions);
    if (!parser.parse(arguments))
        return usageError(parser.errorText());
    if (parser.isSet(helpOption)) {
        out << helpText();
        out.flush();
        return Success;
    }
    if (parser.isSet(dbOption) && parser.isSet(demoOption))
        return usageError(QStringLiteral("--db and --demo exclude each other"));

    QStringList positional = parser.positionalArguments();
    if (positional.isEmpty())
        return usageError(QStringLiteral("no command given (list, png, pdf or csv)"));
    const QString command = positional.takeFirst();
    Format format = Format::Png;
    if (command == QLatin1String("list")) {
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
    } else {
        return usageError(QStringLiteral("unknown command \"%1\"").arg(command));
    }

    QList<qint64> ids;
    for (const QString &text : positional) {
        bool ok = false;
        const qint64 id = text.toLongLong(&ok);
        if (!ok || id <= 0)
            return usageError(QStringLiteral("\"%1\" is not a record ID").arg(text));
        ids.append(id);
    }
    paperScale = parser.isSet(paperOption);
    if (paperScale && command != QLatin1String("pdf"))
        return usageError(QStringLiteral("--paper applies to pdf only"));
    if (command != QLatin1String("list") && ids.isEmpty())
        return usageError(QStringLiteral("%1 needs at least one record ID").arg(command));

    if (parser.isSet(demoOption)) {
        databasePath = DemoCopy::findSource();
        if (databasePath.isEmpty())
            return failure(QStringLiteral("the demonstration database demo.db was not found"));
    } else {
        databasePath = parser.isSet(dbOption) ? parser.value(dbOption) : defaultDatabasePath();
    }

    ReadOnlyRecordStore store;
    if (!store.open(databasePath))
        return failure(QStringLiteral("cannot read the database %1: %2")
                           .arg(databasePath, store.errorText()));
    if (command == QLatin1String("list"))
        return list(store);
    const QString outputDir = parser.isSet(outputOption) ? parser.value(outputOption)
                                                         : QDir::currentPath();
    return writeRecords(store, format, ids, outputDir);
}

int ExportCommand::list(ReadOnlyRecordStore &store)
{
    QList<qint64> ids;
    const bool allIds = store.recordIds(ids);
    const QString idsError = store.errorText();
    if (!allIds && ids.isEmpty())
        return failure(QStringLiteral("cannot read the database %1: %2").arg(databasePath, idsError));
    // Every record the list leaves out is named, and the run fails: a list
    // that looks complete but is not would hide records from an archive.
    bool allListed = allIds;
    for (qint64 id : qAsConst(ids)) {
        RecordInfo info;
        if (!store.recordInfo(id, info)) {
            if (store.errorText().isEmpty())
                continue;   // deleted by the program meanwhile
            err << "brivane-export: cannot read record " << id << ": " << store.errorText() << "\n";
            allListed = false;
            continue;
        }
        out << id << '\t' << listTime(info.recordStartTick) << '\t' << listTime(info.receiveTick)
            << '\t' << info.duration << '\t' << singleLineText(info.label) << '\t'
            << singleLineText(info.deviceId) << '\t' << singleLineText(info.patient.name) << '\t'
            << singleLineText(info.patient.hospitalNumber) << '\t' << singleLineText(info.patient.note) << '\n';
    }
    out.flush();
    if (!allIds)
        err << "brivane-export: cannot read the database " << databasePath << " past record "
            << ids.last() << ": " << idsError << "; older records may be missing from the list\n";
    err.flush();
    return allListed ? Success : Failure;
}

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
    for (qint64 id : ids) {
        if (!writeRecord(store, format, id, outputDir))
            return Failure;
    }
    return Success;
}

bool ExportCommand::writeRecord(ReadOnlyRecordStore &store, Format format, qint64 id,
                                const QString &outputDir)
{
    RecordInfo info;
    RecordBlobs blobs;
    if (!store.recordInfo(id, info) || !store.recordBlobs(id, blobs)) {
        failure(QStringLiteral("cannot read record %1 from %2: %3")
                    .arg(id).arg(databasePath, store.errorText()));
        return false;
    }
    const char *suffix = format == Format::Png ? "png" : format == Format::Pdf ? "pdf" : "csv";
    const QString path = QDir(outputDir).filePath(
        fileNameText(QStringLiteral("record-%1.%2").arg(id).arg(QLatin1String(suffix))));

    QString error;
    bool written = false;
    if (format == Format::Csv) {
        written = ReplacingFile::writeDevice(
            path, [&blobs, &info](QIODevice &file) { return writeRecordCsv(file, blobs.recordData, info.patient); },
            ReplacingFile::endsWithNewline, &error);
    } else {
        // The page from the blobs just read: the drawer needs no store.
        CtgDrawer drawer(id, nullptr);
        drawer.recordData = blobs.recordData;
        drawer.recordHdr = blobs.recordHdr;
        drawer.label = info.label;
        drawer.patient = info.patient;
        drawer.recordStartTime = timeFromTick(info.recordStartTick);
        drawer.receiveTime = timeFromTick(info.receiveTick);
        if (!drawer.draw()) {
            failure(QStringLiteral("record %1 holds no CTG data to draw").arg(id));
            return false;
        }
        if (format == Format::Png) {
            written = ReplacingFile::writeDevice(
                path, [&drawer](QIODevice &file) { return drawer.image.save(&file, "PNG"); },
                ReplacingFile::endsAsPng, &error);
        } else {
            written = ReplacingFile::write(
                path,
                [this, &drawer, id](const QString &temporaryPath) {
                    QPrinter printer(QPrinter::HighResolution);
                    printer.setOutputFormat(QPrinter::PdfFormat);
                    printer.setOutputFileName(temporaryPath);
                    printer.setPageSize(QPageSize(QPageSize::A4));
                    printer.setPageOrientation(QPageLayout::Landscape);
                    if (paperScale)
                        printer.setPageMargins(QMarginsF(10, 10, 10, 10), QPageLayout::Millimeter);
                    printer.setDocName(QStringLiteral("record-%1").arg(id));
                    return paperScale ? printPaperScale(printer, drawer) : printPageImage(printer, drawer.image);
                },
                ReplacingFile::endsAsPdf, &error);
        }
    }
    if (!written) {
        failure(QStringLiteral("cannot write %1: %2; an earlier file of that name is left as it was")
                    .arg(path, error));
        return false;
    }
    out << path << '\n';
    out.flush();
    return true;
}
