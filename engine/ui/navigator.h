// A stack of full-window pages. push() completes with the result that the page is popped with.
#pragma once

#include <qcorotask.h>
#include <QList>
#include <QPointer>
#include <QStackedWidget>
#include <QVariant>

namespace vesk {

class Navigator : public QStackedWidget {
    Q_OBJECT
public:
    explicit Navigator(QWidget* parent = nullptr);

    // A page with this property set to true refuses back navigation (the back key and pop()).
    static constexpr const char* kRefusesBack = "refusesBack";

    // The navigator owns the page; the result is what popWith() passes, or an invalid QVariant.
    QCoro::Task<QVariant> push(QWidget* page);
    // Pops the top page with a result, whatever the page allows; false on the root page.
    bool popWith(QVariant result = {});
    // The back key: pops unless the top page refuses.
    bool maybePop();
    QWidget* top() const;
    int depth() const { return count(); }

    // The navigator a widget lives on.
    static Navigator* of(QWidget* widget);

signals:
    void popped(QWidget* page, const QVariant& result);

protected:
    void keyPressEvent(QKeyEvent* event) override;
};

} // namespace vesk
