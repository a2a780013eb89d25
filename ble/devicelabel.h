#pragma once

#include <QString>

// What a monitor's label may hold, for the dialogs that edit one.
namespace DeviceLabel {

// True when the label reaches the monitor exactly as typed: every character
// has a byte in the command channel's code page and none is a control byte.
bool canSend(const QString &label);

} // namespace DeviceLabel
