#pragma once

#include <QSettings>
#include <QString>
#include <QVariant>

// One setting of the program: its key and its default, declared once in
// the catalogue (programsettings.h) and read and written only through it.
// The caller passes the settings object it opened: every component opens a
// short-lived one where it reads or writes.
template <typename T>
class SettingValue
{
public:
    constexpr SettingValue(const char *key, T defaultValue) : keyText(key), fallback(defaultValue) {}

    QString key() const { return QString::fromLatin1(keyText); }
    constexpr T defaultValue() const { return fallback; }

    T get(const QSettings &settings) const { return get(settings, fallback); }
    // For the one reader that keeps another default on purpose; the
    // catalogue declares it beside this one and says why.
    T get(const QSettings &settings, const T &readerDefault) const
    {
        return settings.value(key(), QVariant::fromValue(readerDefault)).template value<T>();
    }
    void set(QSettings &settings, const T &value) const { settings.setValue(key(), QVariant::fromValue(value)); }

private:
    const char *keyText;
    T fallback;
};
