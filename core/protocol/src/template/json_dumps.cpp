#include "template/json_dumps.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <nlohmann/json.hpp>
#include <stdexcept>

namespace ardvex::protocol::detail {
namespace {

constexpr std::size_t kMaxJsonDepth = 1000;

class Writer {
 public:
  explicit Writer(const JsonDumpOptions& options)
      : options_(options), item_separator_(options.item_separator.value_or(options.indent ? "," : ", ")) {}

  // The limit the text passed, named for the person who reads the refusal.
  std::string size_limit_text() const {
    return fmt::format("tojson 的输出超过 {} 字节", options_.max_bytes);
  }

  void write(const jinja::value& v, std::size_t depth) {
    if (depth > kMaxJsonDepth)
      throw std::runtime_error("Circular reference detected (or nesting deeper than 1000)");
    if (out.size() > options_.max_bytes) throw std::length_error(size_limit_text());
    if (v->is_undefined() || v->is_none()) {
      out += "null";
    } else if (jinja::is_val<jinja::value_bool>(v)) {
      out += v->as_bool() ? "true" : "false";
    } else if (jinja::is_val<jinja::value_int>(v)) {
      out += std::to_string(v->as_int());
    } else if (jinja::is_val<jinja::value_float>(v)) {
      out += nlohmann::json(v->as_float()).dump();
    } else if (jinja::is_val<jinja::value_string>(v)) {
      write_string(v->as_string().str());
    } else if (jinja::is_val<jinja::value_array>(v)) {
      write_array(v->as_array(), depth);
    } else if (jinja::is_val<jinja::value_object>(v)) {
      write_object(v->as_ordered_object(), depth);
    } else {
      throw std::runtime_error("Object of type " + v->type() + " is not JSON serializable");
    }
  }

  std::string out;

 private:
  void write_string(const std::string& s) {
    try {
      out += nlohmann::json(s).dump(-1, ' ', options_.ensure_ascii);
    } catch (const nlohmann::json::exception& e) {
      throw std::runtime_error(e.what());
    }
  }

  // Before an item: a new line and the indentation of its depth, if any.
  void open_item(std::size_t depth) {
    if (!options_.indent) return;
    if (out.size() + depth * options_.indent->size() > options_.max_bytes)
      throw std::length_error(size_limit_text());
    out += '\n';
    for (std::size_t i = 0; i < depth; ++i) out += *options_.indent;
  }

  void write_array(const std::vector<jinja::value>& items, std::size_t depth) {
    if (items.empty()) {
      out += "[]";
      return;
    }
    out += '[';
    for (std::size_t i = 0; i < items.size(); ++i) {
      if (i > 0) out += item_separator_;
      open_item(depth + 1);
      write(items[i], depth + 1);
    }
    open_item(depth);
    out += ']';
  }

  // Keys as json.dumps writes them: strings as they are, numbers, booleans and
  // None as their JSON text.
  std::string key_text(const jinja::value& key) {
    if (jinja::is_val<jinja::value_string>(key)) return key->as_string().str();
    if (key->is_none()) return "null";
    if (jinja::is_val<jinja::value_bool>(key)) return key->as_bool() ? "true" : "false";
    if (jinja::is_val<jinja::value_int>(key)) return std::to_string(key->as_int());
    if (jinja::is_val<jinja::value_float>(key)) return nlohmann::json(key->as_float()).dump();
    throw std::runtime_error("keys must be str, int, float, bool or None, not " + key->type());
  }

  void write_object(const std::vector<std::pair<jinja::value, jinja::value>>& members, std::size_t depth) {
    if (members.empty()) {
      out += "{}";
      return;
    }
    std::vector<std::pair<std::string, const jinja::value*>> shown;
    shown.reserve(members.size());
    for (const auto& [key, item] : members) shown.emplace_back(key_text(key), &item);
    if (options_.sort_keys) {
      std::ranges::stable_sort(shown, [](const auto& a, const auto& b) { return a.first < b.first; });
    }
    out += '{';
    for (std::size_t i = 0; i < shown.size(); ++i) {
      if (i > 0) out += item_separator_;
      open_item(depth + 1);
      write_string(shown[i].first);
      out += options_.key_separator;
      write(*shown[i].second, depth + 1);
    }
    open_item(depth);
    out += '}';
  }

  const JsonDumpOptions& options_;
  std::string item_separator_;
};

}  // namespace

std::string json_dumps(const jinja::value& value, const JsonDumpOptions& options) {
  Writer writer(options);
  writer.write(value, 0);
  return std::move(writer.out);
}

}  // namespace ardvex::protocol::detail
