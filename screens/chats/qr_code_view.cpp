/*
 * Turns a text into an image with libqrencode and shows it enlarged in a fixed square. The view
 * encodes once, in its constructor, and whether modules_ is null afterwards settles the rest: the
 * size hint, the painting, and whether labels with the text stand in for the code.
 */
#include "qr_code_view.h"

#include <qrencode.h>

#include <memory>
#include <QLabel>
#include <QPainter>
#include <QVBoxLayout>

namespace vesk {

namespace {

// These deleters let unique_ptr give the library's objects back on each return path, including the
// early ones.
struct QrCodeFree {
    void operator()(QRcode* code) const { QRcode_free(code); }
};
struct QrInputFree {
    void operator()(QRinput* input) const { QRinput_free(input); }
};

bool isAscii(const QByteArray& bytes) {
    for (char c : bytes)
        if (static_cast<unsigned char>(c) >= 0x80)
            return false;
    return true;
}

constexpr unsigned int kUtf8Eci = 26;

} // namespace

std::optional<QImage> encodeQrModules(const QString& text) {
    const QByteArray bytes = text.toUtf8();
    std::unique_ptr<QRcode, QrCodeFree> code;
    // QRcode_encodeString reads up to the first NUL, so a text with a NUL inside would be cut
    // short there. Such a text takes the other branch, which passes the length explicitly.
    if (isAscii(bytes) && !bytes.contains('\0')) {
        code.reset(QRcode_encodeString(bytes.constData(), 0, QR_ECLEVEL_L, QR_MODE_8, 1));
    } else {
        std::unique_ptr<QRinput, QrInputFree> input(QRinput_new2(0, QR_ECLEVEL_L));
        if (!input || QRinput_appendECIheader(input.get(), kUtf8Eci) != 0 ||
            QRinput_append(input.get(), QR_MODE_8, int(bytes.size()),
                           reinterpret_cast<const unsigned char*>(bytes.constData())) != 0)
            return std::nullopt;
        code.reset(QRcode_encodeInput(input.get()));
    }
    // A text that exceeds the largest version ends here, as the library then returns null.
    if (!code)
        return std::nullopt;
    const int width = code->width;
    QImage image(width, width, QImage::Format_RGB32);
    image.fill(Qt::white);
    // The modules lie row by row, one byte each, and only the lowest bit says black. With a width
    // of 21, the module at x = 2, y = 1 is data[1 * 21 + 2], that is data[23].
    for (int y = 0; y < width; ++y)
        for (int x = 0; x < width; ++x)
            if (code->data[y * width + x] & 1)
                image.setPixel(x, y, qRgb(0, 0, 0));
    return image;
}

QrCodeView::QrCodeView(const QString& text, bool chinese, QWidget* parent) : QWidget(parent) {
    setObjectName(QStringLiteral("qrCode"));
    setAccessibleName(QStringLiteral("qr code"));
    if (std::optional<QImage> modules = encodeQrModules(text)) {
        modules_ = std::move(*modules);
        setFixedSize(kSide, kSide);
        return;
    }
    // The text stays readable and can still be copied from the field above.
    auto* notice = new QLabel(this);
    notice->setObjectName(QStringLiteral("qrCodeNotice"));
    notice->setTextFormat(Qt::PlainText);
    notice->setWordWrap(true);
    notice->setText(chinese ? QStringLiteral("文字太长，无法显示为二维码。")
                            : QStringLiteral("Too long for a QR code."));
    auto* shown = new QLabel(this);
    shown->setObjectName(QStringLiteral("qrCodeText"));
    shown->setTextFormat(Qt::PlainText);
    shown->setWordWrap(true);
    shown->setTextInteractionFlags(Qt::TextSelectableByMouse);
    shown->setText(text);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(notice);
    layout->addWidget(shown);
    // Only the width is capped here, so the wrapped text can grow downwards as far as it needs.
    setMaximumWidth(kSide);
}

QSize QrCodeView::sizeHint() const {
    return isEncoded() ? QSize(kSide, kSide) : QWidget::sizeHint();
}

void QrCodeView::paintEvent(QPaintEvent*) {
    if (!isEncoded())
        return;
    QPainter p(this);
    p.fillRect(QRect(0, 0, kSide, kSide), Qt::white);
    // Nearest-neighbour scaling keeps the modules square and without gaps between them.
    p.setRenderHint(QPainter::SmoothPixmapTransform, false);
    // The target is 300 - 2 * 10 = 280 px wide, so a code of 21 modules gets about 13.3 px for
    // each.
    p.drawImage(QRectF(kMargin, kMargin, kSide - 2 * kMargin, kSide - 2 * kMargin), modules_);
}

} // namespace vesk
