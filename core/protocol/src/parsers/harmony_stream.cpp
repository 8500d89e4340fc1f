#include "ardvex/protocol/harmony_stream.hpp"

#include <algorithm>
#include <array>

#include "text/utf8_text.hpp"

namespace ardvex::protocol {
namespace {

constexpr std::array<std::string_view, 4> kEndMarkers = {"<|end|>", "<|return|>", "<|start|>", "<|channel|>"};

// A final text ending in the beginning of an end marker may not be complete.
// Besides the text from the last "<|", a lone "<" at the very end is held too:
// it may be the first byte of "<|end|>" when a piece ends right after it.
std::size_t held_back_end(std::string_view final_text) {
  if (final_text.ends_with('<')) return final_text.size() - 1;
  auto last = final_text.rfind("<|");
  if (last == std::string_view::npos) return final_text.size();
  auto tail = final_text.substr(last);
  for (auto marker : kEndMarkers) {
    if (tail.size() < marker.size() && marker.substr(0, tail.size()) == tail) return last;
  }
  return final_text.size();
}

}  // namespace

std::optional<std::string_view> final_channel_text(std::string_view text) {
  auto start = text.find(kHarmonyFinalStart);
  if (start == std::string_view::npos) return std::nullopt;
  auto rest = text.substr(start + kHarmonyFinalStart.size());
  std::size_t end = rest.size();
  for (auto marker : kEndMarkers) end = std::min(end, rest.find(marker));
  return rest.substr(0, end);
}

std::string HarmonyStream::push(std::string_view piece) {
  received_.append(piece);
  auto final_text = final_channel_text(received_);
  if (!final_text) return {};
  // A token may end inside a UTF-8 character; its rest comes with the next piece.
  auto end = text::complete_prefix_length(final_text->substr(0, held_back_end(*final_text)));
  return cursor_.take(*final_text, end);
}

std::string HarmonyStream::finish() {
  auto final_text = final_channel_text(received_);
  if (!final_text) return {};
  return cursor_.take(*final_text, final_text->size());
}

}  // namespace ardvex::protocol
