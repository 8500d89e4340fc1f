#include "common/text_helpers.hpp"

#include <gtest/gtest.h>

#include <array>

#include "app/model_list_helpers.hpp"

namespace ardvex::desktop {
namespace {

TEST(DesktopTextHelpers, CleansNamesAndTexts) {
  struct Case {
    std::string in;
    std::string out;
  };
  for (const auto& c : std::vector<Case>{{"qwen3:8b", "qwen38b"},
                                         {"org/Model-Q4_K_M.gguf", "orgModel-Q4_K_M.gguf"},
                                         {"通义千问", ""},
                                         {"../../etc", "....etc"}}) {
    EXPECT_EQ(sanitize_ascii_file_stem(c.in), c.out) << c.in;
  }
  EXPECT_EQ(name_match_key("Qwen3-8B_Instruct"), "qwen38binstruct");
  EXPECT_EQ(name_match_key("A-B"), name_match_key("a_b"));
  EXPECT_EQ(name_match_key("ÄÖ-Σ"), "äöσ");
  EXPECT_EQ(clean_vtt_voice_name("A<B>&C"), "A＜B＞＆C");
  EXPECT_EQ(clean_vtt_voice_name("a\r\nb"), "a  b");
}

TEST(DesktopTextHelpers, SplitsByCharactersAndReadsMedians) {
  EXPECT_EQ(split_into_char_pieces("abcdefghij", 4), (std::vector<std::string>{"abcd", "efgh", "ij"}));
  EXPECT_EQ(split_into_char_pieces("abc", 1), (std::vector<std::string>{"a", "b", "c"}));
  EXPECT_EQ(split_into_char_pieces("中文字幕", 3), (std::vector<std::string>{"中文字", "幕"}));
  EXPECT_TRUE(split_into_char_pieces("", 3).empty());

  const auto medians = memory_medians_by_label(nlohmann::json::parse(
      R"([{"label":"qwen3-8b","median":5.5},{"label":"x"},{"median":3},{"label":"qwen3-8b","median":6}])"));
  EXPECT_EQ(medians, (std::map<std::string, double>{{"qwen3-8b", 6.0}}));
  EXPECT_TRUE(memory_medians_by_label(nlohmann::json::object()).empty());
}

TEST(DesktopTextHelpers, ReplacesWithoutRescanningAndCountsCharacters) {
  EXPECT_EQ(replace_all("a-->b-->", "-->", "--&gt;"), "a--&gt;b--&gt;");
  EXPECT_EQ(replace_all("aa", "a", "aa"), "aaaa");  // replaced text is not searched again
  EXPECT_EQ(replace_all("abc", "", "x"), "abc");
  EXPECT_EQ(replace_all("<source_text>", "<source_text>", ""), "");
  EXPECT_EQ(char_count(""), 0u);
  EXPECT_EQ(char_count("中文ab"), 4u);
  EXPECT_EQ(char_count("a\xff\xfe"
                       "b"),
            4u);  // each broken byte counts once
}

TEST(DesktopTextHelpers, FamilyRowsTakeTheFilterElseTheirFirstEntry) {
  const auto entry = [](std::string category) {
    ModelEntryView e;
    e.category = std::move(category);
    return e;
  };
  const std::vector<ModelEntryView> asr_first = {entry("asr"), entry("chat")};
  const std::vector<ModelEntryView> odd_first = {entry("rerank"), entry("ocr")};
  struct Case {
    const char* name;
    std::optional<std::string_view> filter;
    const std::vector<ModelEntryView>* group;
    CapabilityKind expected;
  };
  const std::vector<Case> cases = {
      {"a known filter wins over the entries", "ocr", &asr_first, CapabilityKind::Ocr},
      {"no filter takes the first entry", std::nullopt, &asr_first, CapabilityKind::Asr},
      {"an unknown filter is no filter", "vision", &asr_first, CapabilityKind::Asr},
      {"an unknown first entry counts as chat", std::nullopt, &odd_first, CapabilityKind::Chat},
      {"the code agent by its capability name", "code_agent", &odd_first, CapabilityKind::CodeAgent},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(family_row_capability(c.filter, *c.group), c.expected);
  }
}

}  // namespace
}  // namespace ardvex::desktop
