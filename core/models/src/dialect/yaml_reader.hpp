// Typed reading of one YAML document on top of yaml-cpp's event stream.
// Plain `Load()` merges repeated keys and forgets whether a scalar was quoted;
// the events keep both, so records can refuse duplicate keys, resolve numbers
// and booleans only from plain scalars (YAML 1.2 core schema), tell an empty
// value from an explicit null, and give the line and column of every error.
// Aliases are followed with a budget of 100 per parse event, and mappings and
// sequences nest at most 128 deep.
#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "ardvex/models/model_card.hpp"

namespace ardvex::models::dialect {

template <class T>
using YamlResult = std::expected<T, std::string>;

enum class EventKind : std::uint8_t { scalar, null, alias, seq_start, seq_end, map_start, map_end };

struct Event {
  EventKind kind = EventKind::null;
  bool plain = false;  // scalar without quotes, block style or explicit tag
  bool empty = false;  // null with nothing written
  int line = 0;        // 1-based; 0 on end events
  int column = 0;
  std::size_t pos = 0;
  std::size_t anchor = 0;  // node: the anchor it defines; alias: the anchor it names
  std::string text;        // scalar text; null: its word, or empty
  std::string tag;
  bool operator==(const Event&) const = default;
};

struct YamlDocument {
  std::vector<Event> events;
  std::unordered_map<std::size_t, std::size_t> anchors;  // anchor id -> index of the anchored node
  bool operator==(const YamlDocument&) const = default;
};

// Exactly one document; a syntax error, no document or a second one is refused.
YamlResult<YamlDocument> read_yaml_document(std::string_view text);

struct Field {
  std::string_view name;
  bool required;
};

class Reader {
 public:
  explicit Reader(const YamlDocument& doc) : doc_(doc), jump_limit_(doc.events.size() * 100) {}

  const Event& at(std::size_t pos) const { return doc_.events.at(pos); }
  std::unexpected<std::string> fail(const Event& where, std::string_view message) const;

  // Resolves an alias at `pos` (counting it against the budget) to the index of the node to read.
  YamlResult<std::size_t> target(std::size_t pos);
  YamlResult<void> enter(const Event& where);
  void leave() { --depth_; }

  void push_field(std::string_view name);
  void push_index(std::size_t index);
  void pop() { path_.pop_back(); }

