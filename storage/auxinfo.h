#pragma once

#include <QString>

#include "storedrecord.h"

// The records table's auxInfoJson column: the monitor's serial id, the
// record's length in seconds and the monitor's label as one compact JSON
// object, keys in the order deviceId, duration, label.
QString writeAuxInfoJson(const QString &deviceId, int duration, const QString &label);

// Fills label, deviceId and duration of info from the text, each key on its
// own; a missing key, a value of another type or a text that is not an
// object leaves the field as it is.
void readAuxInfoJson(const QString &text, RecordInfo &info);
