/*
 * Converts between bytes and hexadecimal text by way of a 16-digit table in one direction and
 * digitValue in the other, which signals a bad unit with -1 so that fromHex can name it in its
 * Failure.
 */
#include "crypto/hex.h"

#include "core/failure.h"

namespace vesk {

namespace {

// For example, u'c' gives 99 - 97 + 10 = 12.
int digitValue(char16_t unit) {
    if (unit >= u'0' && unit <= u'9')
        return unit - u'0';
    if (unit >= u'a' && unit <= u'f')
        return unit - u'a' + 10;
    if (unit >= u'A' && unit <= u'F')
        return unit - u'A' + 10;
    return -1;
}

// Pads the code to four digits, so u'g' is reported as U+0067.
[[noreturn]] void invalidUnit(char16_t unit) {
    const QString code = QString::number(unit, 16).toUpper().rightJustified(4, u'0');
    throw Failure(QStringLiteral("Invalid hexadecimal code unit U+%1.").arg(code), FailureKind::Decoding);
}

} // namespace

QString toHex(const QByteArray& bytes) {
    static constexpr char16_t kDigits[] = u"0123456789abcdef";
    QString text(bytes.size() * 2, Qt::Uninitialized);
    char16_t* out = reinterpret_cast<char16_t*>(text.data());
    for (const char byte : bytes) {
        // Where char is signed, the byte 0xff would be -1 and index outside kDigits; the cast
        // makes it 255.
        const auto value = static_cast<unsigned char>(byte);
        *out++ = kDigits[value >> 4];
        *out++ = kDigits[value & 0x0f];
    }
    return text;
}

QByteArray fromHex(QStringView text) {
    if (text.size() % 2 != 0)
        throw Failure(QStringLiteral("Invalid input length, must be even."), FailureKind::Decoding);
    QByteArray bytes(text.size() / 2, Qt::Uninitialized);
    const char16_t* in = text.utf16();
    for (qsizetype i = 0; i < bytes.size(); ++i) {
        const int high = digitValue(in[2 * i]);
        if (high < 0)
            invalidUnit(in[2 * i]);
        const int low = digitValue(in[2 * i + 1]);
        if (low < 0)
            invalidUnit(in[2 * i + 1]);
        // For "4A" high is 4 and low is 10, which gives 0x4a.
        bytes[i] = static_cast<char>((high << 4) | low);
    }
    return bytes;
}

} // namespace vesk
