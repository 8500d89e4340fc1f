#include "app/kb_texts.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cmath>
#include <fstream>

#include "app/document_kind.hpp"
#include "ardvex/testing/temp_home.hpp"
#include "serve/log_readers.hpp"

namespace ardvex::desktop {
namespace {

TEST(DesktopKbTexts, DurationTextPicksItsUnit) {
  struct Case {
    std::int64_t seconds;
    std::string english;
    std::string chinese;
  };
  const Case cases[] = {
      {-5, "1 min", "1 分钟"},       {0, "1 min", "1 分钟"},         {59, "1 min", "1 分钟"},
      {119, "1 min", "1 分钟"},      {120, "2 min", "2 分钟"},       {5'399, "89 min", "89 分钟"},
      {5'400, "1.5 h", "1.5 小时"},  {172'799, "48.0 h", "48.0 小时"}, {172'800, "2.0 d", "2.0 天"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(kb_duration_text(c.seconds, true), c.english) << c.seconds;
    EXPECT_EQ(kb_duration_text(c.seconds, false), c.chinese) << c.seconds;
  }
}

TEST(DesktopKbTexts, SnippetFoldsWhiteSpaceAndCutsAt140Characters) {
  EXPECT_EQ(kb_snippet_line("  a \n\t b\u3000c  "), "a b c");
  const std::string exactly(140, 'x');
  EXPECT_EQ(kb_snippet_line(exactly), exactly);
  std::string cjk;
  for (int i = 0; i < 141; ++i) cjk += "知";
  std::string cut;
  for (int i = 0; i < 140; ++i) cut += "知";
  EXPECT_EQ(kb_snippet_line(cjk), cut + "…");
}

TEST(DesktopKbTexts, VectorPercentOnlyForVectorMatches) {
  KbSearchHit hit;
  hit.score = 0.734f;
  EXPECT_EQ(kb_vector_percent(hit), 73);
  hit.score = -0.2f;
  EXPECT_EQ(kb_vector_percent(hit), 0);
  hit.vector_score = 0.915f;
  EXPECT_EQ(kb_vector_percent(hit), 92) << "the vector score wins over the score";
  hit.vector_score = std::nanf("");
  EXPECT_EQ(kb_vector_percent(hit), 0);
  hit.matched_vector = false;
  EXPECT_EQ(kb_vector_percent(hit), std::nullopt);
}

TEST(DesktopKbTexts, SummaryNamesTheFirstThreeFiles) {
  std::vector<KbSearchHit> hits;
  for (const char* file : {"/kb/a.md", "/kb/sub/b.txt", "c.pdf", "/kb/d.md", "/kb/e.md"}) {
    KbSearchHit hit;
    hit.file = file;
    hits.push_back(hit);
  }
  EXPECT_EQ(kb_search_summary(hits), "命中 5 个片段：a.md、b.txt、c.pdf");
  hits.resize(1);
  EXPECT_EQ(kb_search_summary(hits), "命中 1 个片段：a.md");
}

TEST(DesktopKbTexts, DisplayNameIsTheLastValidComponent) {
  EXPECT_EQ(path_display_name("/home/u/notes"), "notes");
  EXPECT_EQ(path_display_name("/home/u/notes/"), "notes");
  EXPECT_EQ(path_display_name("/"), "/");
  EXPECT_EQ(path_display_name("/home/\xff\xfe"), "/home/\xff\xfe") << "not text: the whole path";
}

TEST(DesktopKbTexts, IndexLogGivesTheEmbeddedCount) {
  EXPECT_EQ(read_kb_index_embedded("\r  文件 1/9 · 已嵌入 3 块 · 2 块/秒\r  文件 4/9 · 已嵌入 57 块 · 9 块/秒    "), 57u);
  EXPECT_EQ(read_kb_index_embedded("\r  文件 4/9 · 已嵌入 57 块\n⚠ 知识库 [1] 索引完成\n"), std::nullopt)
      << "only the last piece counts";
  EXPECT_EQ(read_kb_index_embedded(""), std::nullopt);
}

TEST(DesktopDocumentKind, ProgramsScriptsAndLaunchersAreNotDocuments) {
  struct Case {
    std::string_view name;
    bool program;
  };
  const Case cases[] = {
      {"notes.md", false},     {"report.PDF", false}, {"data.txt", false},      {"archive", false},
      {"run.sh", true},        {"tool.py", true},     {"app.desktop", true},    {"SETUP.EXE", true},
      {"start.bat", true},     {"x.ps1", true},       {"link.lnk", true},       {"Mail.app", true},
      {"go.command", true},    {"dot.", false},       {"Tool.AppImage", true},
  };
  for (const Case& c : cases) EXPECT_EQ(has_program_extension(c.name), c.program) << c.name;
}

TEST(DesktopDocumentKind, AnExecutableFileIsNotADocumentWhateverItsName) {
  ardvex::testing::TempHome home;
  const auto text = home.path() / "notes.txt";
  const auto marked = home.path() / "notes-too.txt";
  for (const auto& p : {text, marked}) std::ofstream(p) << "#!/bin/sh\necho hi\n";
  ASSERT_EQ(::chmod(marked.c_str(), 0700), 0);
  EXPECT_TRUE(opens_as_document(text));
  EXPECT_FALSE(opens_as_document(marked));
  EXPECT_FALSE(opens_as_document(home.path())) << "a folder";
  EXPECT_FALSE(opens_as_document(home.path() / "missing.txt"));
}

}  // namespace
}  // namespace ardvex::desktop
