// Metadata as stored: compact JSON text on the way in, and on the way out
// text that does not parse reads as null.
#pragma once

#include <string>
#include <string_view>

#include "ardvex/history/records.hpp"

namespace ardvex::history {

// Fails with HistoryErrc::Json when the value cannot be written (text that is not UTF-8).
HistoryResult<std::string> meta_to_text(const JsonValue& meta);
JsonValue meta_from_text(std::string_view text);

}  // namespace ardvex::history
