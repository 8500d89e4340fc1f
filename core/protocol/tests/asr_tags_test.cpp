#include "ardvex/protocol/asr_tags.hpp"

#include <gtest/gtest.h>

namespace ardvex::protocol {
namespace {

TEST(ProtocolAsrTags, LanguageAndTranscript) {
  struct Case {
    std::string text;
    std::optional<std::string> language;
    std::string transcript;
  };
  const Case cases[] = {
      {"language English<asr_text>Hello.</asr_text>", "English", "Hello."},
      {"language Chinese<asr_text>你好世界</asr_text>", "Chinese", "你好世界"},
      {"language None<asr_text></asr_text>", "None", ""},
      {"  plain text \n", std::nullopt, "plain text"},
      {"languageEnglish<asr_text>x", "English", "x"},
      {"<asr_text>a</asr_text><asr_text>b</asr_text>", std::nullopt, "b"},
      {"lang: en<asr_text>y", std::nullopt, "y"},
      {" language  German extra <asr_text> z </asr_text> tail", "German", "z"},
      {"language<asr_text>w", std::nullopt, "w"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(parse_asr_language(c.text), c.language) << c.text;
    EXPECT_EQ(strip_asr_tags(c.text), c.transcript) << c.text;
  }
}

}  // namespace
}  // namespace ardvex::protocol
