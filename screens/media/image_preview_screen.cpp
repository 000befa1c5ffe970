/*
 * Shows one picture, decoded off the GUI thread, in a pan-and-zoom view. The constructor builds
 * the title bar and a loading message, then starts the decoding; its result comes back through a
 * future watcher and leads to either the picture or a failure text. The message label holds the
 * place under the bar until a view replaces it, and shows the failure otherwise. Back and Escape
 * both pop the screen from its navigator.
 */
#include "image_preview_screen.h"

#include "conversation/media/image_decoder.h"
#include "core/failure.h"
#include "toolkit/binding.h"
#include "ui/navigator.h"

#include <QBoxLayout>
#include <QFutureWatcher>
#include <QKeyEvent>
#include <QLabel>
#include <QtConcurrent/QtConcurrentRun>
#include <QToolButton>

namespace vesk {

namespace {

struct Decoded {
    QImage image;
    // Empty means success: the receiver looks at this text, not at the image, to choose between
    // picture and failure.
    QString failure;
};

} // namespace

ImagePreviewScreen::ImagePreviewScreen(LocalCopy image, bool isChinese, QWidget* parent)
    : QWidget(parent), image_(std::move(image)), isChinese_(isChinese) {
    setObjectName(QStringLiteral("imagePreviewScreen"));
    const QString title = isChinese ? QStringLiteral("预览") : QStringLiteral("Preview");
    setAccessibleName(title);

    back_ = new QToolButton(this);
    back_->setObjectName(QStringLiteral("previewBack"));
    back_->setText(QStringLiteral("←"));
    back_->setAutoRaise(true);
    back_->setFocusPolicy(Qt::StrongFocus);
    back_->setAccessibleName(isChinese ? QStringLiteral("返回") : QStringLiteral("Back"));
    back_->setToolTip(back_->accessibleName());
    QFont arrow = back_->font();
    arrow.setPointSizeF(arrow.pointSizeF() * 1.4);
    back_->setFont(arrow);
    connect(back_, &QToolButton::clicked, this, &ImagePreviewScreen::back);

    title_ = new QLabel(title, this);
    title_->setObjectName(QStringLiteral("previewTitle"));
    QFont heading = title_->font();
    heading.setPointSizeF(heading.pointSizeF() * 1.25);
    heading.setWeight(QFont::DemiBold);
    title_->setFont(heading);

    message_ = new QLabel(this);
    message_->setObjectName(QStringLiteral("previewMessage"));
    message_->setTextFormat(Qt::PlainText);
    message_->setAlignment(Qt::AlignCenter);
    message_->setWordWrap(true);
    message_->setText(isChinese ? QStringLiteral("正在加载…") : QStringLiteral("Loading…"));

    auto* bar = new QHBoxLayout;
    bar->setContentsMargins(8, 4, 8, 4);
    bar->addWidget(back_);
    bar->addWidget(title_, 1);
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    column->addLayout(bar);
    column->addWidget(message_, 1);
    // Last, since the outcome is shown through the widgets built above. The watcher reports
    // through the event loop, so a caller can still connect to the signals after construction.
    decode();
}

ImagePreviewScreen::~ImagePreviewScreen() = default;

void ImagePreviewScreen::decode() {
    // As a child of the screen, the watcher goes with it, and a decoding that ends later then
    // calls nothing here.
    auto* watcher = new QFutureWatcher<Decoded>(this);
    connect(watcher, &QFutureWatcher<Decoded>::finished, this, [this, watcher] {
        // Deletion is deferred because this runs inside the watcher's own signal; the result can
        // still be read below.
        watcher->deleteLater();
        const Decoded decoded = watcher->result();
        if (decoded.failure.isEmpty())
            showImage(decoded.image);
        else
            showFailure(decoded.failure);
    });
    // The whole picture, for zooming in; the decoder still refuses bombs and truncated files.
    watcher->setFuture(QtConcurrent::run([copy = image_]() -> Decoded {
        // Runs on a worker thread and uses only its captured copy, so the screen may be destroyed
        // meanwhile. Exceptions become text here; one that escaped would be thrown again by
        // result() on the GUI thread.
        try {
            return {decodeImage(copy), {}};
        } catch (...) {
            return {{}, errorText(std::current_exception())};
        }
    }));
}

void ImagePreviewScreen::showImage(const QImage& image) {
    auto* views = toolkit::service<PanZoomViews>(PanZoomViewsService);
    // Without a registered view service a decoded picture still ends as a failure, and the message
    // label stays in place.
    if (!views) {
        showFailure(isChinese_ ? QStringLiteral("无法显示图片")
                               : QStringLiteral("Pictures cannot be shown here"));
        return;
    }
    view_ = views->create(this);
    QWidget* widget = view_->widget();
    widget->setAccessibleName(isChinese_ ? QStringLiteral("图片") : QStringLiteral("Picture"));
    // The cast holds because the constructor installs a QVBoxLayout as this widget's layout.
    auto* column = static_cast<QVBoxLayout*>(layout());
    column->replaceWidget(message_, widget);
    // Replacing takes the label out of the layout but leaves it a child of the screen, so it would
    // stay visible unless hidden.
    message_->hide();
    widget->show();
    view_->setImage(image);
    setTabOrder(back_, widget);
    widget->setFocus();
    emit imageShown();
}

void ImagePreviewScreen::showFailure(const QString& text) {
    // Stored before the signal, so a receiver that asks failure() gets the same text.
    failure_ = text;
    message_->setText(text);
    emit imageFailed(text);
}

void ImagePreviewScreen::back() {
    if (Navigator* navigator = Navigator::of(this))
        navigator->popWith();
}

void ImagePreviewScreen::keyPressEvent(QKeyEvent* event) {
    if (event->key() == Qt::Key_Escape) {
        back();
        return;
    }
    QWidget::keyPressEvent(event);
}

void openImagePreview(QWidget* from, const LocalCopy& image, bool isChinese) {
    Navigator* navigator = Navigator::of(from);
    if (!navigator)
        return;
    navigator->push(new ImagePreviewScreen(image, isChinese));
}

} // namespace vesk
