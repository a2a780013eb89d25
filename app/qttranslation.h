#pragma once

#include <QString>

class QCoreApplication;

// The framework's own texts (Yes/No, the file and print dialogs) in Russian,
// like the rest of the program, from the system's Qt translations. Without
// them the program still runs, with those texts in English. The translator
// is a child of app. False when no translation was found in directory.
bool installQtTranslation(QCoreApplication &app, const QString &directory);

// The folder the system's Qt translations are installed in.
QString systemQtTranslationsPath();
