// The bar at the top of a pushed page: a back button and the page's title.
#pragma once

#include <QWidget>

namespace vesk {

// Back pops the page from its navigator with no result.
QWidget* buildPageBar(QWidget* page, const QString& title);

} // namespace vesk
