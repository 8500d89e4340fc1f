#include "ardvex/common/ascii.hpp"
#include "ardvex/common/logging.hpp"
#include "ardvex/common/utf8.hpp"
#include "text_util.hpp"

namespace ardvex::log {
namespace {

struct ParsedLevel {
  bool valid = false;
  std::optional<Level> level;  // nothing: off
};

ParsedLevel parse_level(std::string_view text) {
  const std::string l = ascii_lower(text);
  if (l == "error") return {true, Level::Error};
  if (l == "warn") return {true, Level::Warn};
  if (l == "info") return {true, Level::Info};
  if (l == "debug") return {true, Level::Debug};
  if (l == "trace") return {true, Level::Trace};
  if (l == "off") return {true, std::nullopt};
  return {};
}

bool target_matches(std::string_view directive, std::string_view target) {
  if (!target.starts_with(directive)) return false;
  return target.size() == directive.size() || target.substr(directive.size()).starts_with("::");
}

bool valid_target(std::string_view t) {
  if (t.empty()) return false;
  for (char c : t) {
    bool ok = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_' ||
              c == ':' || c == '-';
    if (!ok) return false;
  }
  return true;
}

}  // namespace

std::optional<LogFilter> LogFilter::parse(std::string_view text) {
  LogFilter filter;
  size_t start = 0;
  for (;;) {
    size_t comma = text.find(',', start);
    std::string_view piece = trim_unicode_ws(text.substr(start, comma == text.npos ? comma : comma - start));
    if (!piece.empty()) {
      size_t eq = piece.find('=');
      if (eq == piece.npos) {
        auto level = parse_level(piece);
        if (!level.valid) return std::nullopt;
        filter.directives_.push_back({"", level.level});
      } else {
        std::string_view target = trim_unicode_ws(piece.substr(0, eq));
        auto level = parse_level(trim_unicode_ws(piece.substr(eq + 1)));
        if (!level.valid || !valid_target(target)) return std::nullopt;
        filter.directives_.push_back({std::string(target), level.level});
      }
    }
    if (comma == text.npos) break;
    start = comma + 1;
  }
  if (filter.directives_.empty()) return std::nullopt;
  return filter;
}

std::optional<Level> LogFilter::max_level(std::string_view target) const {
  const Directive* best = nullptr;
  for (const auto& d : directives_) {
    // Later directives of equal specificity win, as a later setting would.
    if (d.target.empty()
            ? (!best || best->target.empty())
            : target_matches(d.target, target) && (!best || d.target.size() >= best->target.size())) {
      best = &d;
    }
  }
  if (!best) return Level::Error;
  return best->level;
}

bool LogFilter::enabled(Level level, std::string_view target) const {
  auto max = max_level(target);
  return max && static_cast<int>(level) <= static_cast<int>(*max);
}

std::string_view cli_log_role(std::optional<std::string_view> first_arg) {
  if (first_arg && (*first_arg == "serve" || *first_arg == "__runner" || *first_arg == "__gpu-discover")) {
    return "serve";
  }
  return "cli";
}

}  // namespace ardvex::log
