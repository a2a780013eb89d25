/*
 * Converts three record fields to and from one JSON object; both functions must use the same key
 * names, or stored values are skipped on reading.
 */
#include "auxinfo.h"

#include "recorddb.h"

#include <QJsonDocument>
#include <QJsonObject>

QString writeAuxInfoJson(const QString &deviceId, int duration, const QString &label)
{
    // The writer orders keys alphabetically, which is deviceId, duration, label.
    QJsonObject aux;
    aux.insert(QStringLiteral("deviceId"), deviceId);
    aux.insert(QStringLiteral("duration"), duration);
    aux.insert(QStringLiteral("label"), label);
    return QString::fromUtf8(QJsonDocument(aux).toJson(QJsonDocument::Compact));
}

void readAuxInfoJson(const QString &text, RecordInfo &info)
{
    const QJsonDocument aux = QJsonDocument::fromJson(text.toUtf8());
    if (!aux.isObject())
        return;
    const QJsonObject object = aux.object();
    // Each field's current value is passed as the default, which Qt returns for a missing key or
    // another type: a duration stored as the string "600" changes nothing.
    info.label = object.value(QStringLiteral("label")).toString(info.label);
    info.deviceId = object.value(QStringLiteral("deviceId")).toString(info.deviceId);
    info.duration = object.value(QStringLiteral("duration")).toInt(info.duration);
}
