/*
 * Builds the one-line patient text from the trimmed name and number, so a field of only spaces
 * counts as empty.
 */
#include "storedrecord.h"

QString PatientInfo::shortText() const
{
    const QString trimmedName = name.trimmed();
    const QString number = hospitalNumber.trimmed();
    if (number.isEmpty())
        return trimmedName;
    const QString numbered = QStringLiteral("№ ") + number;
    return trimmedName.isEmpty() ? numbered : trimmedName + QStringLiteral(", ") + numbered;
}
