/*
 * Lays a scrim over the whole window with a panel at its bottom, and keeps the keyboard inside
 * that panel. The constructor takes over the content, remembers the focused widget, shows itself
 * and moves the focus in. An event filter on the window keeps the geometry in step with resizes. A
 * press on the scrim and Escape both go through dismiss(), which gives the focus back, emits
 * closed() and defers the deletion.
 */
#include "meeting_chat_sheet.h"

#include <QApplication>
#include <QEvent>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QVBoxLayout>

namespace vesk {

MeetingChatSheet::MeetingChatSheet(QWidget* window, QWidget* content)
    : QWidget(window), panel_(new QWidget(this)), content_(content) {
    setObjectName(QStringLiteral("meetingChatSheet"));
    panel_->setObjectName(QStringLiteral("meetingChatSheetPanel"));
    panel_->setAutoFillBackground(true);
    auto* layout = new QVBoxLayout(panel_);
    layout->setContentsMargins(0, 0, 0, 0);
    content_->setParent(panel_);
    layout->addWidget(content_);
    // Read before the focus moves into the sheet; dismiss() hands it back to this widget.
    previousFocus_ = QApplication::focusWidget();
    window->installEventFilter(this);
    place();
    show();
    raise();
    // The keyboard moves into the sheet: to its first text input (the composer), else to its
    // first control.
    QWidget* first = nullptr;
    QWidget* input = nullptr;
    QList<QWidget*> candidates{content_};
    candidates += content_->findChildren<QWidget*>();
    for (QWidget* child : candidates) {
        // Visibility is asked relative to the sheet, so only a widget hidden within it is passed
        // over, whatever the state of the window.
        if (!(child->focusPolicy() & Qt::TabFocus) || !child->isVisibleTo(this) || !child->isEnabled())
            continue;
        if (!first)
            first = child;
        if (!input && child->testAttribute(Qt::WA_InputMethodEnabled))
            input = child;
    }
    if (input)
        first = input;
    // With nothing to land on, the panel takes the focus itself, so an Escape it leaves unhandled
    // still travels up to the sheet.
    if (!first)
        panel_->setFocusPolicy(Qt::ClickFocus);
    (first ? first : panel_)->setFocus(Qt::OtherFocusReason);
}

void MeetingChatSheet::place() {
    const QWidget* window = parentWidget();
    setGeometry(window->rect());
    // Integer division rounds down and the scrim gets the rest: a window 801 high gives a panel of
    // 480 starting at y = 321.
    const int height = window->height() * 60 / 100;
    panel_->setGeometry(0, window->height() - height, window->width(), height);
}

bool MeetingChatSheet::eventFilter(QObject* watched, QEvent* event) {
    if (watched == parentWidget() && event->type() == QEvent::Resize)
        place();
    return QWidget::eventFilter(watched, event);
}

void MeetingChatSheet::dismiss() {
    // The sheet lives on until the event loop deletes it, so a second call must not emit closed()
    // again.
    if (closing_)
        return;
    closing_ = true;
    parentWidget()->removeEventFilter(this);
    hide();
    // A QPointer, so it is null if that widget was destroyed while the sheet was open.
    if (previousFocus_)
        previousFocus_->setFocus(Qt::OtherFocusReason);
    emit closed();
    deleteLater();
}

void MeetingChatSheet::mousePressEvent(QMouseEvent* event) {
    // Presses that the panel's widgets leave unhandled travel up to here too, hence the test
    // against the panel's area.
    if (!panel_->geometry().contains(event->position().toPoint()))
        dismiss();
}

void MeetingChatSheet::keyPressEvent(QKeyEvent* event) {
    if (event->key() == Qt::Key_Escape) {
        dismiss();
        return;
    }
    QWidget::keyPressEvent(event);
}

bool MeetingChatSheet::focusNextPrevChild(bool next) {
    QWidget* current = QApplication::focusWidget();
    QWidget* candidate = current ? current : panel_;
    // The focus chain is a ring through the whole window, so widgets outside the panel are stepped
    // over. One full round ends at the current widget; with no focus there is no such end, and the
    // counter stops the walk.
    for (int guard = 0; guard < 10000 && candidate; ++guard) {
        candidate = next ? candidate->nextInFocusChain() : candidate->previousInFocusChain();
        if (!candidate || candidate == current)
            break;
        if (panel_->isAncestorOf(candidate) && candidate->isVisibleTo(this) && candidate->isEnabled() &&
            (candidate->focusPolicy() & Qt::TabFocus)) {
            candidate->setFocus(next ? Qt::TabFocusReason : Qt::BacktabFocusReason);
            return true;
        }
    }
    // True even when nothing was found: false would tell Qt that the focus may leave the sheet.
    return true;
}

void MeetingChatSheet::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.fillRect(rect(), QColor(0, 0, 0, 138));
}

} // namespace vesk
