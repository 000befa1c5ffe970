/*
 * Shows failures as a modal card over a window and short messages as a snack bar near its bottom
 * edge. reportErrorLater() waits for the frame in progress, then hands over to showErrorDialog(),
 * which scrubs the text, asks shouldDropError() and, if the failure is to be seen, builds the
 * dialog and suspends until it emits closed(). Dialogs and snacks choose their window through the
 * same hostWindow(). Both delete themselves when they close, so a plain pointer to one must not be
 * kept past that.
 */
#include "error_display.h"

#include "app/session_end.h"
#include "buttons.h"
#include "core/post_frame.h"
#include "error_rules.h"

#include <algorithm>
#include <QApplication>
#include <qcorosignal.h>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QMouseEvent>
#include <QPainter>
#include <QPointer>
#include <QTimer>
#include <QToolButton>
#include <QVBoxLayout>

namespace vesk {

namespace {

// The QPointer turns null when the window is destroyed, so hostWindow() then moves on to the
// active window instead of using a dangling pointer.
QPointer<QWidget>& defaultHost() {
    static QPointer<QWidget> host;
    return host;
}

// The context's own window wins, then the default host, then the active window. The last can be
// null, and the dialog or snack then becomes a top-level window of its own.
QWidget* hostWindow(QWidget* context) {
    if (context)
        return context->window();
    if (defaultHost())
        return defaultHost();
    return QApplication::activeWindow();
}

// The dialog's one action: a cross in the card's text colour, with a focus ring.
class CloseButton : public QToolButton {
public:
    explicit CloseButton(QWidget* parent) : QToolButton(parent) {
        setAutoRaise(true);
        setCursor(Qt::PointingHandCursor);
        setFixedSize(40, 40);
        setFocusPolicy(Qt::StrongFocus);
    }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        const QColor color = palette().color(QPalette::WindowText);
        if (underMouse() || isDown()) {
            QColor wash = color;
            wash.setAlphaF(isDown() ? 0.2f : 0.1f);
            p.setPen(Qt::NoPen);
            p.setBrush(wash);
            p.drawEllipse(QRectF(rect()).adjusted(3, 3, -3, -3));
        }
        p.setPen(QPen(color, 2, Qt::SolidLine, Qt::RoundCap));
        const QPointF c = QRectF(rect()).center();
        p.drawLine(c + QPointF(-6, -6), c + QPointF(6, 6));
        p.drawLine(c + QPointF(-6, 6), c + QPointF(6, -6));
        // Half the height of the fixed 40 pixel square is a radius of 20, which makes the ring a
        // circle.
        if (hasFocus())
            paintFocusRing(p, rect(), color, height() / 2.0);
    }
};

} // namespace

void setDefaultDialogHost(QWidget* window) {
    defaultHost() = window;
}
QWidget* defaultDialogHost() {
    return defaultHost();
}

// previousFocus_ has to be taken here, before buildErrorDialog() moves the focus. It is a QPointer
// because that widget may be destroyed while the dialog is open.
ErrorDialog::ErrorDialog(QWidget* window, const QString& text)
    : QWidget(window), text_(text), previousFocus_(QApplication::focusWidget()) {
    setObjectName(QStringLiteral("errorDialog"));
    setAttribute(Qt::WA_DeleteOnClose);
    setAccessibleName(QStringLiteral("Error"));
    setAccessibleDescription(text);
    card_ = new QWidget(this);
    card_->setObjectName(QStringLiteral("errorDialogCard"));
    card_->setAutoFillBackground(true);
    card_->setMaximumWidth(560);

    auto* title = new QLabel(QStringLiteral("Error"), card_);
    title->setObjectName(QStringLiteral("errorDialogTitle"));
    QFont titleFont = title->font();
    titleFont.setPointSizeF(titleFont.pointSizeF() * 1.4);
    title->setFont(titleFont);

    // The text is often a server's reply body: shown as it is, never interpreted as markup.
    auto* body = new QLabel(card_);
    body->setObjectName(QStringLiteral("errorDialogText"));
    body->setTextFormat(Qt::PlainText);
    body->setText(text);
    body->setWordWrap(true);
    body->setTextInteractionFlags(Qt::TextSelectableByMouse);

    close_ = new CloseButton(card_);
    close_->setObjectName(QStringLiteral("errorDialogClose"));
    close_->setToolTip(QStringLiteral("Close"));
    close_->setAccessibleName(QStringLiteral("Close"));
    connect(close_, &QToolButton::clicked, this, &ErrorDialog::dismiss);
    // The dialog takes no focus itself: the setFocus() in buildErrorDialog() lands on the close
    // button through this proxy.
    setFocusProxy(close_);

    auto* layout = new QVBoxLayout(card_);
    layout->setContentsMargins(24, 20, 24, 12);
    layout->addWidget(title);
    layout->addWidget(body);
    auto* actions = new QHBoxLayout();
    actions->addStretch();
    actions->addWidget(close_);
    layout->addLayout(actions);

    auto* outer = new QVBoxLayout(this);
    outer->addStretch();
    auto* row = new QHBoxLayout();
    row->addStretch();
    row->addWidget(card_);
    row->addStretch();
    outer->addLayout(row);
    outer->addStretch();

    // The dialog covers the whole window, so clicks meant for the widgets below land on the scrim.
    // The event filter keeps it that size when the window is resized.
    if (window) {
        setGeometry(window->rect());
        window->installEventFilter(this);
    }
}

