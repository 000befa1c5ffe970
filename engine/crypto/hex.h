// The text form of sealed bytes: lowercase hexadecimal, two digits per byte, high half first.
#pragma once

#include <QByteArray>
#include <QString>
#include <QStringView>

namespace vesk {

QString toHex(const QByteArray& bytes);

// Accepts upper and lower case. Throws Failure (kind Decoding) on an odd length or on the first code
// unit that is no hexadecimal digit.
QByteArray fromHex(QStringView text);

} // namespace vesk
