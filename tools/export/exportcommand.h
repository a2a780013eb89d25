#pragma once

#include "recordwriter.h"

#include <QDateTime>
#include <QList>
#include <QString>
#include <QStringList>

class QTextStream;
class ReadOnlyRecordStore;

// One run of brivane-export: parses the arguments, opens the database
// read-only and lists or writes the records asked for.
class ExportCommand
{
public:
    enum ExitCode { Success = 0, Failure = 1, UsageError = 2 };

    ExportCommand(QTextStream &out, QTextStream &err);

    int run(const QStringList &arguments);

    static QString helpText();

    // The version written by --version.
    static QString versionText();

private:
    using Format = RecordWriter::Format;

    // Which records --all, --since and --until select.
    struct Selection
    {
        bool active = false;
        QDateTime since;   // invalid: no lower bound
        QDateTime until;   // invalid: no upper bound (exclusive)
    };

    int usageError(const QString &message);
    int failure(const QString &message);
    int list(ReadOnlyRecordStore &store);
    int select(ReadOnlyRecordStore &store, const Selection &selection, QList<qint64> &ids);
    int writeRecords(ReadOnlyRecordStore &store, Format format, const QList<qint64> &ids,
                     const QString &outputDir);
    int writeCsvToStandardOutput(ReadOnlyRecordStore &store, qint64 id);

    QTextStream &out;
    QTextStream &err;
    QString databasePath;
    bool paperScale = false;   // pdf --paper
    bool quiet = false;        // --quiet: no names of written files
    int workers = 1;           // -j
};
