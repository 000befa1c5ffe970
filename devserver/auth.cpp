/*
 * Checks the query parameters that requests share, the account token and UUIDs, and brings them to
 * lower case before use. The two require functions send the error answer themselves, so a caller
 * that gets nullopt must return without responding.
 */
#include "auth.h"

#include "ids.h"

namespace vesk::devserver {

// A token of the wrong length or with non-hex characters is turned down without asking the store.
std::optional<qint64> accountForToken(Store& store, const std::optional<QString>& token) {
    if (!token || token->size() != kTokenHexLength || !isHexText(*token))
        return std::nullopt;
    return store.accountForToken(token->toLower());
}

std::optional<qint64> requireAccount(Store& store, HttpConnection& connection) {
    const auto account = accountForToken(store, connection.request().queryValue(u"Token"));
    if (!account)
        connection.respondText(401, QStringLiteral("Unknown or missing token"));
    return account;
}

std::optional<QString> requireUuidParameter(HttpConnection& connection, QStringView name) {
    const auto value = connection.request().queryValue(name);
    if (!value || !isUuidText(*value)) {
        connection.respondText(400, QStringLiteral("%1 must be a UUID").arg(name));
        return std::nullopt;
    }
    return value->toLower();
}

} // namespace vesk::devserver
