// The hexadecimal reader on any sequence of UTF-16 code units: it either reads bytes that write back
// as the same text in lower case, or fails with one of its two texts.
#include "core/failure.h"
#include "crypto/hex.h"

#include <cstdint>
#include <cstdlib>
#include <cstring>

using namespace vesk;

namespace {

void check(const QString& text) {
    try {
        const QByteArray bytes = fromHex(text);
        if (toHex(bytes) != text.toLower())
            std::abort();
    } catch (const Failure& failure) {
        const QString& message = failure.text();
        const bool known =
            message == u"Invalid input length, must be even." ||
            (message.startsWith(u"Invalid hexadecimal code unit U+") && message.endsWith(u'.'));
        if (!known || failure.kind() != FailureKind::Decoding)
            std::abort();
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    // As code units (lone surrogates included) and as the UTF-8 text a frame would carry.
    QString units(qsizetype(size / 2), Qt::Uninitialized);
    std::memcpy(units.data(), data, size / 2 * 2);
    check(units);
    check(QString::fromUtf8(reinterpret_cast<const char*>(data), qsizetype(size)));
    return 0;
}
