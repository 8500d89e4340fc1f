// Record descriptors and the codecs built from them. A record is a plain
// struct declared once: RecordTraits<T> lists its members (name, field,
// presence) in table order, and the same list drives reading (object and
// array forms, unknown members skipped, duplicates refused, defaults from the
// struct's own member initializers) and writing (members in table order).
//
// Presence: a std::optional member is optional (null reads as no value, it may
// be left out of an object but must stand in an array unless also
// defaulted); kDefaulted members may be left out of both forms (of an array
// only at its end) and keep the struct's initial value; all others are
// required. kObjectOnly members exist only in the object form.
//
// Two-form values (UntaggedTraits) and internally tagged values
// (TaggedTraits) derive from std::variant and are matched by reading the
// value's bytes again per alternative, so each alternative is read by its
// own codec with the same rules.
#pragma once

#include <fmt/format.h>

#include <array>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <map>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <utility>
#include <variant>
#include <vector>

#include "ardvex/records/json_reader.hpp"
#include "ardvex/records/json_writer.hpp"

namespace ardvex::records {

template <class T>
struct Codec;  // specialised per kind below

template <class T>
struct RecordTraits;  // specialised per record: expecting, members
template <class T>
struct UntaggedTraits;  // specialised per two-form value: name, and for request bodies `described`
template <class T>
struct TaggedTraits;  // specialised per tagged value: see TaggedCodec

template <class E>
struct EnumTraits;  // specialised per enumeration: spellings {value, "text"}

template <class T>
concept IsRecord = requires {
  RecordTraits<T>::members;
};
template <class E>
concept IsEnum = requires {
  EnumTraits<E>::spellings;
};
template <class T>
concept IsUntagged = requires {
  UntaggedTraits<T>::name;
};
template <class T>
concept IsTagged = requires {
  TaggedTraits<T>::tag;
};

// ---------------------------------------------------------------- leaves

template <>
struct Codec<std::string> {
  static bool read(JsonReader& r, std::string& out) {
    const auto c = r.peek_value();
    if (!c) return false;
    if (*c != '"') return r.peek_invalid_type("a string");
    return r.parse_string(out);
  }
  static void write(JsonWriter& w, const std::string& v) { w.string(v); }
};

template <>
struct Codec<bool> {
  static bool read(JsonReader& r, bool& out) {
    const auto c = r.peek_value();
    if (!c) return false;
    if (*c == 't') {
      r.eat();
      out = true;
      return r.parse_ident("rue");
    }
    if (*c == 'f') {
      r.eat();
      out = false;
      return r.parse_ident("alse");
    }
    return r.peek_invalid_type("a boolean");
  }
  static void write(JsonWriter& w, bool v) { w.boolean(v); }
};

namespace detail {

inline bool read_number(JsonReader& r, JsonNumber& n, std::string_view expected) {
  const auto c = r.peek_value();
  if (!c) return false;
  if (*c == '-' || (*c >= '0' && *c <= '9')) return r.parse_number(n);
  return r.peek_invalid_type(expected);
}

template <class U>
bool read_unsigned(JsonReader& r, U& out, std::string_view word) {
  JsonNumber n;
  if (!read_number(r, n, word)) return false;
  switch (n.kind) {
    case JsonNumber::Kind::U64:
      if (n.u > std::numeric_limits<U>::max()) return r.fail_invalid_value(describe_number(n), word);
      out = static_cast<U>(n.u);
      return true;
    case JsonNumber::Kind::I64:
      return r.fail_invalid_value(describe_number(n), word);
    case JsonNumber::Kind::F64:
      break;
  }
  return r.fail_invalid_type(describe_number(n), word);
}

}  // namespace detail

template <>
struct Codec<std::uint16_t> {
  static bool read(JsonReader& r, std::uint16_t& out) { return detail::read_unsigned(r, out, "u16"); }
  static void write(JsonWriter& w, std::uint16_t v) { w.u64(v); }
};

template <>
struct Codec<std::uint32_t> {
  static bool read(JsonReader& r, std::uint32_t& out) { return detail::read_unsigned(r, out, "u32"); }
  static void write(JsonWriter& w, std::uint32_t v) { w.u64(v); }
};

template <>
struct Codec<std::uint64_t> {
  static bool read(JsonReader& r, std::uint64_t& out) { return detail::read_unsigned(r, out, "u64"); }
  static void write(JsonWriter& w, std::uint64_t v) { w.u64(v); }
};

// Unsigned sizes hold the same values as u64 but are named "usize" in errors.
struct UsizeCodec {
  static bool read(JsonReader& r, std::uint64_t& out) { return detail::read_unsigned(r, out, "usize"); }
  static void write(JsonWriter& w, std::uint64_t v) { w.u64(v); }
};

template <>
struct Codec<std::int64_t> {
  static bool read(JsonReader& r, std::int64_t& out) {
    JsonNumber n;
    if (!detail::read_number(r, n, "i64")) return false;
    switch (n.kind) {
      case JsonNumber::Kind::U64:
        if (n.u > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) {
          return r.fail_invalid_value(describe_number(n), "i64");
        }
        out = static_cast<std::int64_t>(n.u);
        return true;
      case JsonNumber::Kind::I64:
        out = n.i;
        return true;
      case JsonNumber::Kind::F64:
        break;
    }
    return r.fail_invalid_type(describe_number(n), "i64");
  }
  static void write(JsonWriter& w, std::int64_t v) { w.i64(v); }
};

template <>
struct Codec<double> {
  static bool read(JsonReader& r, double& out) {
    JsonNumber n;
    if (!detail::read_number(r, n, "f64")) return false;
    out = n.kind == JsonNumber::Kind::U64   ? static_cast<double>(n.u)
          : n.kind == JsonNumber::Kind::I64 ? static_cast<double>(n.i)
                                            : n.f;
    return true;
  }
  static void write(JsonWriter& w, double v) { w.f64(v); }
};

template <>
struct Codec<float> {
  static bool read(JsonReader& r, float& out) {
    JsonNumber n;
    if (!detail::read_number(r, n, "f32")) return false;
    out = n.kind == JsonNumber::Kind::U64   ? static_cast<float>(n.u)
          : n.kind == JsonNumber::Kind::I64 ? static_cast<float>(n.i)
                                            : static_cast<float>(n.f);
    return true;
  }
  static void write(JsonWriter& w, float v) { w.f32(v); }
};

// A free-form JSON value, kept as the caller sent it.
template <>
struct Codec<nlohmann::json> {
  static bool read(JsonReader& r, nlohmann::json& out) { return r.parse_value(out); }
  static void write(JsonWriter& w, const nlohmann::json& v) { w.value(v); }
};

// A free-form value whose members keep the order the sender wrote them in,
// for what a chat template shows (tool definitions, call arguments).
template <>
struct Codec<nlohmann::ordered_json> {
  static bool read(JsonReader& r, nlohmann::ordered_json& out) { return r.parse_value(out); }
  static void write(JsonWriter& w, const nlohmann::ordered_json& v) { w.value(v); }
};

// ---------------------------------------------------------------- enumerations

namespace detail {
// "`a`", "`a` or `b`", "one of `a`, `b`, `c`"
template <class Range>
std::string expected_spellings(const Range& spellings) {
  std::string out;
  const std::size_t n = std::size(spellings);
  if (n > 2) out = "one of ";
  std::size_t i = 0;
  for (const auto& entry : spellings) {
    if (i > 0) out += n == 2 ? " or " : ", ";
    out += fmt::format("`{}`", entry.second);
    ++i;
  }
  return out;
}
}  // namespace detail

// A choice written as its spelling; also read from {"<spelling>": null}.
template <IsEnum E>
struct Codec<E> {
  static bool read_spelling(JsonReader& r, E& out) {
    const auto c = r.peek_value();
    if (!c) return false;
    if (*c != '"') return r.peek_invalid_type("variant identifier");
    std::string scratch;
    std::string_view name;
    if (!r.parse_string(name, scratch)) return false;
    for (const auto& [value, spelling] : EnumTraits<E>::spellings) {
      if (spelling == name) {
        out = value;
        return true;
      }
    }
    return r.fail_here(RecordErrc::Data, fmt::format("unknown variant `{}`, expected {}", name,
                                                     detail::expected_spellings(EnumTraits<E>::spellings)));
  }

