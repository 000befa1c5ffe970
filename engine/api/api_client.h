// The server API: HTTPS verbs on the API host.
#pragma once

#include <qcorotask.h>
#include <QList>
#include <QString>
#include <utility>

namespace vesk {

using QueryItems = QList<std::pair<QString, QString>>;

// GET /qo/http/<verb> with the query; the body text of a status 200 reply, else throws the body.
QCoro::Task<QString> apiGet(QString verb, QueryItems query);

} // namespace vesk
