#include "views/capability/transcript_text.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "app/check_helpers.hpp"
#include "app/subtitle_export.hpp"
#include "ui/ui_text.hpp"
#include "views/capability/simple_html_table.hpp"

namespace ardvex::desktop {
namespace {

std::string repeat(std::string_view piece, std::size_t n) {
  std::string out;
  for (std::size_t i = 0; i < n; ++i) out += piece;
  return out;
}

TEST(DesktopTranscriptText, TimeLabelsTruncateAndGrowHours) {
  struct Case {
    float start;
    const char* want;
  };
  for (const Case c :
       {Case{-3, "00:00"}, Case{std::nanf(""), "00:00"}, Case{59.999f, "00:59"}, Case{75.9f, "01:15"},
        Case{3599.99f, "59:59"}, Case{3600, "1:00:00"}, Case{37230, "10:20:30"}, Case{360000, "100:00:00"},
        Case{std::numeric_limits<float>::infinity(), "5124095576030431:00:15"}}) {
    EXPECT_EQ(format_segment_time(c.start), c.want) << c.start;
  }
}

TEST(DesktopTranscriptText, CopyLinesNameSpeakersInTheUiLanguage) {
  const std::vector<TranscriptSegment> speakers = {{"SPEAKER_00", "Hello", 5.2f, 6},
                                                   {"", "line\ntwo", 61, 62}};
  const std::vector<TranscriptLine> plain = {{5, ""}, {3725, "later"}};
  set_ui_language("en");
  EXPECT_EQ(join_transcript_lines(speaker_transcript_lines(speakers)),
            "Speaker 1 [00:05] Hello\nSpeaker [01:01] line\ntwo");
  set_ui_language("zh");
  EXPECT_EQ(speaker_transcript_lines(speakers).front(), "说话人 1 [00:05] Hello");
  EXPECT_EQ(join_transcript_lines(plain_transcript_lines(plain)), "[00:05] \n[1:02:05] later");
  EXPECT_EQ(join_transcript_lines(plain_transcript_lines({})), "");
}

TEST(DesktopTranscriptText, ParagraphsCutAtLinesSentencesAndLength) {
  const std::string ask = repeat("字", 124) + "？" + repeat("b", 5);
  const std::string early = repeat("a", 99) + "。" + repeat("c", 30);
  struct Case {
    std::string text;
    std::vector<std::size_t> char_counts;  // of each paragraph
  };
  for (const Case& c : {Case{"", {0}}, Case{"\n", {1}}, Case{"a\nb", {2, 1}}, Case{"a\n", {2}},
                        Case{early, {130}}, Case{ask, {125, 5}}, Case{repeat("x", 800), {360, 360, 80}},
                        Case{repeat("x", 359) + "!" + "y", {360, 1}}, Case{repeat("中", 360), {360}},
                        Case{repeat("x", 200) + "\r" + "!", {202}}}) {
    const auto paragraphs = split_transcript_paragraphs(c.text);
    std::string joined;
    std::vector<std::size_t> counts;
    for (const std::string& p : paragraphs) {
      joined += p;
      std::size_t n = 0;
      for (const unsigned char b : p) n += (b & 0xC0) != 0x80;
      counts.push_back(n);
    }
    EXPECT_EQ(joined, c.text);
    EXPECT_EQ(counts, c.char_counts) << c.text.substr(0, 40);
  }
}

TEST(DesktopOcrTable, OnlyTablesOfPlainCellsPass) {
  struct Case {
    const char* html;
    bool simple;
  };
  for (const Case c : {
           Case{"<table><tr><td>a</td><td>b</td></tr></table>", true},
           Case{" \n<table><tr><td colspan=\"2\" rowspan=\"10\">a > b</td></tr></table>\n ", true},
           Case{"<table><tr><td >x</td></tr></table>", true},
           Case{"<TABLE><tr><td>a</td></tr></TABLE>", false},
           Case{"<table><tr><th>a</th></tr></table>", false},
           Case{"<table><tr><td colspan=\"\">a</td></tr></table>", false},
           Case{"<table><tr><td colspan='2'>a</td></tr></table>", false},
           Case{"<table><tr><td>a < b</td></tr></table>", false},
           Case{"<table><tr><td><img src=\"file:///etc/passwd\"></td></tr></table>", false},
           Case{"<table><tr><td><a href=\"https://x\">x</a></td></tr></table>", false},
           Case{"<table><tr><td style=\"x\">a</td></tr></table>", false},
           Case{"<table><tr><tdx>a</td></tr></table>", false},
           Case{"<table><tr><td colspan=\"2\"x>a</td></tr></table>", false},
           Case{"<table><tr><td>a</td></tr>", false},
           Case{"<table><tr><td", false},
       }) {
    EXPECT_EQ(is_simple_html_table(c.html), c.simple) << c.html;
  }
}

TEST(DesktopOcrTable, ImageFilesByExtensionInAnyCase) {
  struct Case {
    const char* path;
    bool image;
  };
  for (const Case c : {Case{"/a/scan.PNG", true}, Case{"photo.Jpeg", true}, Case{"archive.tar.webp", true},
                       Case{"x.tif", true}, Case{"doc.pdf", false}, Case{"scan.PDF", false},
                       Case{"noext", false}, Case{".png", false}, Case{"/a.png/readme", false}}) {
    EXPECT_EQ(is_image_file_path(c.path), c.image) << c.path;
  }
}

TEST(DesktopSubtitleExport, NamesAndFormsFollowTheChosenFile) {
  EXPECT_EQ(suggested_subtitle_name("/music/talk.mp3"), "talk.srt");
  EXPECT_EQ(suggested_subtitle_name(""), "subtitle.srt");
  EXPECT_EQ(suggested_subtitle_name("/x/\xff\xfe.wav"), "subtitle.srt");
  EXPECT_EQ(subtitle_target_path("/d/notes"), "/d/notes.srt");
  EXPECT_EQ(subtitle_target_path("/d/notes.vtt"), "/d/notes.vtt");

  const std::vector<SubtitleCue> cues = {{"hello", 0, 1.5f}};
  struct Case {
    const char* target;
    bool webvtt;
  };
  for (const Case c : {Case{"/d/notes.vtt", true}, Case{"/d/notes.VTT", true}, Case{"/d/notes.Vtt", true}, Case{"/d/notes.srt", false},
                       Case{"/d/notes.txt", false}}) {
    const std::string text = render_subtitle_file(c.target, cues, {});
    EXPECT_EQ(text.starts_with("WEBVTT"), c.webvtt) << c.target << "\n" << text;
    EXPECT_NE(text.find("hello"), std::string::npos);
  }
  const std::vector<TranscriptWord> words = {{"a", std::string(" A "), 0, 1}, {"b", std::nullopt, 1, 2}};
  const auto per_word = words_to_cues(words);
  ASSERT_EQ(per_word.size(), 2u);
  EXPECT_EQ(per_word[0].text, "A");
  EXPECT_EQ(per_word[1].start, 1);
}

}  // namespace
}  // namespace ardvex::desktop
