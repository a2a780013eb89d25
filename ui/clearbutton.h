#pragma once

#include <initializer_list>

class QLineEdit;

// A button at the end of a line edit that empties it, there while the edit
// holds text it lets the user change. QLineEdit's own asks the desktop's
// icon theme for its icon, and the theme's first look-up reads its whole
// index, some 6 ms of every start; this one's icon is painted, once for
// all the edits given.
void addClearButtons(std::initializer_list<QLineEdit *> edits);
