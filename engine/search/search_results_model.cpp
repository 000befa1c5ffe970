/*
 * Keeps search matches as list rows whose records may arrive later. appendHits adds rows with
 * their records, appendRowIds adds bare ids. fetchRow marks a run of bare rows as being read and
 * passes them to readPage, which awaits the loader, fills the rows in and announces the change.
 * The loader must be set before fetchRow has any effect. clear raises the generation number, by
 * which a read begun earlier knows that its result is stale.
 */
#include "search_results_model.h"

#include <QHash>
#include <QPointer>

namespace vesk {

int SearchResultsModel::rowCount(const QModelIndex& parent) const {
    return parent.isValid() ? 0 : int(rows_.size());
}

QVariant SearchResultsModel::data(const QModelIndex& index, int role) const {
    if (!index.isValid() || index.row() >= int(rows_.size()))
        return {};
    const Row& row = rows_[size_t(index.row())];
    switch (role) {
    case LoadedRole:
        return row.record.has_value();
    case RecordRole:
        return row.record ? QVariant::fromValue(*row.record) : QVariant();
    case Qt::DisplayRole:
        return row.record ? row.record->text.value_or(QString()) : QVariant();
    case Qt::AccessibleTextRole:
        // Read out with its sender, as the row shows them side by side.
        return row.record ? row.record->name + QStringLiteral(": ") + row.record->text.value_or(QString())
                          : QVariant();
    default:
        return {};
    }
}

const MessageRecord* SearchResultsModel::record(int row) const {
    if (row < 0 || row >= int(rows_.size()) || !rows_[size_t(row)].record)
        return nullptr;
    return &*rows_[size_t(row)].record;
}

void SearchResultsModel::fetchRow(int row) const {
    if (row < 0 || row >= int(rows_.size()) || !loader_)
        return;
    auto* self = const_cast<SearchResultsModel*>(this);
    Row& wanted = self->rows_[size_t(row)];
    if (wanted.record || wanted.reading)
        return;
    // A page from the wanted row on: views ask top to bottom.
    QList<qint64> ids;
    const int first = row;
    // The run ends at the first row that is loaded or being read, so its rows are adjacent and
    // readPage needs just the first index. From row 250 it takes 250 to 349, or 250 to 299 when
    // row 300 is already loaded.
    for (int r = row; r < int(rows_.size()) && ids.size() < kPageSize; ++r) {
        Row& next = self->rows_[size_t(r)];
        if (next.record || next.reading)
            break;
        next.reading = true;
        ids.append(next.rowId);
    }
    self->readPage(generation_, first, std::move(ids));
}

QCoro::Task<void> SearchResultsModel::readPage(quint64 generation, int first, QList<qint64> rowIds) {
    // The model can be destroyed while the loader runs; the guarded pointer is checked before any
    // member is touched again.
    QPointer<SearchResultsModel> self(this);
    QList<SearchHit> hits;
    try {
        auto loading = loader_(rowIds);
        hits = co_await std::move(loading);
    } catch (...) {
        // The rows show empty boxes rather than asking again on every repaint.
    }
    // After a clear, the same indexes may belong to another search. Within one generation rows are
    // only appended, so first still points at the same row.
    if (!self || generation != generation_)
        co_return;
    // Hits are matched by row id and not by position, since a missing row would shift all those
    // after it.
    QHash<qint64, int> found;
    for (int i = 0; i < hits.size(); ++i)
        found.insert(hits.at(i).rowId, i);
    const int last = first + int(rowIds.size()) - 1;
    for (int r = first; r <= last; ++r) {
        Row& row = rows_[size_t(r)];
        row.reading = false;
        const auto hit = found.constFind(row.rowId);
        // A row without a hit gets an empty record. It then counts as loaded, and fetchRow does
        // not ask for it again.
        row.record = hit != found.constEnd() ? hits.at(*hit).record : MessageRecord{};
    }
    if (last >= first)
        emit dataChanged(index(first), index(last));
}

void SearchResultsModel::clear() {
    // Raised before the early return, so every call makes earlier reads stale.
    ++generation_;
    if (rows_.empty())
        return;
    beginResetModel();
    rows_.clear();
    endResetModel();
}

void SearchResultsModel::appendHits(const QList<SearchHit>& hits) {
    if (hits.isEmpty())
        return;
    // The last index is inclusive: 40 hits after 60 rows are announced as 60 to 99. An empty list
    // has no such range and returns above.
    beginInsertRows({}, int(rows_.size()), int(rows_.size() + hits.size()) - 1);
    for (const SearchHit& hit : hits)
        rows_.push_back(Row{hit.rowId, hit.record, false});
    endInsertRows();
}

void SearchResultsModel::appendRowIds(const QList<qint64>& rowIds) {
    if (rowIds.isEmpty())
        return;
    beginInsertRows({}, int(rows_.size()), int(rows_.size() + rowIds.size()) - 1);
    rows_.reserve(rows_.size() + size_t(rowIds.size()));
    for (qint64 id : rowIds)
        rows_.push_back(Row{id, std::nullopt, false});
    endInsertRows();
}

} // namespace vesk