void ErrorDialog::dismiss() {
    if (!isVisible() && !parentWidget())
        return;
    // This signal is what showErrorDialog() waits for. It goes out before close(), which schedules
    // the deletion of the dialog; the members stay readable below because that deletion is
    // deferred to the event loop.
    emit closed();
    close();
    // Back to where the keyboard was before the dialog came, unless another dialog is on top.
    if (previousFocus_ && !qobject_cast<ErrorDialog*>(QApplication::focusWidget()))
        previousFocus_->setFocus(Qt::OtherFocusReason);
}

void ErrorDialog::keyPressEvent(QKeyEvent* event) {
    if (event->key() == Qt::Key_Escape) {
        dismiss();
        // Accepting the key keeps Escape from passing on to the parent window.
        event->accept();
        return;
    }
    QWidget::keyPressEvent(event);
}

bool ErrorDialog::focusNextPrevChild(bool) {
    // Tab stays inside the dialog while it is open.
    close_->setFocus(Qt::TabFocusReason);
    // True tells Qt that the key was handled, so it does not look for a next widget outside the
    // dialog. Shift+Tab takes the same path.
    return true;
}

void ErrorDialog::mousePressEvent(QMouseEvent* event) {
    // The card's geometry and the event's position are both in the dialog's coordinates. A press
    // on the card that its children ignore also arrives here, and this test keeps it from closing
    // the dialog.
    if (!card_->geometry().contains(event->position().toPoint()))
        dismiss();
}

void ErrorDialog::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    // Black at 110 of 255 is about 43 percent opaque. The card stays clear of it because children
    // are painted after their parent.
    painter.fillRect(rect(), QColor(0, 0, 0, 110));
}

bool ErrorDialog::eventFilter(QObject* watched, QEvent* event) {
    if (watched == parentWidget() && event->type() == QEvent::Resize)
        setGeometry(parentWidget()->rect());
    // The resize is only observed, not consumed, so the window still handles it itself.
    return QWidget::eventFilter(watched, event);
}

ErrorDialog* buildErrorDialog(QWidget* context, const QString& text) {
    auto* dialog = new ErrorDialog(hostWindow(context), text);
    dialog->show();
    dialog->raise();
    dialog->setFocus();
    return dialog;
}

QCoro::Task<void> showErrorDialog(QWidget* context, QString text, FailureKind kind) {
    // Cleaning comes first because the drop rules, the dialog and the log line below all work on
    // the cleaned text.
    const QString cleaned = scrubTokens(std::move(text));
    if (shouldDropError(cleaned, kind))
        co_return;
    QPointer<ErrorDialog> dialog = buildErrorDialog(context, cleaned);
    if (!dialog->parentWidget()) {
        qWarning().noquote() << "Error:" << cleaned;
    }
    co_await qCoro(dialog.data(), &ErrorDialog::closed);
}

void reportErrorLater(QWidget* context, const QString& tag, std::exception_ptr error) {
    // Text and kind are read from the exception now, so the exception itself need not live until
    // the frame ends.
    reportErrorLater(context, tag, errorText(error), errorKind(error));
}

void reportErrorLater(QWidget* context, const QString& tag, const QString& text, FailureKind kind) {
    QPointer<QWidget> guard(context);
    // Tells a report that never had a context, which may still show on the default host, from one
    // whose widget was destroyed before the frame ended, which is dropped.
    const bool hadContext = context != nullptr;
    // The tag goes in front because the drop rules test the start of the text: "3:" with "Network
    // is unreachable" becomes "3:Network is unreachable" and is dropped.
    runAfterFrame([guard, hadContext, message = tag + text, kind] {
        // Work that ends after a sign-out failed on the deleted database; nothing to tell.
        if ((hadContext && !guard) || SessionEnd::instance().ended())
            return;
        // The returned task is let go. QCoro starts it at once, and it runs on without its handle
        // until the dialog closes.
        showErrorDialog(guard.data(), message, kind);
    });
}

namespace {

void showSnack(QWidget* context, const QString& text, const QColor& background, int durationMs) {
    QWidget* window = hostWindow(context);
    auto* snack = new QLabel(window);
    snack->setObjectName(QStringLiteral("snackMessage"));
    snack->setTextFormat(Qt::PlainText);
    snack->setText(text);
    snack->setAccessibleName(text);
    snack->setWordWrap(true);
    snack->setAttribute(Qt::WA_DeleteOnClose);
    snack->setStyleSheet(QStringLiteral("QLabel { background: %1; color: %2; padding: 12px 20px; "
                                        "border-radius: 4px; }")
                             .arg(background.name(), kSnackText.name()));
    // Leaves 24 pixels on each side but never limits the label to less than 200: a window 800 wide
    // allows 752, one 220 wide allows 200 rather than 172.
    if (window)
        snack->setMaximumWidth(std::max(200, window->width() - 48));
    // Has to follow the text, the style and the width limit, which decide the size, and precede
    // the move, which centres the label by that size.
    snack->adjustSize();
    if (window)
        snack->move((window->width() - snack->width()) / 2, window->height() - snack->height() - 24);
    snack->show();
    snack->raise();
    // With the snack as the timer's context, the call is cancelled if its window is destroyed
    // first. Closing also deletes the label.
    QTimer::singleShot(durationMs, snack, &QWidget::close);
}

} // namespace

void showSnackMessage(QWidget* context, const QString& text) {
    showSnack(context, text, kSnackBackground, 3000);
}

void showFailureSnack(QWidget* context, const QString& text) {
    showSnack(context, text, kFailureSnackBackground, kFailureSnackMs);
}

} // namespace vesk
