#pragma once

#include <QString>

#include "programsettings.h"

class QSettings;

// The record retention as the settings store holds it, read the one way
// that start-up (which purges) and the settings dialog (which shows it)
// share: the dialog must show exactly what the next start will do.
//
// Only what the settings dialog writes is understood: "true" or "false",
// and a day count of 1 to 36500 in plain digits. Anything else was not
// written by the program (a hand edit, another tool, a damaged file), and a
// settings file that exists but cannot be read as a file gives only
// defaults. Either way nothing is purged, since a deletion made on a guess
// cannot be undone.
struct RetentionSettings
{
    static constexpr int defaultDays = ProgramSettings::retentionDays.defaultValue();
    static constexpr int maxDays = 36500;

    bool switchOn = ProgramSettings::deleteOldRecords.defaultValue();
    int days = defaultDays;      // 0 when not understood
    // Empty when everything was understood; otherwise what was not, for the
    // log: the key and its value, or the settings file.
    QString problem;

    bool understood() const { return problem.isEmpty(); }
    // Records are purged at start-up.
    bool purges() const { return understood() && switchOn && days > 0; }

    static RetentionSettings read(const QSettings &settings);
    // A day count as the settings dialog writes it; 0 for anything else.
    static int daysFromText(const QString &text);
};

// The settings file exists (as a name) but cannot be read as a regular
// file: the framework then hands out every default without a word.
bool settingsFileUnreadable(const QSettings &settings);
