#include "json_record.hpp"

#include <limits>
#include <utility>

#include "ardvex/records/record_io.hpp"

namespace ardvex::detail {

std::optional<nlohmann::json> parse_strict_json(std::string_view text) {
  auto tree = records::parse_record_tree(text);
  if (!tree) return std::nullopt;
  return std::move(*tree);
}

std::optional<std::vector<const nlohmann::json*>> record_members(
    const nlohmann::json& value, std::initializer_list<std::string_view> names) {
  std::vector<const nlohmann::json*> out(names.size(), nullptr);
  if (value.is_object()) {
    size_t i = 0;
    for (std::string_view name : names) {
      auto it = value.find(std::string(name));
      if (it != value.end()) out[i] = &*it;
      ++i;
    }
    return out;
  }
  if (value.is_array()) {
    if (value.size() > names.size()) return std::nullopt;
    for (size_t i = 0; i < value.size(); ++i) out[i] = &value[i];
    return out;
  }
  return std::nullopt;
}

std::optional<uint64_t> json_u64(const nlohmann::json* v) {
  if (!v || !v->is_number_unsigned()) return std::nullopt;
  return v->get<uint64_t>();
}

std::optional<uint32_t> json_u32(const nlohmann::json* v) {
  auto u = json_u64(v);
  if (!u || *u > std::numeric_limits<uint32_t>::max()) return std::nullopt;
  return static_cast<uint32_t>(*u);
}

std::optional<std::string> json_string(const nlohmann::json* v) {
  if (!v || !v->is_string()) return std::nullopt;
  return v->get<std::string>();
}

std::optional<bool> json_bool(const nlohmann::json* v) {
  if (!v || !v->is_boolean()) return std::nullopt;
  return v->get<bool>();
}

std::optional<std::optional<double>> json_opt_f64(const nlohmann::json* v) {
  if (!v || v->is_null()) return std::optional<double>{};
  if (!v->is_number()) return std::nullopt;
  return std::optional<double>{v->get<double>()};
}

std::optional<std::optional<std::string>> json_opt_string(const nlohmann::json* v) {
  if (!v || v->is_null()) return std::optional<std::string>{};
  if (!v->is_string()) return std::nullopt;
  return std::optional<std::string>{v->get<std::string>()};
}

std::string pretty_json(const OrderedJson& value) {
  return records::write_record_pretty(value);
}

}  // namespace ardvex::detail
