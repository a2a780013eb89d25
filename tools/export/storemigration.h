#pragma once

#include <QString>

class QTextStream;
struct StoreLocation;

// "migrate": copies a workstation's SQLite file into the ward's shared
// store: every record with its analysis, its patient and the patient's
// history, each record once (the shared store's duplicate key finds a
// record copied before, or stored there by a workstation), every copy read
// back and compared byte for byte. Re-running copies nothing twice. The
// file is only read.
class StoreMigration
{
public:
    StoreMigration(QTextStream &out, QTextStream &err);

    // 0 when every record is in the shared store, equal to the file's;
    // 1 otherwise (each failed record named on err).
    int run(const QString &sqliteFile, const StoreLocation &target);

private:
    QTextStream &out;
    QTextStream &err;
};
