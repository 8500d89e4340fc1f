#include "ardvex/protocol/stop_texts.hpp"

#include <algorithm>
#include <utility>

namespace ardvex::protocol {

StopTextFilter::StopTextFilter(std::vector<std::string> stops) : stops_(std::move(stops)) {
  std::erase_if(stops_, [](const std::string& s) { return s.empty(); });
}

std::string StopTextFilter::push(std::string_view piece) {
  if (matched_) return {};
  if (stops_.empty()) return std::string(piece);
  held_ += piece;
  // The stop text that was complete first wins, as it would have had the
  // text come one character at a time; of two ending together, the longer.
  size_t at = std::string::npos;
  size_t end = std::string::npos;
  for (const std::string& stop : stops_) {
    const size_t found = held_.find(stop);
    if (found == std::string::npos) continue;
    if (found + stop.size() < end || (found + stop.size() == end && found < at)) {
      at = found;
      end = found + stop.size();
      matched_ = stop;
    }
  }
  if (matched_) {
    std::string out = held_.substr(0, at);
    held_.clear();
    return out;
  }
  // Keep the longest tail that some stop text begins with.
  size_t keep = 0;
  for (const std::string& stop : stops_) {
    for (size_t n = std::min(stop.size() - 1, held_.size()); n > keep; --n) {
      if (std::string_view(held_).substr(held_.size() - n) == std::string_view(stop).substr(0, n)) {
        keep = n;
        break;
      }
    }
  }
  std::string out = held_.substr(0, held_.size() - keep);
  held_.erase(0, held_.size() - keep);
  return out;
}

std::string StopTextFilter::finish() {
  if (matched_) return {};
  return std::exchange(held_, {});
}

}  // namespace ardvex::protocol
