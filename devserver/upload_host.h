// The upload host: PUT "/?ChatUUID=&Kind=&Token=" with a Content-Length streams the sealed body
// into a temporary file, renames it into place when complete and answers the new file's UUID.
#pragma once

#include "http.h"
#include "store.h"

#include <QHash>

namespace vesk::devserver {

class UploadHost : public HttpService {
public:
    // `maxBytes` bounds one upload, `quotaBytes` what one account keeps in all.
    UploadHost(Store& store, QString filesDir, qint64 maxBytes, qint64 quotaBytes)
        : store_(store), filesDir_(std::move(filesDir)), maxBytes_(maxBytes), quotaBytes_(quotaBytes) {}
    void handle(HttpConnection& connection) override;

    // Removes the temporary files of uploads that a stopped service left behind.
    static void removeLeftovers(const QString& filesDir);

private:
    Store& store_;
    QString filesDir_;
    qint64 maxBytes_;
    qint64 quotaBytes_;
    QHash<qint64, qint64> reserved_;
};

} // namespace vesk::devserver