  static bool read(JsonReader& r, E& out) {
    const auto c = r.peek_value();
    if (!c) return false;
    if (*c == '"') return read_spelling(r, out);
    if (*c != '{') return r.fail_peek(RecordErrc::Syntax, "expected value");
    if (!r.enter()) return false;
    r.eat();
    if (!read_spelling(r, out) || !r.parse_colon()) return false;
    const auto v = r.peek_value();
    if (!v) return false;
    if (*v != 'n') return r.peek_invalid_type("unit variant");
    r.eat();
    if (!r.parse_ident("ull")) return false;
    r.leave();
    const auto end = r.skip_ws();
    if (!end) return r.fail_here(RecordErrc::Eof, "EOF while parsing an object");
    if (*end != '}') return r.fail_here(RecordErrc::Syntax, "expected value");
    r.eat();
    return true;
  }

  static void write(JsonWriter& w, E v) {
    for (const auto& [value, spelling] : EnumTraits<E>::spellings) {
      if (value == v) {
        w.string(spelling);
        return;
      }
    }
    w.null();
  }
};

// ---------------------------------------------------------------- wrappers

template <class T, class C = Codec<T>>
struct OptionalCodec {
  static bool read(JsonReader& r, std::optional<T>& out) {
    const auto c = r.skip_ws();
    if (c && *c == 'n') {
      r.eat();
      out.reset();
      return r.parse_ident("ull");
    }
    T value{};
    if (!C::read(r, value)) return false;
    out = std::move(value);
    return true;
  }
  static void write(JsonWriter& w, const std::optional<T>& v) {
    if (v) {
      C::write(w, *v);
    } else {
      w.null();
    }
  }
};

template <class T>
struct Codec<std::optional<T>> : OptionalCodec<T> {};

template <class T>
struct Codec<std::vector<T>> {
  static bool read(JsonReader& r, std::vector<T>& out) {
    const auto c = r.peek_value();
    if (!c) return false;
    if (*c != '[') return r.peek_invalid_type("a sequence");
    if (!r.enter()) return false;
    r.eat();
    bool first = true;
    bool ok = true;
    for (std::size_t i = 0;; ++i) {
      const int k = r.next_element(first);
      if (k < 0) ok = false;
      if (k <= 0) break;
      T item{};
      r.push_index(i);
      const bool item_ok = Codec<T>::read(r, item);
      r.pop_path();
      if (!item_ok) {
        ok = false;
        break;
      }
      out.push_back(std::move(item));
    }
    r.leave();
    const bool end_ok = r.end_seq();
    ok = ok && end_ok;
    if (!ok) r.fix_position();
    return ok;
  }
  static void write(JsonWriter& w, const std::vector<T>& v) {
    w.begin_array();
    for (const T& item : v) Codec<T>::write(w, item);
    w.end_array();
  }
};

// Map from text: any member names, a repeated name keeps the later value,
// written in ascending byte order of name.
template <class T>
struct Codec<std::map<std::string, T>> {
  static bool read(JsonReader& r, std::map<std::string, T>& out) {
    const auto c = r.peek_value();
    if (!c) return false;
    if (*c != '{') return r.peek_invalid_type("a map");
    if (!r.enter()) return false;
    r.eat();
    bool first = true;
    bool ok = true;
    std::string scratch;
    std::string_view key;
    for (;;) {
      const int k = r.next_key(first, key, scratch);
      if (k < 0) ok = false;
      if (k <= 0) break;
      std::string name(key);
      T item{};
      r.push_key(name);
      const bool item_ok = r.parse_colon() && Codec<T>::read(r, item);
      r.pop_path();
      if (!item_ok) {
        ok = false;
        break;
      }
      out.insert_or_assign(std::move(name), std::move(item));
    }
    r.leave();
    const bool end_ok = r.end_map();
    ok = ok && end_ok;
    if (!ok) r.fix_position();
    return ok;
  }
  static void write(JsonWriter& w, const std::map<std::string, T>& v) {
    w.begin_object();
    for (const auto& [name, item] : v) {
      w.key(name);
      Codec<T>::write(w, item);
    }
    w.end_object();
  }
};

// ---------------------------------------------------------------- index helpers

namespace detail {

template <class F, std::size_t... I>
bool dispatch_impl(std::size_t idx, F& f, std::index_sequence<I...>) {
  bool ok = false;
  (void)((I == idx ? (ok = f(std::integral_constant<std::size_t, I>{}), true) : false) || ...);
  return ok;
}

// f(integral_constant<I>) for the one I == idx among 0..N-1.
template <std::size_t N, class F>
bool dispatch_index(std::size_t idx, F&& f) {
  return dispatch_impl(idx, f, std::make_index_sequence<N>{});
}

template <class F, std::size_t... I>
bool first_of_impl(F& f, std::index_sequence<I...>) {
  return (f(std::integral_constant<std::size_t, I>{}) || ...);
}

// f(integral_constant<I>) for I = 0, 1, ... until one returns true.
template <std::size_t N, class F>
bool first_of(F&& f) {
  return first_of_impl(f, std::make_index_sequence<N>{});
}

template <class F, std::size_t... I>
void for_each_impl(F& f, std::index_sequence<I...>) {
  (f(std::integral_constant<std::size_t, I>{}), ...);
}

template <std::size_t N, class F>
void for_each_index(F&& f) {
  for_each_impl(f, std::make_index_sequence<N>{});
}

}  // namespace detail

// ---------------------------------------------------------------- members

enum MemberFlag : unsigned {
  kRequired = 0,
  kDefaulted = 1u << 0,
  kObjectOnly = 1u << 1,
  kOmitIfAbsent = 1u << 2,
};
// A member added after a body's array form was fixed: it may be left out,
// exists only in the object form and is written only when given.
inline constexpr unsigned kExtra = kDefaulted | kObjectOnly | kOmitIfAbsent;

// Kind tags for members whose C++ type alone does not say how they read.
struct AsUsize {};

template <class M, class Tag>
struct SelectCodec {
  using type = Codec<M>;
};
template <>
struct SelectCodec<std::uint64_t, AsUsize> {
  using type = UsizeCodec;
};
template <class X, class Tag>
struct SelectCodec<std::optional<X>, Tag> {
  using type = OptionalCodec<X, typename SelectCodec<X, Tag>::type>;
};

template <class T>
inline constexpr bool kIsOptional = false;
template <class T>
inline constexpr bool kIsOptional<std::optional<T>> = true;

template <class R, class M, class C>
struct MemberDesc {
  using codec = C;
  std::string_view name;
  M R::*field;
  unsigned flags;
  static constexpr bool nullable = kIsOptional<M>;
};

template <class Tag = void, class R, class M>
constexpr auto member(std::string_view name, M R::*field, unsigned flags = kRequired) {
  return MemberDesc<R, M, typename SelectCodec<M, Tag>::type>{name, field, flags};
}

// ---------------------------------------------------------------- records

template <class T>
struct RecordCodec {
  using Traits = RecordTraits<T>;
  static constexpr std::size_t N = std::tuple_size_v<std::remove_cvref_t<decltype(Traits::members)>>;

