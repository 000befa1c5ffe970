// Between the optional fields of records and the nullable values of rows.
#pragma once

#include <QByteArray>
#include <QString>
#include <QVariant>
#include <optional>

namespace vesk {

inline bool isSqlNull(const QVariant& value) { return !value.isValid() || value.isNull(); }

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
template <typename T>
QVariant optionalArg(const std::optional<T>& value) {
    return value ? QVariant(*value) : QVariant();
}

} // namespace vesk
