#pragma once

#include <QMessageBox>
#include <QString>

// A modal box without a parent, titled "Критическая ошибка", with one OK
// button; returns when the user closes it.
void showCriticalMessage(const QString &text, QMessageBox::Icon icon);

// Logs "FATAL ERROR: <text>", shows the text in a critical box and ends the
// process with status 1 at once, leaving the objects made so far as they are.
[[noreturn]] void fatalError(const QString &text);
