/*
 * Keeps the pages in a stacked widget whose last index is the top page. push() shows a page and
 * suspends; popWith() takes the top page off and emits popped(), which carries the result back to
 * the waiting push().
 */
#include "navigator.h"

#include <qcorosignal.h>
#include <QKeyEvent>

namespace vesk {

Navigator::Navigator(QWidget* parent) : QStackedWidget(parent) {
    setObjectName(QStringLiteral("navigator"));
}

QCoro::Task<QVariant> Navigator::push(QWidget* page) {
    QPointer<QWidget> pushed(page);
    addWidget(page);
    setCurrentWidget(page);
    page->setFocus();
    for (;;) {
        // Every waiting push() hears every pop: with B pushed over A, popping B wakes both, and
        // the one for A waits again.
        auto [which, result] = co_await qCoro(this, &Navigator::popped);
        if (which == pushed.data() || !pushed)
            co_return result;
    }
}

bool Navigator::popWith(QVariant result) {
    if (count() <= 1)
        return false;
    QWidget* page = widget(count() - 1);
    removeWidget(page);
    setCurrentIndex(count() - 1);
    emit popped(page, result);
    // removeWidget() does not delete the page. Deferring the deletion keeps the pointer valid for
    // the slots of popped().
    page->deleteLater();
    return true;
}

bool Navigator::maybePop() {
    QWidget* page = top();
    if (!page || count() <= 1 || page->property(kRefusesBack).toBool())
        return false;
    return popWith();
}

QWidget* Navigator::top() const {
    return count() ? widget(count() - 1) : nullptr;
}

Navigator* Navigator::of(QWidget* widget) {
    for (QWidget* w = widget; w; w = w->parentWidget())
        if (auto* navigator = qobject_cast<Navigator*>(w))
            return navigator;
    return nullptr;
}

void Navigator::keyPressEvent(QKeyEvent* event) {
    if (event->key() == Qt::Key_Escape || event->key() == Qt::Key_Back ||
        (event->key() == Qt::Key_Left && event->modifiers() == Qt::AltModifier)) {
        maybePop();
        // Accepted even when the page refuses or is the root, so the key goes no further up.
        event->accept();
        return;
    }
    QStackedWidget::keyPressEvent(event);
}

} // namespace vesk