  template <std::size_t... I>
  static constexpr std::array<std::string_view, N> names_of(std::index_sequence<I...>) {
    return {std::get<I>(Traits::members).name...};
  }
  template <std::size_t... I>
  static constexpr std::array<unsigned, N> flags_of(std::index_sequence<I...>) {
    return {std::get<I>(Traits::members).flags...};
  }
  template <std::size_t... I>
  static constexpr std::array<bool, N> nullable_of(std::index_sequence<I...>) {
    return {std::remove_cvref_t<decltype(std::get<I>(Traits::members))>::nullable...};
  }
  static constexpr auto kNames = names_of(std::make_index_sequence<N>{});
  static constexpr auto kFlags = flags_of(std::make_index_sequence<N>{});
  static constexpr auto kNullable = nullable_of(std::make_index_sequence<N>{});

  static constexpr std::size_t array_size() {
    std::size_t n = 0;
    for (const unsigned f : kFlags) n += (f & kObjectOnly) ? 0 : 1;
    return n;
  }

  static std::size_t find(std::string_view key) {
    for (std::size_t i = 0; i < N; ++i) {
      if (kNames[i] == key) return i;
    }
    return N;
  }

  template <std::size_t I>
  static bool read_one(JsonReader& r, T& out) {
    const auto& m = std::get<I>(Traits::members);
    using C = typename std::remove_cvref_t<decltype(m)>::codec;
    return C::read(r, out.*(m.field));
  }

