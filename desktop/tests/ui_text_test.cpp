#include "ui/ui_text.hpp"

#include <gtest/gtest.h>

#include <QString>
#include <algorithm>
#include <filesystem>
#include <fstream>
#include <map>
#include <regex>
#include <set>
#include <sstream>
#include <string>

namespace ardvex::desktop {
namespace {

struct LanguageScope {
  explicit LanguageScope(const char* lang) { set_ui_language(lang); }
  ~LanguageScope() { set_ui_language("zh"); }
};

TEST(DesktopUiText, EveryEntryHasBothLanguagesOnOneLineWithTheSamePlaceholders) {
  const std::regex placeholder(R"(\{[a-z_]+\})");
  const auto placeholders = [&](std::string_view text) {
    std::vector<std::string> found;
    const std::string s(text);
    for (auto it = std::sregex_iterator(s.begin(), s.end(), placeholder); it != std::sregex_iterator(); ++it)
      found.push_back(it->str());
    return found;
  };
  const std::regex key_shape(R"([a-z0-9_]+(\.[a-z0-9_]+){1,3})");
  for (const UiTextEntry& e : ui_text_entries()) {
    SCOPED_TRACE(std::string(e.key));
    EXPECT_TRUE(std::regex_match(std::string(e.key), key_shape));
    EXPECT_GE(e.key.size(), 6u);
    EXPECT_LE(e.key.size(), 43u);
    EXPECT_FALSE(e.zh.empty());
    EXPECT_FALSE(e.en.empty());
    EXPECT_EQ(e.zh.find('\n'), std::string_view::npos);
    EXPECT_EQ(e.en.find('\n'), std::string_view::npos);
    const auto zh = placeholders(e.zh);
    EXPECT_EQ(zh, placeholders(e.en));
    EXPECT_EQ(std::set<std::string>(zh.begin(), zh.end()).size(), zh.size()) << "a placeholder occurs twice";
  }
}

// The table holds at least the entries the pages were designed with;
// features add their own messages to a family.
TEST(DesktopUiText, EightyFourEntriesHavePlaceholders) {
  std::size_t with_placeholders = 0;
  for (const UiTextEntry& e : ui_text_entries())
    with_placeholders += e.zh.find('{') != std::string_view::npos;
  EXPECT_GE(with_placeholders, 84u);
}

TEST(DesktopUiText, FamiliesHoldTheirEntries) {
  const std::map<std::string, std::size_t> expected{
      {"account", 38}, {"app", 6},       {"bench", 29},  {"brand", 3},     {"cap", 93},      {"caps", 9},
      {"connect", 20}, {"discover", 15}, {"engine", 32}, {"finetune", 72}, {"kb", 28},       {"login", 12},
      {"models", 181}, {"nav", 7},       {"search", 1},  {"serve", 13},    {"settings", 89}, {"subtitle", 1},
      {"tag", 4},      {"tray", 15},     {"update", 25}};
  std::map<std::string, std::size_t> counted;
  for (const UiTextEntry& e : ui_text_entries()) ++counted[std::string(e.key.substr(0, e.key.find('.')))];
  for (const auto& [family, count] : counted) {
    ASSERT_TRUE(expected.contains(family)) << family << " is a family of its own";
    EXPECT_GE(count, expected.at(family)) << family;
  }
  EXPECT_EQ(counted.size(), expected.size());
}

TEST(DesktopUiText, OnlyTheLanguageNamesAndBrandLikeWordsReadTheSameInBoth) {
  const std::set<std::string> same{"account.price.free",  "cap.name.ocr",     "cap.translate.dir", "connect.for_claude",
                                   "models.params.top_k", "settings.lang.zh", "settings.lang.en"};
  for (const UiTextEntry& e : ui_text_entries()) {
    SCOPED_TRACE(std::string(e.key));
    EXPECT_EQ(e.zh == e.en, same.contains(std::string(e.key)));
  }
  EXPECT_EQ(lookup_ui_text_pair("settings.lang.zh").zh, "中文");
  EXPECT_EQ(lookup_ui_text_pair("settings.lang.en").en, "English");
}

// An English text with Chinese in it is a pair entered the wrong way round
// (an English user would read Chinese); only the language's own name is
// written in its script.
TEST(DesktopUiText, EnglishTextsHoldNoChinese) {
  const auto has_cjk = [](std::string_view text) {
    const QString s = QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size()));
    return std::ranges::any_of(s, [](QChar c) { return c.unicode() >= 0x3000 && c.unicode() <= 0x9fff; });
  };
  for (const UiTextEntry& e : ui_text_entries()) {
    SCOPED_TRACE(std::string(e.key));
    if (e.key == "settings.lang.zh") continue;
    EXPECT_FALSE(has_cjk(e.en)) << e.en;
  }
  EXPECT_FALSE(has_cjk(lookup_ui_text_pair("models.companion_ready").en));
  EXPECT_TRUE(has_cjk(lookup_ui_text_pair("models.companion_ready").zh));
}

