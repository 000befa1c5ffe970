// The scanner's acceptance rule, fed with what a QR reader decodes from drawn codes.
#define ZX_USE_UTF8
#include "chats/qr_acceptance.h"

#include <algorithm>
#include <qrencode.h>
#include <QTest>
#include <vector>
#include <ZXing/ReadBarcode.h>

using namespace vesk;

namespace {

// Drawing scale: kModule is pixels per QR module, while kQuiet counts modules, so each code gets a
// white border of 4 * 4 = 16 pixels on every side.
constexpr int kModule = 4;
constexpr int kQuiet = 4;

// The codes of the texts side by side on one white image, as 8-bit luminance.
struct Picture {
    int width = 0;
    int height = 0;
    // Row by row without padding, width * height bytes, 0 for black and 255 for white; detect()
    // passes no row stride, so it relies on this layout.
    std::vector<uint8_t> pixels;
};

// Works in two passes, because the image needs its final size before anything is painted: the
// first encodes and measures the codes, the second paints and frees them.
Picture drawCodes(const QStringList& texts) {
    std::vector<QRcode*> codes;
    int width = 0;
    int height = 0;
    for (const QString& text : texts) {
        // Version 0 lets the library pick the smallest symbol that fits; byte mode carries the
        // UTF-8 unchanged, and the last argument keeps upper and lower case distinct.
        QRcode* code = QRcode_encodeString(text.toUtf8().constData(), 0, QR_ECLEVEL_M, QR_MODE_8, 1);
        Q_ASSERT(code);
        codes.push_back(code);
        // A symbol 21 modules wide takes (21 + 2 * 4) * 4 = 116 pixels.
        const int side = (code->width + 2 * kQuiet) * kModule;
        width += side;
        height = std::max(height, side);
    }
    // Starting all white supplies the quiet zones and the area below codes shorter than the
    // tallest.
    Picture picture{width, height, std::vector<uint8_t>(size_t(width) * size_t(height), 255)};
    int left = 0;
    for (QRcode* code : codes) {
        for (int y = 0; y < code->width; ++y)
            for (int x = 0; x < code->width; ++x) {
                // Only the lowest bit of a module byte tells dark from light; the other bits
                // describe the module's role in the symbol.
                if (!(code->data[y * code->width + x] & 1))
                    continue;
                for (int dy = 0; dy < kModule; ++dy)
                    for (int dx = 0; dx < kModule; ++dx) {
                        // After a first code 116 pixels wide, module 0 of the second starts at 116
                        // + 4 * 4 = 132.
                        const int px = left + (x + kQuiet) * kModule + dx;
                        const int py = (y + kQuiet) * kModule + dy;
                        picture.pixels[size_t(py) * size_t(width) + size_t(px)] = 0;
                    }
            }
        left += (code->width + 2 * kQuiet) * kModule;
        QRcode_free(code);
    }
    return picture;
}

// One detection: the texts the reader finds in the picture, left to right.
QStringList detect(const Picture& picture) {
    ZXing::DecodeHints hints;
    hints.setFormats(ZXing::BarcodeFormat::QRCode);
    // The view refers to the picture's pixels without copying them, so the picture must outlive
    // the read.
    const ZXing::ImageView view(picture.pixels.data(), picture.width, picture.height,
                                ZXing::ImageFormat::Lum);
    // The x position comes first in the pair, so sorting gives left-to-right order whatever order
    // the reader reports.
    QList<std::pair<int, QString>> found;
    for (const ZXing::Result& result : ZXing::ReadBarcodes(view, hints))
        if (result.isValid())
            found.append({result.position().topLeft().x, QString::fromStdString(result.text())});
    std::sort(found.begin(), found.end());
    QStringList texts;
    for (const auto& [x, text] : found)
        texts.append(text);
    return texts;
}

const QString kChat = QStringLiteral("0b7f3c9e-41d2-4a8b-9c3e-5f6a7b8c9d0e");
const QString kKey = QStringLiteral("6e1d2c3b-4a59-4687-b7c6-d5e4f3a2b1c0");
const QString kAvatar = QStringLiteral("1a2b3c4d-5e6f-4a1b-8c2d-3e4f5a6b7c8d");
const QString kOwn = QStringLiteral("9f8e7d6c-5b4a-4392-a1b0-c9d8e7f6a5b4");

// Builds six colon-separated parts; a colon inside either name would add a part.
QString line(const QString& chatName, const QString& name) {
    return QStringList{kChat, kKey, chatName, kAvatar, name, kOwn}.join(u':');
}

} // namespace