  static bool read_member(std::size_t idx, JsonReader& r, T& out) {
    return detail::dispatch_index<N>(idx, [&](auto i) { return read_one<i()>(r, out); });
  }

  // Takes a null ahead, if there is one.
  static bool read_null(JsonReader& r) {
    const auto c = r.skip_ws();
    if (!c || *c != 'n') return false;
    r.eat();
    r.parse_ident("ull");
    return true;
  }

  static bool read_object_members(JsonReader& r, T& out) {
    std::array<bool, N> seen{};
    bool first = true;
    std::string scratch;
    std::string_view key;
    for (;;) {
      const int k = r.next_key(first, key, scratch);
      if (k < 0) return false;
      if (k == 0) break;
      const std::size_t idx = find(key);
      if (idx == N) {
        r.push_key(key);
        const bool ok = r.parse_colon() && r.ignore_value();
        r.pop_path();
        if (!ok) return false;
        continue;
      }
      if (seen[idx]) return r.fail_custom(fmt::format("duplicate field `{}`", kNames[idx]));
      seen[idx] = true;
      r.push_key(kNames[idx]);
      const bool null_default = r.for_clients() && (kFlags[idx] & kDefaulted) && !kNullable[idx];
      const bool ok =
          r.parse_colon() && (null_default && read_null(r) ? !r.failed() : read_member(idx, r, out));
      r.pop_path();
      if (!ok) return false;
    }
    for (std::size_t i = 0; i < N; ++i) {
      if (!seen[i] && !(kFlags[i] & kDefaulted) && !kNullable[i]) {
        return r.fail_custom(fmt::format("missing field `{}`", kNames[i]));
      }
    }
    return true;
  }

