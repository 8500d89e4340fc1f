#include "serve/http/route_helpers.hpp"

#include <locale.h>
#include <wctype.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <limits>

#include "ardvex/common/ascii.hpp"
#include "ardvex/common/random_id.hpp"
#include "ardvex/records/command_output.hpp"
#include "ardvex/records/json_writer.hpp"
#include "serve/worker/image_ability.hpp"

namespace ardvex::http {
namespace {

std::string_view trim_space(std::string_view s) {
  const auto blank = [](char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v';
  };
  while (!s.empty() && blank(s.front())) s.remove_prefix(1);
  while (!s.empty() && blank(s.back())) s.remove_suffix(1);
  return s;
}

// The code point that starts at `p` (U+FFFD for a broken sequence).
char32_t decode_at(std::string_view s, size_t p) {
  const auto b = static_cast<unsigned char>(s[p]);
  size_t n = b < 0x80 ? 1 : (b >> 5) == 6 ? 2 : (b >> 4) == 14 ? 3 : (b >> 3) == 30 ? 4 : 0;
  if (n == 0 || p + n > s.size()) return 0xFFFD;
  if (n == 1) return b;
  char32_t c = b & (0x7F >> n);
  for (size_t i = 1; i < n; ++i) c = (c << 6) | (static_cast<unsigned char>(s[p + i]) & 0x3F);
  return c;
}

std::optional<char32_t> last_char(std::string_view s) {
  if (s.empty()) return std::nullopt;
  size_t p = s.size() - 1;
  while (p > 0 && (static_cast<unsigned char>(s[p]) & 0xC0) == 0x80) --p;
  return decode_at(s, p);
}

std::optional<char32_t> first_char(std::string_view s) {
  if (s.empty()) return std::nullopt;
  return decode_at(s, 0);
}

bool is_cjk_ideograph(char32_t c) {
  static constexpr std::array<std::pair<char32_t, char32_t>, 7> kBlocks = {{{0x3400, 0x4DBF},
                                                                            {0x4E00, 0x9FFF},
                                                                            {0xF900, 0xFAFF},
                                                                            {0x20000, 0x2A6DF},
                                                                            {0x2A700, 0x2EBEF},
                                                                            {0x2F800, 0x2FA1F},
                                                                            {0x30000, 0x323AF}}};
  return std::any_of(kBlocks.begin(), kBlocks.end(), [c](auto r) { return c >= r.first && c <= r.second; });
}

// Unicode classes from the C library's UTF-8 locale, opened once.
locale_t unicode_locale() {
  static const locale_t loc = newlocale(LC_CTYPE_MASK, "C.UTF-8", static_cast<locale_t>(nullptr));
  return loc;
}

}  // namespace

std::string canonical_model_id(const serve::ModelDirectory& directory, std::string_view requested) {
  if (auto entry = directory.find_catalog_model(requested); entry && !entry->run_id.empty())
    return entry->run_id;
  return records::recordable_text(requested);
}

std::string streamed_model_name(const serve::ModelDirectory& directory, const serve::ChatEvent& first,
                                const std::optional<std::string>& requested) {
  // Every chat job's stream opens with Started, which names the model; the
  // request's own name is only for a stream that did not.
  const auto serving = serve::serving_model_of(first);
  return canonical_model_id(directory, serving ? *serving : requested.value_or("ardvex"));
}

std::optional<std::string> image_ability_refusal(const ApiState& state,
                                                 const std::optional<std::string>& model) {
  const auto resident = state.resident_model ? state.resident_model() : std::nullopt;
  return serve::image_refusal_before_decode(*state.directory, state.path_policy, model, resident);
}

std::optional<int32_t> request_top_k(const std::optional<uint64_t>& top_k) {
  if (!top_k) return std::nullopt;
  return static_cast<int32_t>(std::min<uint64_t>(*top_k, std::numeric_limits<int32_t>::max()));
}

std::string new_answer_id(std::string_view prefix) {
  return std::string(prefix) + generate_random_hex_id();
}

uint64_t unix_now_secs() {
  const auto since = std::chrono::system_clock::now().time_since_epoch();
  if (since.count() < 0) return 0;
  return static_cast<uint64_t>(std::chrono::duration_cast<std::chrono::seconds>(since).count());
}

std::optional<std::string> upload_extension(const std::optional<std::string>& file_name) {
  if (!file_name) return std::nullopt;
  std::string_view name = *file_name;
  const size_t sep = name.find_last_of("/\\");
  if (sep != std::string_view::npos) name.remove_prefix(sep + 1);
  if (name == "..") return std::nullopt;
  const size_t dot = name.rfind('.');
  if (dot == std::string_view::npos || dot == 0) return std::nullopt;
  return ascii_lower(name.substr(dot + 1));
}

std::vector<nlohmann::ordered_json> tools_to_function_tools(const std::vector<nlohmann::ordered_json>& tools,
                                                            std::string_view schema_member) {
  std::vector<nlohmann::ordered_json> out;
  out.reserve(tools.size());
  for (const auto& tool : tools) out.push_back(records::tool_definition(tool, schema_member));
  return out;
}

nlohmann::json tool_calls_to_json(const std::vector<protocol::ParsedToolCall>& calls) {
  std::vector<records::ToolCall> items;
  items.reserve(calls.size());
  for (const auto& call : calls) items.push_back({call.id, call.name, call.arguments});
  return records::tool_call_items(items);
}

bool wants_granularity(const std::optional<std::string>& response_format,
                       const std::vector<std::string>& granularities, std::string_view name) {
  if (response_format != "verbose_json") return false;
  return std::any_of(granularities.begin(), granularities.end(),
                     [&](const std::string& g) { return equals_ignore_ascii_case(trim_space(g), name); });
}

bool is_word_char(char32_t c) {
  if (c < 0x80) return std::isalnum(static_cast<int>(c)) != 0 || c == U'\'';
  if (c < 0xAA) return false;
  const locale_t loc = unicode_locale();
  if (loc == static_cast<locale_t>(nullptr)) return !is_cjk_ideograph(c);
  const auto wc = static_cast<wint_t>(c);
  if (iswdigit_l(wc, loc) != 0) return true;
  const bool alnum = iswalnum_l(wc, loc) != 0;
  return alnum && !is_cjk_ideograph(c);
}

void append_word_text(std::string& text, const RecognisedWord& word) {
  if (word.surface && !word.surface->empty()) {
    text += *word.surface;
    return;
  }
  const auto before = last_char(text);
  const auto after = first_char(word.word);
  if (before && after && is_word_char(*before) && is_word_char(*after)) text.push_back(' ');
  text += word.word;
}

std::string segment_text_from_word(const RecognisedWord& word) {
  std::string text;
  append_word_text(text, word);
  return text;
}

}  // namespace ardvex::http
