// Small records that exercise every presence and kind of the record layer.
#pragma once

#include <array>
#include <cstdint>
#include <map>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <utility>
#include <vector>

#include "ardvex/records/codec.hpp"

namespace ardvex::records::test {

enum class Colour { Red, Green, Blue };

struct Probe {
  std::string name;
  std::uint64_t count = 0;
  std::optional<double> ratio;
  std::uint32_t small = 7;
  std::vector<std::string> tags;
  bool operator==(const Probe&) const = default;
};

// A record whose members may all be left out, ending in an optional one.
struct Loose {
  std::string label;
  std::int64_t offset = -3;
  float weight = 0.5f;
  std::map<std::string, std::uint64_t> sizes;
  std::optional<Colour> colour;
  std::optional<nlohmann::json> extra;
  bool operator==(const Loose&) const = default;
};

// Defaulted before optional: a short array names the optional's position.
struct Gap {
  std::string a;
  std::string b;
  bool c = false;
  std::optional<std::string> d;
  bool operator==(const Gap&) const = default;
};

struct One {
  std::string only;
  bool operator==(const One&) const = default;
};

}  // namespace ardvex::records::test

namespace ardvex::records {

template <>
struct EnumTraits<test::Colour> {
  static constexpr std::array<std::pair<test::Colour, std::string_view>, 3> spellings = {{
      {test::Colour::Red, "red"},
      {test::Colour::Green, "green"},
      {test::Colour::Blue, "blue"},
  }};
};

template <>
struct RecordTraits<test::Probe> {
  using R = test::Probe;
  static constexpr std::string_view expecting = "struct Probe";
  static constexpr auto members = std::tuple{
      member("name", &R::name),
      member("count", &R::count),
      member("ratio", &R::ratio),
      member("small", &R::small, kDefaulted),
      member("tags", &R::tags, kDefaulted),
  };
};

template <>
struct RecordTraits<test::Loose> {
  using R = test::Loose;
  static constexpr std::string_view expecting = "struct Loose";
  static constexpr auto members = std::tuple{
      member("label", &R::label, kDefaulted),   member("offset", &R::offset, kDefaulted),
      member("weight", &R::weight, kDefaulted), member("sizes", &R::sizes, kDefaulted),
      member("colour", &R::colour, kDefaulted), member("extra", &R::extra, kDefaulted | kOmitIfAbsent),
  };
};

template <>
struct RecordTraits<test::Gap> {
  using R = test::Gap;
  static constexpr std::string_view expecting = "struct Gap";
  static constexpr auto members = std::tuple{
      member("a", &R::a),
      member("b", &R::b),
      member("c", &R::c, kDefaulted),
      member("d", &R::d),
  };
};

template <>
struct RecordTraits<test::One> {
  static constexpr std::string_view expecting = "struct One";
  static constexpr auto members = std::tuple{member("only", &test::One::only)};
};

}  // namespace ardvex::records
