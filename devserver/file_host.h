// The file host: GET "/<ChatUUID>/<avatar|image|video|file>/<UUID>?Token=" streams a stored
// sealed file to a member of its chat.
#pragma once

#include "http.h"
#include "store.h"

namespace vesk::devserver {

class FileHost : public HttpService {
public:
    FileHost(Store& store, QString filesDir) : store_(store), filesDir_(std::move(filesDir)) {}
    void handle(HttpConnection& connection) override;

private:
    Store& store_;
    QString filesDir_;
};

} // namespace vesk::devserver
