#pragma once

#include <QString>
#include <QtGlobal>

// A Bluetooth device address: 48 bits in a quint64, first octet most
// significant, 0 meaning none.
namespace DeviceAddress {

// Six octets, most significant first, as upper-case hexadecimal joined by ':'.
QString toText(quint64 address);
// 0 unless the text has exactly six ':'-separated parts that all read as
// hexadecimal; each part gives its low 8 bits.
quint64 fromText(const QString &text);

} // namespace DeviceAddress
