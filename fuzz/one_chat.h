// What the decoding fuzz targets share: one chat with a Key, answered without a database.
#pragma once

#include "store/database.h"

#include <QString>

namespace vesk::fuzz {

inline const QString kKey = QStringLiteral("Wm9vZ2xlIGlzIG5vdCBhIGtleQ");
inline const QString kChat = QStringLiteral("0190f3a2-7c1d-7e4b-9a55-3c2b1d0e9f81");

// The chat table with one chat.
class OneChat : public SqlExecutor {
public:
    QCoro::Task<SqlRows> query(QString, QVariantList params) override {
        SqlRows rows;
        if (!params.isEmpty() && params.first().toString() == kChat) {
            SqlRow row;
            row.insert(QStringLiteral("Key"), kKey);
            rows.append(row);
        }
        co_return rows;
    }
    QCoro::Task<qint64> execute(QString, QVariantList) override { co_return 0; }
};

} // namespace vesk::fuzz
