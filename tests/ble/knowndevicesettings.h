#pragma once

// The known devices as the settings store holds them ("knownDevices" array of
// addr, id, deviceLabel), for tests that prepare or check them.

#include <QMap>
#include <QSettings>
#include <QStringList>

// Address -> {serial id, label}.
inline QMap<quint64, QStringList> storedKnownDevices()
{
    QSettings settings("Kavrelo", "Brivane");
    QMap<quint64, QStringList> out;
    const int n = settings.beginReadArray("knownDevices");
    for (int i = 0; i < n; ++i) {
        settings.setArrayIndex(i);
        out.insert(settings.value("addr").toULongLong(),
                   {settings.value("id").toString(), settings.value("deviceLabel").toString()});
    }
    settings.endArray();
    return out;
}

inline void writeStoredKnownDevices(const QMap<quint64, QStringList> &devices)
{
    QSettings settings("Kavrelo", "Brivane");
    settings.beginWriteArray("knownDevices");
    int index = 0;
    for (auto it = devices.constBegin(); it != devices.constEnd(); ++it) {
        settings.setArrayIndex(index++);
        settings.setValue("addr", it.key());
        settings.setValue("id", it.value().value(0));
        settings.setValue("deviceLabel", it.value().value(1));
    }
    settings.endArray();
}
