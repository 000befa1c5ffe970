// The local admin endpoint POST "/qo/admin/BotAction" on the API host: from loopback only and
// with the admin secret in the header "X-Admin-Secret", it writes a bot frame ("ACTION:" and
// the action's JSON) into a chat, stores it and relays it like a member's frame.
#pragma once

#include "http.h"
#include "node_hub.h"
#include "store.h"

namespace vesk::devserver {

class Admin {
public:
    // The identity that bot frames carry when the request names none.
    static constexpr const char16_t* kBotUserUuid = u"00000000-0000-0000-0000-000000000000";

    Admin(Store& store, NodeHub& nodes, QByteArray secret)
        : store_(store), nodes_(nodes), secret_(std::move(secret)) {}
    void handle(HttpConnection& connection);

private:
    void inject(HttpConnection& connection, const QByteArray& body);

    Store& store_;
    NodeHub& nodes_;
    QByteArray secret_;
};

} // namespace vesk::devserver