  static std::string length_error(std::size_t n) {
    constexpr std::size_t m = array_size();
    return fmt::format("invalid length {}, expected {} with {} element{}", n, Traits::expecting, m,
                       m == 1 ? "" : "s");
  }

  // Reads the members of the array form; `first` tells whether an element
  // was already taken from this array (a tag, for tagged values).
  static bool read_array_members(JsonReader& r, T& out, bool& first) {
    bool ended = false;
    std::size_t position = 0;
    for (std::size_t i = 0; i < N; ++i) {
      if (kFlags[i] & kObjectOnly) continue;
      const int k = ended ? 0 : r.next_element(first);
      if (k < 0) return false;
      if (k == 0) {
        ended = true;
        if (!(kFlags[i] & kDefaulted)) return r.fail_custom(length_error(position));
        ++position;
        continue;
      }
      r.push_index(position);
      const bool ok = read_member(i, r, out);
      r.pop_path();
      if (!ok) return false;
      ++position;
    }
    return true;
  }

  static bool read(JsonReader& r, T& out) {
    const auto c = r.peek_value();
    if (!c) return false;
    if (*c != '{' && *c != '[') return r.peek_invalid_type(Traits::expecting);
    if (!r.enter()) return false;
    r.eat();
    bool ok = false;
    bool end_ok = false;
    if (*c == '{') {
      ok = read_object_members(r, out);
      r.leave();
      end_ok = r.end_map();
    } else {
      bool first = true;
      ok = read_array_members(r, out, first);
      r.leave();
      end_ok = r.end_seq();
    }
    ok = ok && end_ok;
    if (!ok) r.fix_position();
    return ok;
  }

  template <class M>
  static bool absent(const M& v) {
    if constexpr (kIsOptional<M>) {
      return !v.has_value();
    } else if constexpr (requires { v.empty(); }) {
      return v.empty();  // an empty list or map
    } else {
      return false;
    }
  }

  static void write_members(JsonWriter& w, const T& v) {
    detail::for_each_index<N>([&](auto i) {
      const auto& m = std::get<i()>(Traits::members);
      using C = typename std::remove_cvref_t<decltype(m)>::codec;
      const auto& value = v.*(m.field);
      if ((m.flags & kOmitIfAbsent) && absent(value)) return;
      w.key(m.name);
      C::write(w, value);
    });
  }

