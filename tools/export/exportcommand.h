#pragma once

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

private:
    enum class Format { Png, Pdf, Csv };

    int usageError(const QString &message);
    int failure(const QString &message);
    int list(ReadOnlyRecordStore &store);
    int writeRecords(ReadOnlyRecordStore &store, Format format, const QList<qint64> &ids,
                     const QString &outputDir);
    bool writeRecord(ReadOnlyRecordStore &store, Format format, qint64 id, const QString &outputDir);

    QTextStream &out;
    QTextStream &err;
    QString databasePath;
    bool paperScale = false;   // pdf --paper
};
