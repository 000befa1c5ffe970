/*
 * Builds a bar with a back button and a title that takes the remaining width; the caller still has
 * to place it in the page's layout.
 */
#include "page_bar.h"

#include "ui/navigator.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QStyle>
#include <QToolButton>

namespace vesk {

QWidget* buildPageBar(QWidget* page, const QString& title) {
    auto* bar = new QWidget(page);
    bar->setObjectName(QStringLiteral("pageBar"));
    auto* back = new QToolButton(bar);
    back->setObjectName(QStringLiteral("backButton"));
    back->setIcon(
        QIcon::fromTheme(QStringLiteral("go-previous"), page->style()->standardIcon(QStyle::SP_ArrowBack)));
    back->setAutoRaise(true);
    back->setAccessibleName(QStringLiteral("Back"));
    back->setToolTip(QStringLiteral("Back"));
    back->setFocusPolicy(Qt::StrongFocus);
    auto* label = new QLabel(title, bar);
    label->setObjectName(QStringLiteral("pageTitle"));
    // Plain text keeps a title that contains markup from being rendered as rich text.
    label->setTextFormat(Qt::PlainText);
    QFont font = label->font();
    font.setPointSizeF(font.pointSizeF() * 1.25);
    font.setWeight(QFont::DemiBold);
    label->setFont(font);
    auto* layout = new QHBoxLayout(bar);
    layout->setContentsMargins(4, 4, 8, 4);
    layout->addWidget(back);
    layout->addWidget(label, 1);
    // The page is the connection's context, so the handler goes away with it. The navigator is
    // looked up at click time, so the bar can be built before the page is pushed.
    QObject::connect(back, &QToolButton::clicked, page, [page] {
        if (Navigator* navigator = Navigator::of(page))
            navigator->popWith();
    });
    return bar;
}

} // namespace vesk