TEST(DesktopUiText, LookupIsExactAndUnknownKeysShowThemselves) {
  struct Case {
    std::string key;
    bool known;
  };
  const Case cases[] = {
      {"nav.engine", true},   {"Nav.engine", false},
      {"nav.engine ", false}, {"", false},
      {"nav", false},         {std::string(44, 'a'), false},
      {"settings.cli", true}, {"settings.cli.usage.linux", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.key);
    const UiTextPair pair = lookup_ui_text_pair(c.key);
    if (c.known) {
      EXPECT_NE(pair.zh, c.key);
    } else {
      EXPECT_EQ(pair.zh, c.key);
      EXPECT_EQ(pair.en, c.key);
      EXPECT_EQ(pair.zh.data(), c.key.data()) << "an unknown key comes back as the caller's text";
    }
  }
}

TEST(DesktopUiText, OnlyExactlyEnSelectsEnglish) {
  for (const char* lang : {"EN", "en-US", "", "zh", "fr"}) {
    set_ui_language(lang);
    EXPECT_EQ(translate_ui_key("nav.engine"), "引擎") << lang;
  }
  LanguageScope english("en");
  EXPECT_EQ(translate_ui_key("nav.engine"), "Engine");
}

TEST(DesktopUiText, PlaceholdersAreFilledPairByPairInOrder) {
  EXPECT_EQ(translate_ui_key_with_args("tray.running", {{"port", "11520"}}), "正在运行 · 端口 11520");
  EXPECT_EQ(translate_ui_key_with_args("engine.stat.chars_wan", {{"count", "12"}}), "12 万字");
  EXPECT_EQ(translate_ui_key_with_args("tray.cap_count", {{"n", "3"}}), "能力 · 3/{total}");
  EXPECT_EQ(translate_ui_key_with_args("tray.cap_count", {{"nope", "x"}}), "能力 · {n}/{total}");
  EXPECT_EQ(translate_ui_key_with_args("tray.cap_count", {}), "能力 · {n}/{total}");
  // A value holding a later pair's placeholder is filled by that pair; an
  // earlier one's stays.
  EXPECT_EQ(translate_ui_key_with_args("tray.cap_count", {{"n", "{total}"}, {"total", "6"}}), "能力 · 6/6");
  EXPECT_EQ(translate_ui_key_with_args("tray.cap_count", {{"total", "6"}, {"n", "{total}"}}),
            "能力 · {total}/6");
  EXPECT_EQ(translate_ui_key_with_args("no.such_key", {{"n", "1"}}), "no.such_key");
  LanguageScope english("en");
  EXPECT_EQ(translate_ui_key_with_args("tray.running", {{"port", "11520"}}), "Running · port 11520");
  EXPECT_EQ(translate_ui_key_with_args("engine.stat.chars_wan", {{"count", "12"}}), "120k chars");
}

// Every key literal in the desktop's code names an entry of the table.
TEST(DesktopUiText, EveryKeyUsedInCodeExists) {
  std::set<std::string> families;
  for (const UiTextEntry& e : ui_text_entries())
    families.insert(std::string(e.key.substr(0, e.key.find('.'))));
  const std::regex literal("\"([a-z0-9_]+(\\.[a-z0-9_]+){1,3})\"");
  std::size_t checked = 0;
  for (const auto& entry : std::filesystem::recursive_directory_iterator(LUMERI_DESKTOP_SOURCE_DIR)) {
    const auto& path = entry.path();
    if (!entry.is_regular_file() || path.extension() == ".inc") continue;
    if (path.extension() != ".cpp" && path.extension() != ".hpp") continue;
    std::ifstream in(path);
    std::stringstream text;
    text << in.rdbuf();
    const std::string source = text.str();
    for (auto it = std::sregex_iterator(source.begin(), source.end(), literal); it != std::sregex_iterator();
         ++it) {
      const std::string key = (*it)[1];
      if (!families.contains(key.substr(0, key.find('.')))) continue;
      ++checked;
      EXPECT_NE(lookup_ui_text_pair(key).zh.data(), key.data()) << key << " in " << path;
      EXPECT_NE(lookup_ui_text_pair(key).zh, key) << key << " in " << path;
    }
  }
  EXPECT_GT(checked, 0u);
}

}  // namespace
}  // namespace ardvex::desktop
