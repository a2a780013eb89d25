#pragma once

#include <QString>

// Text that came from a monitor (its label, serial id, advertised name) as
// one line: every control character and line or paragraph separator becomes
// a space, so a line break stored in a label can neither split a list row
// nor run the page footer's lines together.
QString singleLineText(QString text);
