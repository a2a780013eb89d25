#pragma once

#include <QString>

// Text that came from a monitor (its label, serial id, advertised name) as
// one line: every control character and line or paragraph separator becomes
// a space, so a line break stored in a label can neither split a list row
// nor run the page footer's lines together. Bidirectional overrides and
// isolates (U+202A to U+202E, U+2066 to U+2069) become spaces too, so a
// label cannot show itself, or the text after it, reversed.
QString singleLineText(QString text);

// A file name (or part of one) built from such text: control characters,
// line and paragraph separators and bidirectional overrides are dropped,
// path separators become '_', and leading dots go, so the name stays one
// visible, plain file in the folder it is saved to.
QString fileNameText(const QString &text);
