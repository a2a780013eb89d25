#include "pngfilename.h"

#include "recorddb.h"

namespace {
// The label comes from the monitor. A path separator in it would make the
// suggested name point into another directory, so each one becomes '_';
// every other character is kept as stored.
QString withoutPathSeparators(QString text)
{
    text.replace(QLatin1Char('/'), QLatin1Char('_'));
    text.replace(QLatin1Char('\\'), QLatin1Char('_'));
    return text;
}
} // namespace

QString suggestedPngFileName(const QDateTime &now, const RecordInfo *record)
{
    QString name = QStringLiteral("Ctg") + now.toString(QStringLiteral("yyMMdd_HHmm"));
    if (record) {
        const QString namePart = record->label.isEmpty()
            ? QLatin1Char('{') + record->deviceId + QLatin1Char('}')
            : record->label;
        name += QLatin1Char('_') + withoutPathSeparators(namePart);
    }
    return name + QStringLiteral(".png");
}
