#include "regex/onig_regex.hpp"

#include <fmt/format.h>
#include <oniguruma.h>

#include <mutex>

#include "ardvex/common/utf8.hpp"

namespace ardvex::onnx {

namespace {

void initialise_oniguruma() {
  static std::once_flag once;
  std::call_once(once, [] {
    OnigEncoding encodings[] = {ONIG_ENCODING_UTF8};
    onig_initialize(encodings, 1);
  });
}

const OnigUChar* bytes(std::string_view s) {
  return reinterpret_cast<const OnigUChar*>(s.data());
}

struct RegionDeleter {
  void operator()(OnigRegion* region) const { onig_region_free(region, 1); }
};

}  // namespace

struct OnigRegex::Compiled {
  regex_t* regex = nullptr;
  ~Compiled() {
    if (regex != nullptr) onig_free(regex);
  }
};

Result<OnigRegex, RegexErrc> OnigRegex::compile(std::string_view pattern) {
  initialise_oniguruma();
  auto compiled = std::make_shared<Compiled>();
  OnigErrorInfo info{};
  const int code = onig_new(&compiled->regex, bytes(pattern), bytes(pattern) + pattern.size(),
                            ONIG_OPTION_NONE, ONIG_ENCODING_UTF8, ONIG_SYNTAX_PYTHON, &info);
  if (code != ONIG_NORMAL) {
    compiled->regex = nullptr;
    OnigUChar message[ONIG_MAX_ERROR_MESSAGE_LEN] = {};
    onig_error_code_to_str(message, code, &info);
    return fail(RegexErrc::Pattern,
                fmt::format("bad pattern \"{}\": {}", pattern, reinterpret_cast<const char*>(message)));
  }
  return OnigRegex(std::move(compiled));
}

std::optional<RegexMatch> OnigRegex::search(std::string_view text, std::size_t from) const {
  if (from > text.size()) return std::nullopt;
  std::unique_ptr<OnigRegion, RegionDeleter> region(onig_region_new());
  const OnigUChar* start = bytes(text);
  const OnigUChar* end = start + text.size();
  const int at = onig_search(compiled_->regex, start, end, start + from, end, region.get(), ONIG_OPTION_NONE);
  if (at < 0) return std::nullopt;
  RegexMatch match;
  match.groups.reserve(static_cast<std::size_t>(region->num_regs));
  for (int i = 0; i < region->num_regs; ++i) {
    if (region->beg[i] < 0) {
      match.groups.emplace_back(std::nullopt);
    } else {
      match.groups.emplace_back(
          ByteSpan{static_cast<std::size_t>(region->beg[i]), static_cast<std::size_t>(region->end[i])});
    }
  }
  return match;
}

std::vector<RegexMatch> OnigRegex::find_all(std::string_view text) const {
  std::vector<RegexMatch> matches;
  std::size_t from = 0;
  while (from <= text.size()) {
    auto match = search(text, from);
    if (!match) break;
    const ByteSpan whole = *match->groups[0];
    matches.push_back(std::move(*match));
    if (whole.end > whole.begin) {
      from = whole.end;
    } else if (whole.end < text.size()) {
      from = whole.end + decode_utf8_lossy(text, whole.end).length;
    } else {
      break;
    }
  }
  return matches;
}

std::optional<int> OnigRegex::group_number(std::string_view name) const {
  const int number =
      onig_name_to_backref_number(compiled_->regex, bytes(name), bytes(name) + name.size(), nullptr);
  if (number <= 0) return std::nullopt;
  return number;
}

std::string replace_all(const OnigRegex& regex, std::string_view text,
                        const std::function<std::string(const RegexMatch&, std::string_view)>& replacement) {
  std::string out;
  out.reserve(text.size());
  std::size_t copied = 0;
  for (const RegexMatch& match : regex.find_all(text)) {
    const ByteSpan whole = *match.groups[0];
    out.append(text.substr(copied, whole.begin - copied));
    out += replacement(match, text);
    copied = whole.end;
  }
  out.append(text.substr(copied));
  return out;
}

}  // namespace ardvex::onnx
