/*
 * Makes random identifiers, secrets and codes, and checks texts of those kinds. Every generator
 * draws from randomBytes, which throws when OpenSSL's source fails, so callers get an exception
 * rather than a predictable value. The two UUID makers overwrite the version and variant bits of
 * 16 random bytes and share formatUuid.
 */
#include "ids.h"

#include <openssl/crypto.h>
#include <openssl/rand.h>
#include <QDateTime>
#include <stdexcept>

namespace vesk::devserver {

namespace {

bool isHexDigit(QChar c) {
    return (c >= u'0' && c <= u'9') || (c >= u'a' && c <= u'f') || (c >= u'A' && c <= u'F');
}

// Needs exactly 16 bytes: their 32 hex digits are cut 8-4-4-4-12.
QString formatUuid(QByteArray bytes) {
    const QByteArray hex = bytes.toHex();
    return QString::fromLatin1(hex.mid(0, 8) + '-' + hex.mid(8, 4) + '-' + hex.mid(12, 4) + '-' +
                               hex.mid(16, 4) + '-' + hex.mid(20, 12));
}

} // namespace

bool isUuidText(QStringView text) {
    if (text.size() != 36)
        return false;
    // These two need their own test, since the nil UUID fails the variant check below and the max
    // UUID also the version check.
    if (text.compare(u"00000000-0000-0000-0000-000000000000", Qt::CaseInsensitive) == 0 ||
        text.compare(u"ffffffff-ffff-ffff-ffff-ffffffffffff", Qt::CaseInsensitive) == 0)
        return true;
    for (int i = 0; i < 36; ++i) {
        const QChar c = text[i];
        if (i == 8 || i == 13 || i == 18 || i == 23) {
            if (c != u'-')
                return false;
        } else if (!isHexDigit(c)) {
            return false;
        }
    }
    // Index 14 is the first digit of the third group, index 19 that of the fourth. Variant bits 10
    // leave only 8, 9, a or b there.
    const QChar version = text[14];
    const QChar variant = text[19].toLower();
    return version >= u'0' && version <= u'8' &&
           (variant == u'8' || variant == u'9' || variant == u'a' || variant == u'b');
}

QByteArray randomBytes(int count) {
    QByteArray bytes(count, Qt::Uninitialized);
    if (RAND_bytes(reinterpret_cast<unsigned char*>(bytes.data()), count) != 1)
        throw std::runtime_error("the random source failed");
    return bytes;
}

QString newUuidV4() {
    QByteArray bytes = randomBytes(16);
    // The high four bits become the version and the low four stay random: 0xa7 turns into 0x47.
    bytes[6] = char((bytes[6] & 0x0f) | 0x40);
    bytes[8] = char((bytes[8] & 0x3f) | 0x80);
    return formatUuid(bytes);
}

QString newUuidV7() {
    QByteArray bytes = randomBytes(16);
    const quint64 ms = quint64(QDateTime::currentMSecsSinceEpoch());
    // The 48-bit millisecond time goes in with its highest byte first, so the texts sort by time.
    // Within one millisecond the order is random.
    for (int i = 0; i < 6; ++i)
        bytes[i] = char((ms >> (8 * (5 - i))) & 0xff);
    bytes[6] = char((bytes[6] & 0x0f) | 0x70);
    bytes[8] = char((bytes[8] & 0x3f) | 0x80);
    return formatUuid(bytes);
}

QString randomHex(int byteCount) {
    return QString::fromLatin1(randomBytes(byteCount).toHex());
}

QString sixDigitCode() {
    // Rejection sampling keeps every code equally likely.
    constexpr quint32 range = 1000000;
    // This is 4294000000, the largest multiple of a million that fits. Values from there up are
    // drawn again, as they would favour the codes below 967296.
    constexpr quint32 limit = 0xffffffffu - (0xffffffffu % range);
    for (;;) {
        const QByteArray bytes = randomBytes(4);
        quint32 value = 0;
        for (char b : bytes)
            value = (value << 8) | quint8(b);
        if (value < limit)
            return QString::number(value % range).rightJustified(6, u'0');
    }
}

// Empty text is refused, an odd number of digits is not.
bool isHexText(QStringView text) {
    if (text.isEmpty())
        return false;
    for (QChar c : text)
        if (!isHexDigit(c))
            return false;
    return true;
}

// CRYPTO_memcmp reads the same number of bytes from both, so the sizes must match first.
bool sameSecret(const QByteArray& a, const QByteArray& b) {
    return a.size() == b.size() && CRYPTO_memcmp(a.constData(), b.constData(), size_t(a.size())) == 0;
}

} // namespace vesk::devserver