class TestQrAcceptance : public QObject {
    Q_OBJECT
private slots:
    void firstCodeDecides_data() {
        QTest::addColumn<QStringList>("codes");
        QTest::addColumn<QString>("accepted"); // null: ignored

        const QString info = line(QStringLiteral("Family"), QStringLiteral("Mum"));
        QTest::newRow("chat and key") << QStringList{kChat + u':' + kKey} << kChat + u':' + kKey;
        QTest::newRow("device line") << QStringList{info} << info;
        // The padding survives decoding, so the expected text shows that the scanner strips it.
        QTest::newRow("padded device line")
            << QStringList{QStringLiteral("  ") + info + QStringLiteral("\n")} << info;
        // The expected text stays in upper case: the scanner must accept it without normalising.
        QTest::newRow("upper-case parts") << QStringList{info.toUpper()} << info.toUpper();
        QTest::newRow("empty and Chinese names") << QStringList{line(QString(), QStringLiteral("妈妈"))}
                                                 << line(QString(), QStringLiteral("妈妈"));
        QTest::newRow("web address") << QStringList{QStringLiteral("https://example.org/vesk.html")}
                                     << QString();
        QTest::newRow("five parts")
            << QStringList{QStringList{kChat, kKey, QStringLiteral("a"), kAvatar, kOwn}.join(u':')}
            << QString();
        QTest::newRow("seven parts") << QStringList{info + QStringLiteral(":x")} << QString();
        // Replaces the character at index 10, inside the chat UUID, so the length and the number
        // of parts stay the same.
        QTest::newRow("space inside a UUID") << QStringList{info.left(10) + u' ' + info.mid(11)} << QString();
        QTest::newRow("key that is no UUID") << QStringList{kChat + QStringLiteral(":secret")} << QString();
        // Only the first code of a detection counts, also when a later one would do.
        QTest::newRow("junk first, valid second")
            << QStringList{QStringLiteral("hello"), kChat + u':' + kKey} << QString();
    }

    void firstCodeDecides() {
        QFETCH(QStringList, codes);
        QFETCH(QString, accepted);
        const QStringList detected = detect(drawCodes(codes));
        // Checks the drawing and reading first, so that a missed or reordered code is not mistaken
        // for a decision of the scanner.
        QCOMPARE(detected, codes);

        // Each row needs a new scanner, because an accepted code makes it ignore later ones.
        QrAcceptance scanner;
        const std::optional<QString> result = scanner.onQrDetected(detected);
        QCOMPARE(result.has_value(), !accepted.isNull());
        if (result)
            QCOMPARE(*result, accepted);
        QCOMPARE(scanner.done(), !accepted.isNull());
    }

    // A camera reports the same code many times before the screen has gone: it returns once.
    void acceptsOnceAndIgnoresLaterDetections() {
        QrAcceptance scanner;
        QCOMPARE(scanner.onQrDetected({}), std::nullopt);
        QCOMPARE(scanner.onQrDetected({QString()}), std::nullopt);
        QCOMPARE(scanner.onQrDetected(detect(drawCodes({QStringLiteral("https://example.org")}))),
                 std::nullopt);
        // Rejected detections must leave the scanner open, or the valid code below would be
        // ignored.
        QVERIFY(!scanner.done());

        const QStringList valid = detect(drawCodes({kChat + u':' + kKey}));
        QCOMPARE(scanner.onQrDetected(valid), std::optional<QString>(kChat + u':' + kKey));
        QCOMPARE(scanner.onQrDetected(valid), std::nullopt);
        // A different valid line is refused too, so acceptance ends the scan rather than just
        // filtering out repeats of the same text.
        QCOMPARE(scanner.onQrDetected(detect(drawCodes({line(QStringLiteral("a"), QStringLiteral("b"))}))),
                 std::nullopt);
        QVERIFY(scanner.done());
    }
};

QTEST_MAIN(TestQrAcceptance)
#include "tst_qr_acceptance.moc"
