#include "app/model_list_helpers.hpp"

#include <QList>
#include <QString>
#include <algorithm>
#include <charconv>
#include <cmath>

#include "common/text_helpers.hpp"
#include "ardvex/common/ascii.hpp"

namespace ardvex::desktop {

namespace {

std::u32string code_points(std::string_view text) {
  const QList<uint> ucs4 = QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size())).toUcs4();
  return std::u32string(ucs4.begin(), ucs4.end());
}

std::string utf8_of(const std::u32string& text) {
  return QString::fromUcs4(text.data(), static_cast<qsizetype>(text.size())).toStdString();
}

std::string family_label(const std::vector<ModelEntryView>& models, const std::string& family) {
  const size_t length = code_points(family).size();
  for (const ModelEntryView& entry : models) {
    if (entry.derived || !equals_ignore_ascii_case(entry.family, family)) continue;
    std::u32string prefix = code_points(entry.id).substr(0, length);
    while (!prefix.empty() && (prefix.back() == U'-' || prefix.back() == U'_')) prefix.pop_back();
    const std::string candidate = utf8_of(prefix);
    if (name_match_key(candidate) == name_match_key(family)) return candidate;
  }
  return family;
}

std::string tier_label(const std::string& tier) {
  const bool version = tier.size() > 1 && (tier[0] == 'v' || tier[0] == 'V') &&
                       std::all_of(tier.begin() + 1, tier.end(), [](char c) { return c >= '0' && c <= '9'; });
  if (version) return ascii_lower(tier);
  const bool letters = std::all_of(tier.begin(), tier.end(), [](char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
  });
  if (letters) {
    std::string out = ascii_lower(tier);
    out[0] = static_cast<char>(out[0] - 'a' + 'A');
    return out;
  }
  return QString::fromStdString(tier).toUpper().toStdString();
}

}  // namespace

std::string derive_model_display_name(const std::vector<ModelEntryView>& models, const ModelEntryView& entry) {
  if (entry.family.empty() || entry.tier.empty()) return entry.id;
  return family_label(models, entry.family) + "-" + tier_label(entry.tier);
}

std::string catalog_default_model(CapabilityKind kind, const std::map<std::string, std::string>& choices,
                                  const std::unordered_set<std::string>& installed,
                                  const std::vector<ModelEntryView>& models) {
  const CapabilityNames names = capability_names(kind);
  if (const auto chosen = choices.find(std::string(names.tab_key)); chosen != choices.end()) {
    const auto match = std::find_if(models.begin(), models.end(), [&](const ModelEntryView& e) {
      return equals_ignore_ascii_case(e.id, chosen->second) && e.category == names.capability;
    });
    if (match != models.end() && installed.contains(match->id)) return match->id;
  }
  for (const ModelEntryView& e : models)
    if (e.category == names.capability && !e.derived && !e.companion) return e.id;
  return {};
}

bool has_installed_catalog_default(CapabilityKind kind, const std::map<std::string, std::string>& choices,
                                   const std::unordered_set<std::string>& installed,
                                   const std::vector<ModelEntryView>& models) {
  const std::string id = catalog_default_model(kind, choices, installed, models);
  return !id.empty() && installed.contains(id);
}

std::optional<double> parse_param_count_billions(std::string_view text) {
  std::string digits;
  bool millions = false;
  for (size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if ((c >= '0' && c <= '9') || c == '.') {
      digits.push_back(c);
      continue;
    }
    if (!digits.empty()) {
      millions = c == 'M' || c == 'm';
      break;
    }
  }
  if (digits.empty() || std::count(digits.begin(), digits.end(), '.') > 1) return std::nullopt;
  // A lone "." or a leading "." still reads as a number: ".5" is 0.5.
  const std::string number = digits.front() == '.' ? "0" + digits : digits;
  double value = 0;
  const auto [end, error] = std::from_chars(number.data(), number.data() + number.size(), value);
  if (error != std::errc() || end != number.data() + number.size()) return std::nullopt;
  if (!(value > 0) || !std::isfinite(value)) return std::nullopt;
  return millions ? value / 1000 : value;
}

CapabilityKind family_row_capability(std::optional<std::string_view> filter,
                                     std::span<const ModelEntryView> group) {
  if (filter) {
    const CapabilityKind chosen = capability_order_index(*filter);
    if (chosen != CapabilityKind::None) return chosen;
  }
  if (group.empty()) return CapabilityKind::Chat;
  const CapabilityKind first = capability_order_index(group.front().category);
  return first == CapabilityKind::None ? CapabilityKind::Chat : first;
}

}  // namespace ardvex::desktop
