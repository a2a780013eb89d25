/*
 * Converts device addresses between a 48-bit number and colon-separated text, both ways taking the
 * first octet as the most significant.
 */
#include "deviceaddress.h"

#include <QStringList>

namespace DeviceAddress {

QString toText(quint64 address)
{
    QStringList octets;
    for (int shift = 40; shift >= 0; shift -= 8)
        octets << QStringLiteral("%1").arg((address >> shift) & 0xFF, 2, 16, QLatin1Char('0')).toUpper();
    return octets.join(QLatin1Char(':'));
}

quint64 fromText(const QString &text)
{
    const QStringList parts = text.split(QLatin1Char(':'), Qt::KeepEmptyParts);
    if (parts.size() != 6)
        return 0;
    quint64 address = 0;
    for (const QString &part : parts) {
        bool ok = false;
        const qulonglong value = part.toULongLong(&ok, 16);
        if (!ok)
            return 0;
        // Only the low 8 bits of a part are kept, so "1FF" gives 0xFF.
        address = (address << 8) | (value & 0xFF);
    }
    return address;
}

} // namespace DeviceAddress