  static void write(JsonWriter& w, const T& v) {
    w.begin_object();
    write_members(w, v);
    w.end_object();
  }
};

template <IsRecord T>
struct Codec<T> : RecordCodec<T> {};

// ---------------------------------------------------------------- two-form values

// T derives from std::variant<A, B, ...> and names its Base; the forms are
// tried in that order and the first that reads the whole value wins.
template <class T>
struct UntaggedCodec {
  using Base = typename T::Base;

  template <std::size_t I>
  static bool try_form(JsonReader& r, std::size_t start, T& out) {
    using A = std::variant_alternative_t<I, Base>;
    JsonReader trial = r.trial_reader(start);
    A value{};
    if (!Codec<A>::read(trial, value)) return false;
    static_cast<Base&>(out).template emplace<I>(std::move(value));
    r.set_pos(trial.pos());
    return true;
  }

  static bool read(JsonReader& r, T& out) {
    if (!r.peek_value()) return false;
    const std::size_t start = r.pos();
    // A form that reads has read one whole well-formed value. When none
    // does, the value is read once more as plain JSON so that malformed
    // input is reported as such rather than as a mismatch.
    const bool matched =
        detail::first_of<std::variant_size_v<Base>>([&](auto i) { return try_form<i()>(r, start, out); });
    if (matched) return true;
    if (!r.ignore_value()) return false;
    if constexpr (requires { UntaggedTraits<T>::described; }) {
      if (r.for_clients()) return r.fail_custom(fmt::format("expected {}", UntaggedTraits<T>::described));
    }
    return r.fail_custom(
        fmt::format("data did not match any variant of untagged enum {}", UntaggedTraits<T>::name));
  }

  static void write(JsonWriter& w, const T& v) {
    std::visit([&](const auto& alt) { Codec<std::remove_cvref_t<decltype(alt)>>::write(w, alt); },
               static_cast<const Base&>(v));
  }
};

template <IsUntagged T>
struct Codec<T> : UntaggedCodec<T> {};

// ---------------------------------------------------------------- tagged values

// T derives from std::variant whose alternatives are records named by
// TaggedTraits<T>::spellings (in that order), optionally followed by an
// empty catch-all taken for any other spelling or larger index; a catch-all
// with a `spelling` member keeps the tag it was read with, so a handler can
// name what it refuses. The tag member may stand anywhere in the object; the
// array form starts with the tag.
template <class A>
concept KeepsSpelling = requires(A& a, std::string text) { a.spelling = std::move(text); };

template <class T>
struct TaggedCodec {
  using Base = typename T::Base;
  using Traits = TaggedTraits<T>;
  static constexpr std::size_t kNamed = Traits::spellings.size();
  static constexpr bool kHasOther = std::variant_size_v<Base> == kNamed + 1;
  static_assert(std::variant_size_v<Base> == kNamed || kHasOther);

  static bool read_tag(JsonReader& r, std::size_t& idx, std::string& spelling) {
    const auto c = r.peek_value();
    if (!c) return false;
    if (*c == '"') {
      std::string scratch;
      std::string_view name;
      if (!r.parse_string(name, scratch)) return false;
      spelling = name;
      idx = kNamed;
      for (std::size_t i = 0; i < kNamed; ++i) {
        if (Traits::spellings[i] == name) idx = i;
      }
      if (idx == kNamed && !kHasOther) {
        std::vector<std::pair<int, std::string_view>> listed;
        for (const auto sp : Traits::spellings) listed.emplace_back(0, sp);
        return r.fail_here(RecordErrc::Data, fmt::format("unknown variant `{}`, expected {}", name,
                                                         detail::expected_spellings(listed)));
      }
      return true;
    }
    if (*c >= '0' && *c <= '9') {
      JsonNumber n;
      if (!r.parse_number(n)) return false;
      if (n.kind != JsonNumber::Kind::U64)
        return r.fail_invalid_type(describe_number(n), "variant identifier");
      if (n.u >= kNamed && !kHasOther) {
        return r.fail_invalid_value(describe_number(n), fmt::format("variant index 0 <= i < {}", kNamed));
      }
      idx = n.u < kNamed ? static_cast<std::size_t>(n.u) : kNamed;
      spelling = fmt::format("{}", n.u);
      return true;
    }
    return r.peek_invalid_type("variant identifier");
  }

