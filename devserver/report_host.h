// The report host: GET "/qo/report?message=&kind=" keeps a reported message and its reason
// from a signed-in account.
#pragma once

#include "http.h"
#include "store.h"

namespace vesk::devserver {

class ReportHost : public HttpService {
public:
    explicit ReportHost(Store& store) : store_(store) {}
    void handle(HttpConnection& connection) override;

private:
    Store& store_;
};

} // namespace vesk::devserver
