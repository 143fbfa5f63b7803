// One JSON value on one line, as the tool's --json output writes it. Text that is not valid
// UTF-8 (a file name, say) is written with replacement characters rather than failing.
#pragma once

#include <nlohmann/json.hpp>
#include <string>

inline std::string JsonLine(const nlohmann::json& value) {
  return value.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}
