// The QR code of a shared text: a 300 px white square with a 10 px margin, black modules edge to
// edge, error correction level L and the smallest version that holds the text. Encoded when the
// view is made, so the first frame shows it. A text too long for any version shows as text with a
// short notice instead.
#pragma once

#include <optional>
#include <QImage>
#include <QString>
#include <QWidget>

class QLabel;

namespace vesk {

// One pixel per module, black on white, without the quiet zone; nothing when the text does not fit.
// ASCII text is stored as it is; other text as UTF-8 behind the UTF-8 ECI, so that a reader gets
// back exactly the encoded text.
std::optional<QImage> encodeQrModules(const QString& text);

class QrCodeView : public QWidget {
    Q_OBJECT
public:
    static constexpr int kSide = 300;
    static constexpr int kMargin = 10;

    explicit QrCodeView(const QString& text, bool chinese, QWidget* parent = nullptr);
    bool isEncoded() const { return !modules_.isNull(); }
    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QImage modules_;
};

} // namespace vesk
