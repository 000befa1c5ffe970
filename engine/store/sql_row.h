// A row as the store returns it, and the helpers between the optional fields of records and the
// nullable values of rows.
#pragma once

#include <optional>
#include <QByteArray>
#include <QList>
#include <QString>
#include <QVariant>
#include <QVariantMap>

namespace vesk {

// Rows as maps from column name to value: integers as qlonglong, text as QString, blobs as
// QByteArray, NULL as a null QVariant.
using SqlRow = QVariantMap;
using SqlRows = QList<SqlRow>;

inline bool isSqlNull(const QVariant& value) {
    return !value.isValid() || value.isNull();
}

inline std::optional<QString> optionalText(const QVariant& value) {
    return isSqlNull(value) ? std::nullopt : std::optional<QString>(value.toString());
}

inline std::optional<QByteArray> optionalBytes(const QVariant& value) {
    return isSqlNull(value) ? std::nullopt : std::optional<QByteArray>(value.toByteArray());
}

inline std::optional<qint64> optionalInteger(const QVariant& value) {
    return isSqlNull(value) ? std::nullopt : std::optional<qint64>(value.toLongLong());
}

// A statement parameter: the value, or NULL when there is none.
template <typename T> QVariant optionalArg(const std::optional<T>& value) {
    return value ? QVariant(*value) : QVariant();
}

} // namespace vesk
