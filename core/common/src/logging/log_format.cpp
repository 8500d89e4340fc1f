#include <fmt/chrono.h>
#include <fmt/format.h>

#include <algorithm>
#include <limits>
#include <nlohmann/json.hpp>

#include "ardvex/common/log_text.hpp"
#include "ardvex/common/logging.hpp"
#include "ardvex/common/utf8.hpp"

namespace ardvex::log {
namespace {

std::string_view level_name(Level level) {
  switch (level) {
    case Level::Error:
      return "ERROR";
    case Level::Warn:
      return "WARN";
    case Level::Info:
      return "INFO";
    case Level::Debug:
      return "DEBUG";
    case Level::Trace:
      return "TRACE";
  }
  return "INFO";
}

std::string_view level_color(Level level) {
  switch (level) {
    case Level::Error:
      return "\x1b[31m";
    case Level::Warn:
      return "\x1b[33m";
    case Level::Info:
      return "\x1b[32m";
    case Level::Debug:
      return "\x1b[34m";
    case Level::Trace:
      return "\x1b[35m";
  }
  return "";
}

// RFC 3339 in UTC with microseconds: 2026-12-16T08:01:02.123456Z
std::string utc_timestamp(std::chrono::system_clock::time_point when) {
  const auto micros = std::chrono::floor<std::chrono::microseconds>(when);
  const auto secs = std::chrono::floor<std::chrono::seconds>(micros);
  const auto frac = (micros - secs).count();
  return fmt::format("{:%Y-%m-%dT%H:%M:%S}.{:06d}Z", secs, frac);
}

std::string field_value_json(std::string_view value);

nlohmann::ordered_json span_json(const SpanInfo& span) {
  nlohmann::ordered_json j;
  j["name"] = span.name;
  for (const auto& f : span.fields) j[f.name] = field_value_json(f.value);
  return j;
}

thread_local std::vector<SpanInfo> t_spans;

bool is_control(char32_t c) {
  return c < 0x20 || (c >= 0x7f && c <= 0x9f);
}

// The first `max_bytes` of `text`, not splitting a character, and a mark
// that says how much is missing.
std::string cut_log_text(std::string_view text, size_t max_bytes) {
  if (text.size() <= max_bytes) return std::string(text);
  size_t end = max_bytes;
  while (end > 0 && (static_cast<unsigned char>(text[end]) & 0xC0) == 0x80) --end;
  return fmt::format("{}…(+{} bytes)", text.substr(0, end), text.size() - end);
}

std::string field_value_json(std::string_view value) {
  return cut_log_text(value, kLogFieldMaxBytes);
}

}  // namespace

std::string escape_log_text(std::string_view text, size_t max_bytes) {
  std::string out;
  out.reserve(std::min(text.size(), max_bytes));
  size_t pos = 0;
  while (pos < text.size()) {
    const auto ch = decode_utf8(text, pos);
    const size_t length = ch ? ch->length : 1;
    const size_t before = out.size();
    if (!ch) {
      out += fmt::format("\\x{:02x}", static_cast<unsigned char>(text[pos]));
    } else if (!is_control(ch->code_point)) {
      out.append(text, pos, length);
    } else if (ch->code_point == '\n') {
      out += "\\n";
    } else if (ch->code_point == '\r') {
      out += "\\r";
    } else if (ch->code_point == '\t') {
      out += "\\t";
    } else if (ch->code_point < 0x80) {
      out += fmt::format("\\x{:02x}", static_cast<unsigned>(ch->code_point));
    } else {
      out += fmt::format("\\u{{{:x}}}", static_cast<unsigned>(ch->code_point));
    }
    if (out.size() > max_bytes) {
      out.resize(before);
      out += fmt::format("…(+{} bytes)", text.size() - pos);
      return out;
    }
    pos += length;
  }
  return out;
}

std::string shown_name(std::string_view text) {
  return escape_log_text(text, std::numeric_limits<size_t>::max());
}

Span::Span(std::string name, std::initializer_list<Field> fields) {
  t_spans.push_back({std::move(name), std::vector<Field>(fields)});
}

Span::~Span() {
  t_spans.pop_back();
}

const std::vector<SpanInfo>& current_spans() {
  return t_spans;
}

std::string format_text_line(std::chrono::system_clock::time_point when, Level level, std::string_view target,
                             std::string_view message, const std::vector<Field>& fields, bool color,
                             const std::vector<SpanInfo>& spans) {
  std::string out = utc_timestamp(when);
  out += ' ';
  if (color) out += level_color(level);
  out += fmt::format("{:>5}", level_name(level));
  if (color) out += "\x1b[0m";
  out += ' ';
  for (const auto& span : spans) {
    out += span.name;
    if (!span.fields.empty()) {
      out += '{';
      for (size_t i = 0; i < span.fields.size(); ++i) {
        out += fmt::format("{}{}={}", i ? " " : "", span.fields[i].name,
                           escape_log_text(span.fields[i].value, kLogFieldMaxBytes));
      }
      out += '}';
    }
    out += ':';
  }
  if (!spans.empty()) out += ' ';
  out += fmt::format("{}: {}", target, escape_log_text(message, kLogMessageMaxBytes));
  for (const auto& f : fields)
    out += fmt::format(" {}={}", f.name, escape_log_text(f.value, kLogFieldMaxBytes));
  return out;
}

std::string format_json_line(std::chrono::system_clock::time_point when, Level level, std::string_view target,
                             std::string_view message, const std::vector<Field>& fields,
                             const std::vector<SpanInfo>& spans) {
  nlohmann::ordered_json line;
  line["timestamp"] = utc_timestamp(when);
  line["level"] = std::string(level_name(level));
  nlohmann::ordered_json f;
  f["message"] = cut_log_text(message, kLogMessageMaxBytes);
  for (const auto& field : fields) f[field.name] = field_value_json(field.value);
  line["fields"] = std::move(f);
  line["target"] = std::string(target);
  if (!spans.empty()) {
    line["span"] = span_json(spans.back());
    auto all = nlohmann::ordered_json::array();
    for (const auto& span : spans) all.push_back(span_json(span));
    line["spans"] = std::move(all);
  }
  return line.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

std::string log_file_name(std::string_view role, std::chrono::system_clock::time_point when) {
  const auto day = std::chrono::floor<std::chrono::days>(when);
  return fmt::format("{}.log.{:%Y-%m-%d}", role, std::chrono::sys_seconds(day));
}

}  // namespace ardvex::log
