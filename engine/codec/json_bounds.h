// Parsing JSON from the network with a bound on its nesting. The formats nest a few levels; a value
// nested thousands deep would exhaust the stack when it is copied or destroyed.
#pragma once

#include <nlohmann/json.hpp>
#include <string_view>

namespace vesk {

inline constexpr int kMaxJsonDepth = 32;

// Whether every array and object of the text lies at most maxDepth levels deep. Brackets inside
// strings do not count.
bool jsonDepthWithin(std::string_view text, int maxDepth = kMaxJsonDepth);

// The parsed value, or a discarded one for malformed or too deeply nested text.
nlohmann::ordered_json parseBoundedJson(std::string_view text, int maxDepth = kMaxJsonDepth);

} // namespace vesk
