#include "ardvex/cloud/dataset_check.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <system_error>
#include <unordered_set>

#include "ardvex/cloud/finetune_api.hpp"
#include "ardvex/common/ascii.hpp"
#include "ardvex/common/platform.hpp"
#include "ardvex/common/utf8.hpp"

namespace ardvex::cloud {
namespace {

namespace fs = std::filesystem;
using records::ChatSampleMessage;

constexpr std::string_view kGlossaryHint = "每行用制表符或逗号分隔，中文在前、英文在后";
constexpr std::string_view kJsonLinesHint =
    R"(每行一条 JSON：{"messages":[{"role":"user",…},{"role":"assistant",…}]}，末条须是 assistant)";
constexpr std::string_view kPairLinesHint = "每行用制表符或逗号分隔，问题在前、回答在后";

std::uint64_t char_count(std::string_view text) {
  std::uint64_t n = 0;
  for (std::size_t pos = 0; pos < text.size(); pos += decode_utf8_lossy(text, pos).length) ++n;
  return n;
}

std::string_view strip_trailing_cr(std::string_view line) {
  while (!line.empty() && line.back() == '\r') line.remove_suffix(1);
  return line;
}

// Lines split at line feeds, trailing carriage returns removed, keeping
// only data lines (not blank, not a '#' comment).
std::vector<std::string_view> data_lines(std::string_view text) {
  std::vector<std::string_view> out;
  std::size_t start = 0;
  while (start <= text.size()) {
    const std::size_t end = text.find('\n', start);
    const std::string_view raw =
        text.substr(start, end == std::string_view::npos ? text.size() - start : end - start);
    const std::string_view line = strip_trailing_cr(raw);
    const std::string_view trimmed = trim_unicode_ws(line);
    if (!trimmed.empty() && trimmed.front() != '#') out.push_back(line);
    if (end == std::string_view::npos) break;
    start = end + 1;
  }
  return out;
}

bool is_builtin_sample(const TermPair& pair) {
  for (const auto& [zh, en] : kBuiltinSampleTerms) {
    if (pair.first == zh && equals_ignore_ascii_case(pair.second, en)) return true;
  }
  return false;
}

DatasetReport check_glossary(const records::Recipe& recipe, std::string_view text) {
  DatasetReport report;
  const auto lines = data_lines(text);
  std::vector<TermPair> pairs;
  for (std::string_view line : lines) {
    if (auto pair = split_term_pair_line(line)) pairs.push_back(std::move(*pair));
  }
  const std::uint64_t d = lines.size();
  const std::uint64_t u = pairs.size();
  check_parse_ratio(d, d - u, kGlossaryHint, report.errors, report.warnings);
  check_row_count(recipe, u, d, "术语", report.errors, report.warnings);
  report.count = u;
  if (u == 0) return report;

  const std::uint64_t max_chars = recipe.input.maxFieldChars;
  for (const TermPair& p : pairs) {
    if (char_count(p.first) > max_chars || char_count(p.second) > max_chars) {
      report.errors.push_back(fmt::format("有术语过长（单条上限 {} 字符）", max_chars));
      break;
    }
  }
  std::unordered_set<std::string_view> seen;
  std::uint64_t repeats = 0, english_cjk = 0, short_terms = 0, samples = 0;
  for (const TermPair& p : pairs) {
    if (!seen.insert(p.first).second) ++repeats;
    if (contains_cjk(p.second)) ++english_cjk;
    if (char_count(p.first) < 2 || char_count(p.second) < 2) ++short_terms;
    if (is_builtin_sample(p)) ++samples;
  }
  if (repeats * 10 >= u * 4) {
    report.errors.push_back(
        fmt::format("重复率过高（{}/{} 条中文重复），多样性不足、炼不出好效果", repeats, u));
  } else if (repeats > 0) {
    report.warnings.push_back(fmt::format("有 {} 条重复中文术语", repeats));
  }
  if (english_cjk * 10 >= u * 3) {
    report.errors.push_back(fmt::format(
        "英文列疑似不是英文（{}/{} 条含中文）——请确认是「中文→英文」对照、列顺序没反", english_cjk, u));
  } else if (english_cjk > 0) {
    report.warnings.push_back(fmt::format("{} 条英文列含中文，请核对", english_cjk));
  }
  if (short_terms * 10 >= u * 3) {
    report.warnings.push_back(fmt::format("{} 条术语过短（单字符），质量可能偏低", short_terms));
  }
  if (samples > 2) {
    report.warnings.push_back("这是内置样例数据——可先拿它跑通，正式用请换成你自己的术语表");
  }
  return report;
}

std::vector<std::vector<ChatSampleMessage>> usable_samples(const std::vector<std::string_view>& lines) {
  std::vector<std::vector<ChatSampleMessage>> out;
  for (std::string_view line : lines) {
    auto sample = parse_chat_sample_line(line);
    if (sample && is_valid_chat_sample(*sample)) out.push_back(std::move(*sample));
  }
  return out;
}

DatasetReport check_dialogue(const records::Recipe& recipe, std::string_view text) {
  DatasetReport report;
  const auto lines = data_lines(text);
  bool json_lines = false;
  for (std::string_view line : lines) json_lines = json_lines || trim_unicode_ws(line).starts_with('{');
  const auto samples = usable_samples(lines);
  const std::uint64_t d = lines.size();
  const std::uint64_t u = samples.size();
  check_parse_ratio(d, u > d ? 0 : d - u, json_lines ? kJsonLinesHint : kPairLinesHint, report.errors,
                    report.warnings);
  check_row_count(recipe, u, d, "样例", report.errors, report.warnings);
  report.count = u;
  if (u == 0) return report;

  const std::uint64_t max_chars = recipe.input.maxFieldChars;
  const auto too_long = [&](const ChatSampleMessage& m) { return char_count(m.content) > max_chars; };
  if (std::ranges::any_of(samples, [&](const auto& sample) { return std::ranges::any_of(sample, too_long); }))
    report.errors.push_back(fmt::format("有对话内容过长（单条上限 {} 字符）", max_chars));
  std::unordered_set<std::string_view> seen;
  std::uint64_t repeats = 0, short_answers = 0;
  for (const auto& sample : samples) {
    for (const auto& m : sample) {
      if (m.role == "user") {
        if (!seen.insert(m.content).second) ++repeats;
        break;
      }
    }
    if (char_count(sample.back().content) < 10) ++short_answers;
  }
  if (repeats * 10 >= u * 4) {
    report.errors.push_back(
        fmt::format("重复率过高（{}/{} 条提问重复），多样性不足、炼不出好效果", repeats, u));
  } else if (repeats > 0) {
    report.warnings.push_back(fmt::format("有 {} 条重复提问", repeats));
  }
  if (short_answers * 10 >= u * 3) {
    report.warnings.push_back(
        fmt::format("{} 条回答过短（不足 10 字），风格信号弱、效果可能不明显", short_answers));
  }
  return report;
}

}  // namespace

CloudResult<std::string> read_dataset_file(const fs::path& path) {
  std::error_code ec;
  const auto size = fs::file_size(path, ec);
  if (ec) return cloud_fail(CloudErrc::Io, fmt::format("读不到数据文件 {}：{}", path.string(), ec.message()));
  if (size > kDatasetFileLimit) {
    return cloud_fail(CloudErrc::Io,
                      fmt::format("数据文件过大（{:.1f} MB，上限 {} MB）——确认没选错文件？",
                                  static_cast<double>(size) / 1'000'000.0, kDatasetFileLimit >> 20));
  }
  auto text = platform::read_whole_file(path);
  if (!text) {
    return cloud_fail(CloudErrc::Io,
                      fmt::format("读不到数据文件 {}：{}", path.string(), text.error().message()));
  }
  if (!is_valid_utf8(*text)) {
    return cloud_fail(CloudErrc::Io, fmt::format("读不到数据文件 {}：{}", path.string(),
                                                 "stream did not contain valid UTF-8"));
  }
  return std::move(*text);
}

DatasetReport validate_dataset(const records::Recipe& recipe, std::string_view text) {
  if (recipe.input.kind == kTermPairsKind) return check_glossary(recipe, text);
  if (recipe.input.kind == kChatSamplesKind) return check_dialogue(recipe, text);
  DatasetReport report;
  report.errors.push_back(
      fmt::format("这个方案要的数据形态（{}）当前客户端还不认识——升级 ardvex 后再试", recipe.input.kind));
  return report;
}

std::vector<nlohmann::json> dataset_rows(const records::Recipe& recipe, std::string_view text) {
  std::vector<nlohmann::json> rows;
  const auto lines = data_lines(text);
  if (recipe.input.kind == kTermPairsKind) {
    for (std::string_view line : lines) {
      if (auto pair = split_term_pair_line(line))
        rows.push_back(records::term_pair_row(pair->first, pair->second));
    }
    return rows;
  }
  for (const auto& sample : usable_samples(lines)) rows.push_back(records::chat_sample_row(sample));
  return rows;
}

std::optional<TermPair> split_term_pair_line(std::string_view line) {
  const char separator = line.find('\t') != std::string_view::npos ? '\t' : ',';
  const std::size_t at = line.find(separator);
  const std::string_view first = trim_unicode_ws(line.substr(0, at));
  const std::string_view second =
      at == std::string_view::npos ? std::string_view() : trim_unicode_ws(line.substr(at + 1));
  if (first.empty() || second.empty()) return std::nullopt;
  return TermPair{std::string(first), std::string(second)};
}

std::optional<std::vector<ChatSampleMessage>> parse_chat_sample_line(std::string_view line) {
  const std::string_view trimmed = trim_unicode_ws(line);
  if (trimmed.empty() || trimmed.front() == '#') return std::nullopt;
  std::vector<ChatSampleMessage> messages;
  if (trimmed.front() == '{') {
    const nlohmann::json doc = nlohmann::json::parse(trimmed, nullptr, false);
    if (doc.is_discarded() || !doc.is_object()) return std::nullopt;
    const auto list = doc.find("messages");
    if (list == doc.end() || !list->is_array()) return std::nullopt;
    for (const auto& item : *list) {
      if (!item.is_object()) continue;
      const auto role = item.find("role");
      const auto content = item.find("content");
      if (role == item.end() || content == item.end() || !role->is_string() || !content->is_string())
        continue;
      const std::string_view r = trim_unicode_ws(role->get_ref<const std::string&>());
      const std::string_view c = trim_unicode_ws(content->get_ref<const std::string&>());
      if (r.empty() || c.empty()) continue;
      messages.push_back({std::string(r), std::string(c)});
    }
    if (messages.empty()) return std::nullopt;
    return messages;
  }
  auto pair = split_term_pair_line(strip_trailing_cr(line));
  if (!pair) return std::nullopt;
  messages.push_back({"user", std::move(pair->first)});
  messages.push_back({"assistant", std::move(pair->second)});
  return messages;
}

bool is_valid_chat_sample(const std::vector<ChatSampleMessage>& messages) {
  if (messages.size() < 2) return false;
  bool has_user = false;
  for (const auto& m : messages) {
    if (m.role != "system" && m.role != "user" && m.role != "assistant") return false;
    has_user = has_user || m.role == "user";
  }
  return has_user && messages.back().role == "assistant";
}

void check_parse_ratio(std::uint64_t data_lines, std::uint64_t bad_lines, std::string_view hint,
                       std::vector<std::string>& errors, std::vector<std::string>& warnings) {
  if (data_lines == 0) {
    errors.emplace_back("文件没有任何数据行");
  } else if (bad_lines * 10 >= data_lines * 3) {
    errors.push_back(fmt::format("格式不对：{} 行里有 {} 行不符合要求（{}）", data_lines, bad_lines, hint));
  } else if (bad_lines > 0) {
    warnings.push_back(fmt::format("{} 行格式不符、已跳过", bad_lines));
  }
}

void check_row_count(const records::Recipe& recipe, std::uint64_t usable, std::uint64_t data_lines,
                     std::string_view label, std::vector<std::string>& errors,
                     std::vector<std::string>& warnings) {
  const records::RecipeInput& in = recipe.input;
  if (usable > 0 && usable < in.minRows) {
    errors.push_back(fmt::format("{}太少（仅 {} 条，本方案至少需 {} 条才炼得出有意义的模型，否则白花算力）",
                                 label, usable, in.minRows));
  } else if (usable >= in.minRows && usable < in.recommendRows) {
    warnings.push_back(fmt::format("{}偏少（{} 条，建议 {}+ 条效果更稳）", label, usable, in.recommendRows));
  }
  const std::uint64_t most = std::max(usable, data_lines);
  if (most > in.maxRows)
    errors.push_back(fmt::format("{}过多（{} 条，上限 {} 条）", label, most, in.maxRows));
}

bool contains_cjk(std::string_view text) {
  for (std::size_t pos = 0; pos < text.size();) {
    const Utf8Char c = decode_utf8_lossy(text, pos);
    const char32_t cp = c.code_point;
    if ((cp >= 0x3400 && cp <= 0x4DBF) || (cp >= 0x4E00 && cp <= 0x9FFF) || (cp >= 0xF900 && cp <= 0xFAFF) ||
        (cp >= 0x20000 && cp <= 0x323AF))
      return true;
    pos += c.length;
  }
  return false;
}

}  // namespace ardvex::cloud
