// The found messages as a list model. The newest matches come with their records; every other match
// is a row id until a view shows its row, when a page of records around it is read. Rows are only
// appended, and the list is emptied at the start of each search.
#pragma once

#include <QAbstractListModel>

#include "message_search.h"

#include <functional>
#include <optional>
#include <qcorotask.h>
#include <vector>

namespace vesk {

class SearchResultsModel : public QAbstractListModel {
    Q_OBJECT
public:
    enum Role { RecordRole = Qt::UserRole + 1, LoadedRole };
    // How many records one read brings.
    static constexpr int kPageSize = 100;

    using Loader = std::function<QCoro::Task<QList<SearchHit>>(QList<qint64> rowIds)>;
    explicit SearchResultsModel(QObject* parent = nullptr) : QAbstractListModel(parent) {}

    void setLoader(Loader loader) { loader_ = std::move(loader); }

    int rowCount(const QModelIndex& parent = {}) const override;
    // RecordRole: the MessageRecord, nothing for a row not read yet. LoadedRole: whether the row's
    // record is here. Reading is left to fetchRow, which a view calls for the rows it paints: a
    // view may measure rows far off screen, and that must not read them.
    QVariant data(const QModelIndex& index, int role) const override;

    // The record of a row, when it has been read; a row whose message was deleted meanwhile reads as
    // a record without Kind.
    const MessageRecord* record(int row) const;
    // Starts reading the page that holds the row unless it is here or being read.
    void fetchRow(int row) const;

    void clear();
    void appendHits(const QList<SearchHit>& hits);
    void appendRowIds(const QList<qint64>& rowIds);

private:
    struct Row {
        qint64 rowId = 0;
        std::optional<MessageRecord> record;
        bool reading = false;
    };
    QCoro::Task<void> readPage(quint64 generation, int first, QList<qint64> rowIds);

    std::vector<Row> rows_;
    Loader loader_;
    quint64 generation_ = 0;
};

} // namespace vesk
Q_DECLARE_METATYPE(vesk::MessageRecord)