  template <std::size_t I>
  static bool read_variant(JsonReader& r, T& out, bool from_array, bool& first, const std::string& spelling) {
    using A = std::variant_alternative_t<I, Base>;
    A value{};
    bool ok = true;
    if constexpr (I < kNamed) {
      ok = from_array ? RecordCodec<A>::read_array_members(r, value, first) : RecordCodec<A>::read(r, value);
    } else {
      if constexpr (KeepsSpelling<A>) value.spelling = spelling;
      if (from_array) {
        for (;;) {
          const int k = r.next_element(first);
          if (k < 0) return false;
          if (k == 0) break;
          if (!r.ignore_value()) return false;
        }
      } else {
        ok = r.ignore_value();
      }
    }
    if (ok) static_cast<Base&>(out).template emplace<I>(std::move(value));
    return ok;
  }

  static bool read_chosen(std::size_t idx, JsonReader& r, T& out, bool from_array, bool& first,
                          const std::string& spelling) {
    return detail::dispatch_index<std::variant_size_v<Base>>(
        idx, [&](auto i) { return read_variant<i()>(r, out, from_array, first, spelling); });
  }

  static bool read(JsonReader& r, T& out) {
    const auto c = r.peek_value();
    if (!c) return false;
    const std::string expected = fmt::format("internally tagged enum {}", Traits::name);
    if (*c != '{' && *c != '[') return r.peek_invalid_type(expected);
    const std::size_t start = r.pos();
    if (!r.enter()) return false;
    r.eat();
    bool first = true;
    bool ok = true;
    std::size_t idx = kNamed;
    std::string spelling;
    if (*c == '[') {
      const int k = r.next_element(first);
      if (k < 0) {
        ok = false;
      } else if (k == 0) {
        ok = r.fail_custom(fmt::format("missing field `{}`", Traits::tag));
      } else {
        ok = read_tag(r, idx, spelling) && read_chosen(idx, r, out, true, first, spelling);
      }
      r.leave();
      const bool end_ok = r.end_seq();
      ok = ok && end_ok;
      if (!ok) r.fix_position();
      return ok;
    }
    // Object form: find the tag first, then read the object again as the
    // chosen variant, where the tag is an unknown member and is skipped.
    bool seen = false;
    std::string scratch;
    std::string_view key;
    for (;;) {
      const int k = r.next_key(first, key, scratch);
      if (k < 0) ok = false;
      if (k <= 0) break;
      if (key == Traits::tag) {
        if (seen) {
          ok = r.fail_custom(fmt::format("duplicate field `{}`", Traits::tag));
          break;
        }
        seen = true;
        if (!r.parse_colon() || !read_tag(r, idx, spelling)) {
          ok = false;
          break;
        }
      } else if (!r.parse_colon() || !r.ignore_value()) {
        ok = false;
        break;
      }
    }
    r.leave();
    const bool end_ok = r.end_map();
    ok = ok && end_ok;
    if (ok && !seen) ok = r.fail_custom(fmt::format("missing field `{}`", Traits::tag));
    if (!ok) {
      r.fix_position();
      return false;
    }
    const std::size_t end = r.pos();
    r.set_pos(start);
    bool unused = true;
    if (!read_chosen(idx, r, out, false, unused, spelling)) return false;
    r.set_pos(end);
    return true;
  }

  static void write(JsonWriter& w, const T& v) {
    const Base& base = v;
    const std::size_t idx = base.index();
    w.begin_object();
    w.key(Traits::tag);
    if constexpr (kHasOther) {
      using OtherAlt = std::variant_alternative_t<kNamed, Base>;
      std::string_view spelling = idx < kNamed ? Traits::spellings[idx] : Traits::other_spelling;
      if constexpr (KeepsSpelling<OtherAlt>) {
        if (const auto* other = std::get_if<kNamed>(&base); other && !other->spelling.empty()) {
          spelling = other->spelling;
        }
      }
      w.string(spelling);
    } else {
      w.string(Traits::spellings[idx]);
    }
    std::visit(
        [&](const auto& alt) {
          using A = std::remove_cvref_t<decltype(alt)>;
          if constexpr (IsRecord<A>) RecordCodec<A>::write_members(w, alt);
        },
        base);
    w.end_object();
  }
};

template <IsTagged T>
struct Codec<T> : TaggedCodec<T> {};

}  // namespace ardvex::records
