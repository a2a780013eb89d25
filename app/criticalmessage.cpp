#include "criticalmessage.h"

#include "startup.h"

#include <QDebug>

#include <cstdlib>

void showCriticalMessage(const QString &text, QMessageBox::Icon icon)
{
    // A box before the window: the program's icon is given here.
    showWindowIcon();
    QMessageBox box(icon, QStringLiteral("Критическая ошибка"), text, QMessageBox::Ok);
    box.exec();
}

void fatalError(const QString &text)
{
    qCritical().noquote() << "FATAL ERROR:" << text;
    showCriticalMessage(text, QMessageBox::Critical);
    std::exit(1);
}
