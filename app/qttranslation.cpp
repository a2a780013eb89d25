/*
 * Loads the framework's Russian texts into a translator owned by the application; a miss is logged
 * and returned as false, and the run goes on.
 */
#include "qttranslation.h"

#include <QCoreApplication>
#include <QDebug>
#include <QLibraryInfo>
#include <QLocale>
#include <QTranslator>

bool installQtTranslation(QCoreApplication &app, const QString &directory)
{
    auto *translator = new QTranslator(&app);
    // The program speaks Russian whatever the desktop's language.
    if (!translator->load(QLocale(QLocale::Russian, QLocale::Russia), QStringLiteral("qtbase"),
                          QStringLiteral("_"), directory)
        || !QCoreApplication::installTranslator(translator)) {
        qWarning() << "installQtTranslation: no Russian Qt translation in" << directory;
        // Otherwise the unused translator would stay with app, its parent, until app is destroyed.
        delete translator;
        return false;
    }
    return true;
}

QString systemQtTranslationsPath()
{
    return QLibraryInfo::location(QLibraryInfo::TranslationsPath);
}
