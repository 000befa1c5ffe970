// Identifiers, secrets and codes that the service hands out, and the check of UUID texts that
// arrive from outside.
#pragma once

#include <QByteArray>
#include <QString>
#include <QStringView>

namespace vesk::devserver {

// The UUID text that the clients accept: the nil and the max UUID, or 36 characters in the
// canonical form of versions 0 to 8 with the RFC 4122 variant, letter case ignored.
bool isUuidText(QStringView text);

QString newUuidV4();
// Time-ordered, so that frames the service writes itself sort among the members' frames.
QString newUuidV7();

QByteArray randomBytes(int count);
// Lowercase hexadecimal text of `byteCount` random bytes.
QString randomHex(int byteCount);
// Six decimal digits, uniformly drawn.
QString sixDigitCode();

bool isHexText(QStringView text);
// Compares secrets without leaking through timing where they differ.
bool sameSecret(const QByteArray& a, const QByteArray& b);

} // namespace vesk::devserver
