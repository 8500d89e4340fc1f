#include "ardvex/protocol/stop_texts.hpp"

#include <gtest/gtest.h>

namespace ardvex::protocol {
namespace {

struct StopCase {
  const char* name;
  std::vector<std::string> stops;
  std::vector<std::string> pieces;
  std::string visible;
  std::optional<std::string> matched;
};

TEST(ProtocolStopTexts, HandsOutTextBeforeTheFirstStopAndNothingOfIt) {
  const std::vector<StopCase> cases = {
      {"no stops", {}, {"ab", "c"}, "abc", std::nullopt},
      {"stop inside a piece", {"b"}, {"abc"}, "a", "b"},
      {"stop split over pieces", {"END"}, {"xyE", "N", "Dz"}, "xy", "END"},
      {"held start that does not become a stop", {"END"}, {"xE", "Nq"}, "xENq", std::nullopt},
      {"earliest of several", {"cd", "b"}, {"abcd"}, "a", "b"},
      {"the one complete first, though another starts earlier", {"bcd", "c"}, {"ab", "cd"}, "ab", "c"},
      {"stop at the very start", {"a"}, {"aaaa"}, "", "a"},
      {"text ends on a held prefix", {"</s>"}, {"hi</"}, "hi</", std::nullopt},
      {"empty stop never matches", {""}, {"abc"}, "abc", std::nullopt},
      {"multi-byte text", {"。"}, {"你好", "。再见"}, "你好", "。"},
  };
  for (const StopCase& c : cases) {
    StopTextFilter filter(c.stops);
    std::string shown;
    for (const std::string& piece : c.pieces) {
      shown += filter.push(piece);
      // Whatever has been shown must be part of the final text.
      EXPECT_TRUE(c.visible.starts_with(shown)) << c.name << ": showed " << shown;
    }
    shown += filter.finish();
    EXPECT_EQ(shown, c.visible) << c.name;
    EXPECT_EQ(filter.matched(), c.matched) << c.name;
  }
}

TEST(ProtocolStopTexts, NothingFollowsAMatch) {
  StopTextFilter filter({"x"});
  EXPECT_EQ(filter.push("axb"), "a");
  EXPECT_EQ(filter.push("more"), "");
  EXPECT_EQ(filter.finish(), "");
}

}  // namespace
}  // namespace ardvex::protocol
