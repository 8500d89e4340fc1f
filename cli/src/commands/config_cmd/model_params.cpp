#include "commands/config_cmd/model_params.hpp"

#include <fmt/format.h>

#include <charconv>
#include <cmath>
#include <limits>
#include <system_error>

#include "ardvex/common/ascii.hpp"
#include "ardvex/common/utf8.hpp"
#include "common/command_error.hpp"

namespace ardvex::cli::config_cmd {
using settings::ModelSettingKey;
using settings::ModelSettings;
using settings::ModelSettingValue;

namespace {

constexpr std::string_view kBadBool = "thinking 需 true/false（或 on/off）: {}";
constexpr std::string_view kNotANumber = "不是有效{}: {}（{}）";
constexpr std::string_view kOutOfRange = "{} 超出范围 [{}, {}]";
constexpr std::string_view kNoEffect = "⚠ 「{}」对 {} 类模型不生效（该类适用：{}）。设置会存但不影响推理。";
constexpr std::string_view kLargeContext = "⚠ 上下文（n-ctx={}）设得越大越占内存，且不会超过模型本身的上限。";
constexpr std::string_view kThinkingDefault = "模板默认";


std::string float_text(float v) {
  return fmt::format("{}", v);
}

std::optional<float> finite(const std::optional<float>& v) {
  return v && std::isfinite(*v) ? v : std::nullopt;
}

ParamSource source_of(bool user_has, bool factory_has) {
  if (user_has) return ParamSource::User;
  if (factory_has) return ParamSource::Factory;
  return ParamSource::Builtin;
}

std::string_view category_variant_name(resolution::Category c) {
  switch (c) {
    case resolution::Category::Chat:
      return "Chat";
    case resolution::Category::CodeAgent:
      return "CodeAgent";
    case resolution::Category::Embed:
      return "Embed";
    case resolution::Category::Ocr:
      return "Ocr";
    case resolution::Category::Asr:
      return "Asr";
    case resolution::Category::Translate:
      return "Translate";
    case resolution::Category::Other:
      break;
  }
  return "Chat";
}

uint32_t large_context_threshold(resolution::Category c) {
  switch (c) {
    case resolution::Category::Embed:
      return 8192;
    case resolution::Category::Ocr:
    case resolution::Category::Asr:
      return 16384;
    default:
      return 32768;
  }
}

struct ParamRule {
  ModelSettingKey field;
  enum Kind { Decimal, SignedInt, UnsignedInt, Bool } kind;
  double min;
  double max;
  std::string_view label;
  std::string_view min_text;
  std::string_view max_text;
};

ParamRule rule_for(ModelSettingKey field) {
  switch (field) {
    case ModelSettingKey::Temperature:
      return {field, ParamRule::Decimal, 0, 2, "小数", "0", "2"};
    case ModelSettingKey::TopP:
      return {field, ParamRule::Decimal, 0, 1, "小数", "0", "1"};
    case ModelSettingKey::TopK:
    case ModelSettingKey::RepeatLastN:
      return {field, ParamRule::SignedInt, 0, 2147483647.0, "整数", "0", "2147483647"};
    case ModelSettingKey::RepeatPenalty:
      return {field, ParamRule::Decimal, 0.01, 4, "小数", "0.01", "4"};
    case ModelSettingKey::NCtx:
      return {field, ParamRule::UnsignedInt, 512, 4294967295.0, "非负整数", "512", "4294967295"};
    case ModelSettingKey::MaxOutputTokens:
      return {field, ParamRule::UnsignedInt, 1, 4294967295.0, "正整数", "1", "4294967295"};
    case ModelSettingKey::EnableThinking:
      break;
  }
  return {field, ParamRule::Bool, 0, 0, "", "", ""};
}

std::string_view from_chars_reason(std::errc ec, bool empty) {
  if (empty) return "空值";
  if (ec == std::errc::result_out_of_range) return "超出该类型可表示的范围";
  return "含非法字符";
}

// Parses the number of a rule; the reason of a failure otherwise.
template <class T>
std::expected<T, std::string_view> parse_number(std::string_view text, bool allow_minus) {
  if (text.starts_with('+')) {
    text.remove_prefix(1);
    if (text.starts_with('+') || text.starts_with('-')) return std::unexpected(from_chars_reason({}, false));
  } else if (text.starts_with('-') && !allow_minus) {
    return std::unexpected(from_chars_reason({}, false));
  }
  if (text.empty()) return std::unexpected(from_chars_reason({}, true));
  T value{};
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (ec != std::errc()) return std::unexpected(from_chars_reason(ec, false));
  if (end != text.data() + text.size()) return std::unexpected(from_chars_reason({}, false));
  return value;
}

bool holds(const ModelSettings& s, ModelSettingKey field) {
  switch (field) {
    case ModelSettingKey::NCtx:
      return s.n_ctx.has_value();
    case ModelSettingKey::EnableThinking:
      return s.enable_thinking.has_value();
    case ModelSettingKey::Temperature:
      return s.temperature.has_value();
    case ModelSettingKey::TopP:
      return s.top_p.has_value();
    case ModelSettingKey::TopK:
      return s.top_k.has_value();
    case ModelSettingKey::RepeatLastN:
      return s.repeat_last_n.has_value();
    case ModelSettingKey::RepeatPenalty:
      return s.repeat_penalty.has_value();
    case ModelSettingKey::MaxOutputTokens:
      return s.max_output_tokens.has_value();
  }
  return false;
}

}  // namespace


CommandResult<ParamTarget> resolve_param_target_checked(std::string_view id) {
  auto target = resolve_param_target(id);
  if (!target) return std::unexpected(CommandError(target.error().message));
  return std::move(*target);
}

std::vector<ParamRow> param_rows_for_category(resolution::Category category,
                                              const std::optional<ModelSettings>& factory,
                                              const std::optional<ModelSettings>& user,
                                              const resolution::BuiltinParams& builtin) {
  const ModelSettings none;
  const ModelSettings& f = factory ? *factory : none;
  const ModelSettings& u = user ? *user : none;
  const auto plain = [&](ModelSettingKey field) { return source_of(holds(u, field), holds(f, field)); };
  if (category == resolution::Category::Embed) {
    return {{"n-ctx", std::to_string(resolution::effective_n_ctx(factory, user, 8192)),
             plain(ModelSettingKey::NCtx)}};
  }
  if (category == resolution::Category::Ocr || category == resolution::Category::Asr) {
    const bool speech = category == resolution::Category::Asr;
    const auto [max_out, n_ctx] = resolution::ocr_asr_limits(factory, user, speech ? 2048 : 4096, 16384);
    return {{"n-ctx", std::to_string(n_ctx), plain(ModelSettingKey::NCtx)},
            {"max-output-tokens", std::to_string(max_out), plain(ModelSettingKey::MaxOutputTokens)}};
  }
  const resolution::GenerationParams p = resolution::merge_generation_params(factory, user, {}, builtin);
  const auto counted_float = [](const std::optional<float>& v) { return finite(v).has_value(); };
  const auto counted_max = [](const std::optional<uint64_t>& v) { return v && *v != 0; };
  std::string thinking(kThinkingDefault);
  if (p.enable_thinking) thinking = *p.enable_thinking ? "true" : "false";
  return {
      {"max-output-tokens", std::to_string(p.max_tokens),
       source_of(counted_max(u.max_output_tokens), counted_max(f.max_output_tokens))},
      {"temperature", float_text(p.temperature),
       source_of(counted_float(u.temperature), counted_float(f.temperature))},
      {"top-p", float_text(p.top_p), source_of(counted_float(u.top_p), counted_float(f.top_p))},
      {"top-k", std::to_string(p.top_k), plain(ModelSettingKey::TopK)},
      {"repeat-last-n", std::to_string(p.repeat_last_n), plain(ModelSettingKey::RepeatLastN)},
      {"repeat-penalty", float_text(p.repeat_penalty),
       source_of(counted_float(u.repeat_penalty), counted_float(f.repeat_penalty))},
      {"n-ctx", std::to_string(p.n_ctx), plain(ModelSettingKey::NCtx)},
      {"thinking", thinking, plain(ModelSettingKey::EnableThinking)},
  };
}

std::optional<ModelSettingKey> parse_param_key(std::string_view key) {
  std::string k = ascii_lower(key);
  for (char& c : k) {
    if (c == '_') c = '-';
  }
  if (k == "temperature" || k == "temp") return ModelSettingKey::Temperature;
  if (k == "top-p") return ModelSettingKey::TopP;
  if (k == "top-k") return ModelSettingKey::TopK;
  if (k == "repeat-last-n") return ModelSettingKey::RepeatLastN;
  if (k == "repeat-penalty") return ModelSettingKey::RepeatPenalty;
  if (k == "n-ctx") return ModelSettingKey::NCtx;
  if (k == "max-output-tokens" || k == "max-out") return ModelSettingKey::MaxOutputTokens;
  if (k == "thinking" || k == "enable-thinking") return ModelSettingKey::EnableThinking;
  return std::nullopt;
}

CommandResult<ParsedParam> parse_param_value(std::string_view key, std::string_view value) {
  const auto field = parse_param_key(key);
  if (!field) return refuse(kUnknownParam, key);
  const ParamRule rule = rule_for(*field);
  const auto out_of_range = [&] { return refuse(kOutOfRange, value, rule.min_text, rule.max_text); };
  switch (rule.kind) {
    case ParamRule::Bool: {
      const std::string word = ascii_lower(value);
      for (std::string_view yes : {"true", "on", "1", "yes", "y"}) {
        if (word == yes) return ParsedParam{*field, true};
      }
      for (std::string_view no : {"false", "off", "0", "no", "n"}) {
        if (word == no) return ParsedParam{*field, false};
      }
      return refuse(kBadBool, value);
    }
    case ParamRule::Decimal: {
      auto v = parse_number<float>(value, true);
      if (!v) return refuse(kNotANumber, rule.label, value, v.error());
      // NaN fails both comparisons and is refused as out of range.
      if (!(*v >= static_cast<float>(rule.min) && *v <= static_cast<float>(rule.max))) return out_of_range();
      return ParsedParam{*field, *v};
    }
    case ParamRule::SignedInt: {
      auto v = parse_number<int32_t>(value, true);
      if (!v) return refuse(kNotANumber, rule.label, value, v.error());
      if (*v < 0) return out_of_range();
      return ParsedParam{*field, *v};
    }
    case ParamRule::UnsignedInt: {
      auto v = parse_number<uint64_t>(value, false);
      if (!v) return refuse(kNotANumber, rule.label, value, v.error());
      if (*v < static_cast<uint64_t>(rule.min) || *v > std::numeric_limits<uint32_t>::max())
        return out_of_range();
      return ParsedParam{*field, static_cast<uint32_t>(*v)};
    }
  }
  return refuse(kUnknownParam, key);
}

std::vector<std::string> param_warnings(std::string_view key, ModelSettingKey field,
                                        const ModelSettingValue& value, resolution::Category category) {
  std::vector<std::string> lines;
  const bool embed = category == resolution::Category::Embed;
  const bool ocr_asr = category == resolution::Category::Ocr || category == resolution::Category::Asr;
  const bool sampling = field != ModelSettingKey::NCtx && field != ModelSettingKey::MaxOutputTokens;
  if ((embed && field == ModelSettingKey::MaxOutputTokens) || ((embed || ocr_asr) && sampling)) {
    lines.push_back(format_text(kNoEffect, key, category_variant_name(category),
                                embed ? "n-ctx" : "n-ctx, max-output-tokens"));
  }
  if (field == ModelSettingKey::NCtx) {
    const uint32_t n = std::get<uint32_t>(value);
    if (n > large_context_threshold(category)) lines.push_back(format_text(kLargeContext, n));
  }
  return lines;
}

}  // namespace ardvex::cli::config_cmd
