// The keyword search over one chat's stored messages, in steps that each take one short turn of the
// store's worker: the newest matches first, then the order of every other match as row ids, then
// the records of the rows that a view shows. A one-letter search over a large chat thus puts its
// first rows on screen without waiting for the whole scan, and never holds every record at once.
//
// Matching is that of searchMessages: Kind "text" or "markdown", Text LIKE %keyword% ("%" and "_"
// act as wildcards, ASCII letters match in either case), newest MessageUUID first.
#pragma once

#include "model/message_record.h"

#include <optional>
#include <qcorotask.h>
#include <QList>
#include <QString>

namespace vesk {

struct SearchHit {
    qint64 rowId = 0;
    MessageRecord record;
};

struct SearchHead {
    QList<SearchHit> hits; // newest first
    // The rest of the matches lie below this MessageUUID; none when the head holds them all.
    std::optional<QString> restBefore;
};

// How many of the newest rows the head looks at, and how many matches it returns at most.
inline constexpr int kSearchHeadWindow = 20000;
inline constexpr int kSearchHeadLimit = 60;

// The newest matches among the newest `window` rows, at most `limit` of them.
QCoro::Task<SearchHead> searchHead(QString chatUuid, QString keyword, int window = kSearchHeadWindow,
                                   int limit = kSearchHeadLimit);
// The row ids of every match below `before`, newest first.
QCoro::Task<QList<qint64>> searchRestRowIds(QString chatUuid, QString keyword, QString before);
// The records of the rows, in the order given; a row deleted meanwhile is left out.
QCoro::Task<QList<SearchHit>> loadSearchHits(QString chatUuid, QList<qint64> rowIds);

} // namespace vesk
