// The account behind a request's Token query parameter.
#pragma once

#include "http.h"
#include "store.h"

#include <optional>

namespace vesk::devserver {

inline constexpr int kTokenHexLength = 64;

std::optional<qint64> accountForToken(Store& store, const std::optional<QString>& token);

// Answers 401 and returns nullopt when the request's Token is missing or unknown.
std::optional<qint64> requireAccount(Store& store, HttpConnection& connection);

// The value of a query parameter that must be a UUID, in lower case; answers 400 and returns
// nullopt when it is missing or not a UUID.
std::optional<QString> requireUuidParameter(HttpConnection& connection, QStringView name);

} // namespace vesk::devserver
