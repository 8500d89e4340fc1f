// Titles of new sessions derived from their first text input.
#include <gtest/gtest.h>

#include "ardvex/history/records.hpp"

namespace ardvex::history {
namespace {

HistoryArtifactInput text(std::string value) {
  return {"text", TextSource{std::move(value)}, JsonValue()};
}
HistoryArtifactInput file(std::string path) {
  return {"image", FileSource{std::move(path)}, JsonValue()};
}

std::string repeat(std::string_view piece, int times) {
  std::string out;
  for (int i = 0; i < times; ++i) out += piece;
  return out;
}

TEST(HistoryTitle, DerivesFromTheFirstNonBlankLineOfTheFirstTextInput) {
  struct Case {
    std::string name;
    std::vector<HistoryArtifactInput> inputs;
    std::optional<std::string> expected;
  };
  const std::vector<Case> cases = {
      {"leading blank lines", {text("\r\n   \n  Hello world  \nsecond line")}, "Hello world"},
      {"carriage return ends the line", {text("Hi\r\nthere")}, "Hi"},
      {"Unicode spaces trimmed", {text("\u3000\u00a0标题\u2003\n正文")}, "标题"},
      {"cut to 60 characters, not bytes", {text(repeat("汉", 100))}, repeat("汉", 60)},
      {"exactly 60 kept whole", {text(repeat("x", 60))}, repeat("x", 60)},
      {"first text input blank, later one ignored", {text(" \n\t\n"), text("later")}, std::nullopt},
      {"files before the text are skipped", {file("/tmp/a.png"), text("caption")}, "caption"},
      {"only files", {file("/tmp/a.png"), file("/tmp/b.wav")}, std::nullopt},
      {"no inputs", {}, std::nullopt},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(derive_history_title(c.inputs), c.expected) << c.name;
  }
}

}  // namespace
}  // namespace ardvex::history