 private:
  const YamlDocument& doc_;
  std::size_t jump_limit_;
  std::size_t jumps_ = 0;
  int depth_ = 0;
  std::vector<std::string> path_;
};

// Reads the node at `pos` through `fn(event, index)`, following an alias;
// `pos` then stands after the node.
template <class F>
YamlResult<void> with_node(Reader& r, std::size_t& pos, F&& fn) {
  if (r.at(pos).kind == EventKind::alias) {
    auto target = r.target(pos);
    if (!target) return std::unexpected(target.error());
    std::size_t p = *target;
    auto done = fn(r.at(p), p);
    if (!done) return done;
    ++pos;
    return {};
  }
  return fn(r.at(pos), pos);
}

// "string \"x\"", "integer `3`", "sequence", ... for invalid-type messages.
std::string describe(const Event& ev);

YamlResult<void> skip(Reader& r, std::size_t& pos);
YamlResult<void> read_text(Reader& r, std::size_t& pos, std::string& out);
YamlResult<void> read_bool(Reader& r, std::size_t& pos, bool& out);
YamlResult<void> read_u16(Reader& r, std::size_t& pos, std::uint16_t& out);
YamlResult<void> read_u32(Reader& r, std::size_t& pos, std::uint32_t& out);
YamlResult<void> read_u64(Reader& r, std::size_t& pos, std::uint64_t& out);
YamlResult<void> read_i32(Reader& r, std::size_t& pos, std::int32_t& out);
YamlResult<void> read_i64(Reader& r, std::size_t& pos, std::int64_t& out);
YamlResult<void> read_f32(Reader& r, std::size_t& pos, float& out);
YamlResult<void> read_value(Reader& r, std::size_t& pos, YamlValue& out);
YamlResult<void> read_bool_or_mixed(Reader& r, std::size_t& pos, std::optional<BoolOrMixed>& out);
// A scalar whose text is one of `words` (plain or quoted); its index.
YamlResult<void> read_word(Reader& r, std::size_t& pos, std::span<const std::string_view> words,
                           std::size_t& out);

// Absent on a null (empty or written); otherwise read by `inner`.
template <class T, class F>
YamlResult<void> read_optional(Reader& r, std::size_t& pos, std::optional<T>& out, F&& inner) {
  return with_node(r, pos, [&](const Event& ev, std::size_t& p) -> YamlResult<void> {
    if (ev.kind == EventKind::null) {
      out.reset();
      ++p;
      return {};
    }
    T value{};
    if (auto done = inner(r, p, value); !done) return done;
    out = std::move(value);
    return {};
  });
}

// A sequence; an empty value is the empty list.
template <class T, class F>
YamlResult<void> read_list(Reader& r, std::size_t& pos, std::vector<T>& out, F&& element) {
  return with_node(r, pos, [&](const Event& ev, std::size_t& p) -> YamlResult<void> {
    out.clear();
    if (ev.kind == EventKind::null && ev.empty) {
      ++p;
      return {};
    }
    if (ev.kind != EventKind::seq_start)
      return r.fail(ev, "invalid type: " + describe(ev) + ", expected a sequence");
    if (auto ok = r.enter(ev); !ok) return ok;
    ++p;
    for (std::size_t i = 0; r.at(p).kind != EventKind::seq_end; ++i) {
      r.push_index(i);
      T value{};
      auto done = element(r, p, value);
      r.pop();
      if (!done) return done;
      out.push_back(std::move(value));
    }
    ++p;
    r.leave();
    return {};
  });
}

YamlResult<void> read_key(Reader& r, std::size_t& pos, std::string& key, std::size_t& key_event);

// A mapping of names; a repeated name replaces the earlier entry.
template <class T, class F>
YamlResult<void> read_name_map(Reader& r, std::size_t& pos, std::map<std::string, T>& out, F&& value_reader) {
  return with_node(r, pos, [&](const Event& ev, std::size_t& p) -> YamlResult<void> {
    out.clear();
    if (ev.kind == EventKind::null && ev.empty) {
      ++p;
      return {};
    }
    if (ev.kind != EventKind::map_start)
      return r.fail(ev, "invalid type: " + describe(ev) + ", expected a map");
    if (auto ok = r.enter(ev); !ok) return ok;
    ++p;
    while (r.at(p).kind != EventKind::map_end) {
      std::string key;
      std::size_t key_event = 0;
      if (auto ok = read_key(r, p, key, key_event); !ok) return ok;
      r.push_field(key);
      T value{};
      auto done = value_reader(r, p, value);
      r.pop();
      if (!done) return done;
      out.insert_or_assign(std::move(key), std::move(value));
    }
    ++p;
    r.leave();
    return {};
  });
}

std::string expected_one_of(std::span<const std::string_view> words);

// A record: keys matched exactly, each declared key at most once, unknown keys
// skipped (or refused when `deny_unknown`), required keys checked in declared
// order once the mapping ends. An empty value is an empty mapping.
template <class F>
YamlResult<void> read_struct(Reader& r, std::size_t& pos, std::string_view name,
                             std::span<const Field> fields, bool deny_unknown, F&& on_field) {
  return with_node(r, pos, [&](const Event& ev, std::size_t& p) -> YamlResult<void> {
    std::vector<bool> seen(fields.size(), false);
    if (ev.kind == EventKind::null && ev.empty) {
      ++p;
    } else {
      if (ev.kind != EventKind::map_start) {
        return r.fail(ev, "invalid type: " + describe(ev) + ", expected struct " + std::string(name));
      }
      if (auto ok = r.enter(ev); !ok) return ok;
      ++p;
      while (r.at(p).kind != EventKind::map_end) {
        std::string key;
        std::size_t key_event = 0;
        if (auto ok = read_key(r, p, key, key_event); !ok) return ok;
        std::size_t index = fields.size();
        for (std::size_t i = 0; i < fields.size(); ++i) {
          if (fields[i].name == key) index = i;
        }
        if (index == fields.size()) {
          if (deny_unknown) {
            std::vector<std::string_view> names;
            for (const Field& f : fields) names.push_back(f.name);
            return r.fail(r.at(key_event), "unknown field `" + key + "`, " + expected_one_of(names));
          }
          if (auto ok = skip(r, p); !ok) return ok;
          continue;
        }
        if (seen[index]) return r.fail(r.at(key_event), "duplicate field `" + key + "`");
        seen[index] = true;
        r.push_field(key);
        auto done = on_field(index, p);
        r.pop();
        if (!done) return done;
      }
      ++p;
      r.leave();
    }
    for (std::size_t i = 0; i < fields.size(); ++i) {
      if (fields[i].required && !seen[i])
        return r.fail(ev, "missing field `" + std::string(fields[i].name) + "`");
    }
    return {};
  });
}

// Reads the single document and maps its root node with `root`.
template <class T, class F>
YamlResult<T> read_document_as(const YamlDocument& doc, F&& root) {
  Reader r(doc);
  std::size_t pos = 0;
  T value{};
  if (auto done = root(r, pos, value); !done) return std::unexpected(done.error());
  return value;
}

template <class T, class F>
YamlResult<T> read_document_as(std::string_view text, F&& root) {
  auto doc = read_yaml_document(text);
  if (!doc) return std::unexpected(doc.error());
  return read_document_as<T>(*doc, std::forward<F>(root));
}

}  // namespace ardvex::models::dialect
