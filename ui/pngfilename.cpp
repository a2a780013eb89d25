#include "pngfilename.h"

#include "recorddb.h"
#include "singlelinetext.h"

QString suggestedPngFileName(const QDateTime &now, const RecordInfo *record)
{
    QString name = QStringLiteral("Ctg") + now.toString(QStringLiteral("yyMMdd_HHmm"));
    if (record) {
        const QString namePart = record->label.isEmpty()
            ? QLatin1Char('{') + record->deviceId + QLatin1Char('}')
            : record->label;
        name += QLatin1Char('_') + namePart;
    }
    // The label comes from the monitor: no path, control or direction
    // character of it reaches the file name.
    return fileNameText(name + QStringLiteral(".png"));
}
