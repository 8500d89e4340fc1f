// What the whole-page OCR comparisons share: the page texts, how they are
// set in lines, and how a reading is scored against them (words in reading
// order for English, characters for Chinese).
#pragma once

#include <fmt/format.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <opencv2/freetype.hpp>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "ardvex/common/utf8.hpp"
#include "ocr_compare_common.hpp"

namespace ardvex::ocr_compare {

inline const char* const kAlice =
    "Alice was beginning to get very tired of sitting by her sister on the bank, and of having nothing to "
    "do: once or twice she had peeped into the book her sister was reading, but it had no pictures or "
    "conversations in it, and what is the use of a book, thought Alice, without pictures or conversations? "
    "So she was considering in her own mind (as well as she could, for the hot day made her feel very "
    "sleepy and stupid), whether the pleasure of making a daisy-chain would be worth the trouble of getting "
    "up and picking the daisies, when suddenly a White Rabbit with pink eyes ran close by her. There was "
    "nothing so very remarkable in that; nor did Alice think it so very much out of the way to hear the "
    "Rabbit say to itself, Oh dear! Oh dear! I shall be late! (when she thought it over afterwards, it "
    "occurred to her that she ought to have wondered at this, but at the time it all seemed quite "
    "natural); but when the Rabbit actually took a watch out of its waistcoat-pocket, and looked at it, "
    "and then hurried on, Alice started to her feet, for it flashed across her mind that she had never "
    "before seen a rabbit with either a waistcoat-pocket, or a watch to take out of it, and burning with "
    "curiosity, she ran across the field after it, and fortunately was just in time to see it pop down a "
    "large rabbit-hole under the hedge. In another moment down went Alice after it, never once considering "
    "how in the world she was to get out again. The rabbit-hole went straight on like a tunnel for some "
    "way, and then dipped suddenly down, so suddenly that Alice had not a moment to think about stopping "
    "herself before she found herself falling down a very deep well. Either the well was very deep, or she "
    "fell very slowly, for she had plenty of time as she went down to look about her and to wonder what was "
    "going to happen next. First, she tried to look down and make out what she was coming to, but it was "
    "too dark to see anything; then she looked at the sides of the well, and noticed that they were filled "
    "with cupboards and book-shelves; here and there she saw maps and pictures hung upon pegs. She took "
    "down a jar from one of the shelves as she passed; it was labelled ORANGE MARMALADE, but to her great "
    "disappointment it was empty: she did not like to drop the jar for fear of killing somebody underneath, "
    "so managed to put it into one of the cupboards as she fell past it. Well! thought Alice to herself, "
    "after such a fall as this, I shall think nothing of tumbling down stairs! How brave they will all "
    "think me at home! Why, I would not say anything about it, even if I fell off the top of the house! "
    "Down, down, down. Would the fall never come to an end? I wonder how many miles I have fallen by this "
    "time? she said aloud. I must be getting somewhere near the centre of the earth. Let me see: that "
    "would be four thousand miles down, I think (for, you see, Alice had learnt several things of this sort "
    "in her lessons in the schoolroom, and though this was not a very good opportunity for showing off her "
    "knowledge, as there was no one to listen to her, still it was good practice to say it over) yes, that "
    "is about the right distance, but then I wonder what Latitude or Longitude I have got to? Alice had no "
    "idea what Latitude was, or Longitude either, but thought they were nice grand words to say. Presently "
    "she began again. I wonder if I shall fall right through the earth! How funny it will seem to come out "
    "among the people that walk with their heads downward! The Antipathies, I think (she was rather glad "
    "there was no one listening, this time, as it did not sound at all the right word) but I shall have to "
    "ask them what the name of the country is, you know. Please, Ma'am, is this New Zealand or Australia? "
    "And she tried to curtsey as she spoke, fancy curtseying as you are falling through the air! Do you "
    "think you could manage it? And what an ignorant little girl she will think me for asking! No, it will "
    "never do to ask: perhaps I shall see it written up somewhere.";

inline const char* const kHometown =
    "我冒了严寒，回到相隔二千余里，别了二十余年的故乡去。时候既然是深冬；渐近故乡时，天气又阴晦了，冷风吹进船舱中，"
    "呜呜的响，从篷隙向外一望，苍黄的天底下，远近横着几个萧索的荒村，没有一些活气。我的心禁不住悲凉起来了。"
    "阿！这不是我二十年来时时记得的故乡？我所记得的故乡全不如此。我的故乡好得多了。但要我记起他的美丽，说出他的"
    "佳处来，却又没有影像，没有言辞了。仿佛也就如此。于是我自己解释说：故乡本也如此，虽然没有进步，也未必有如我所"
    "感的悲凉，这只是我自己心情的改变罢了，因为我这次回乡，本没有什么好心绪。我这次是专为了别他而来的。我们多年"
    "聚族而居的老屋，已经公同卖给别姓了，交屋的期限，只在本年，所以必须赶在正月初一以前，永别了熟识的老屋，而且"
    "远离了熟识的故乡，搬家到我在谋食的异地去。第二日清早晨我到了我家的门口了。瓦楞上许多枯草的断茎当风抖着，"
    "正在说明这老屋难免易主的原因。几房的本家大约已经搬走了，所以很寂静。我到了自家的房外，我的母亲早已迎着出来"
    "了，接着便飞出了八岁的侄儿宏儿。我的母亲很高兴，但也藏着许多凄凉的神情，教我坐下，歇息，喝茶，且不谈搬家的"
    "事。宏儿没有见过我，远远的对面站着只是看。但我们终于谈到搬家的事。我说外间的寓所已经租定了，又买了几件家具，"
    "此外须将家里所有的木器卖去，再去增添。母亲也说好，而且行李也略已齐集，木器不便搬运的，也小半卖去了，只是收"
    "不起钱来。你休息一两天，去拜望亲戚本家一回，我们便可以走了。母亲说。是的。还有闰土，他每到我家来时，总问起"
    "你，很想见你一回面。我已经将你到家的大约日期通知他，他也许就要来了。这时候，我的脑里忽然闪出一幅神异的图画"
    "来：深蓝的天空中挂着一轮金黄的圆月，下面是海边的沙地，都种着一望无际的碧绿的西瓜，其间有一个十一二岁的少年，"
    "项带银圈，手捏一柄钢叉，向一匹猹尽力的刺去，那猹却将身一扭，反从他的胯下逃走了。";

struct PageKind {
  std::string name;
  std::string font_file;
  int face;
  int height;
  bool chinese;
};

inline std::vector<PageKind> page_kinds() {
  return {
      {"serif", "/usr/share/fonts/truetype/dejavu/DejaVuSerif.ttf", 0, 20, false},
      {"sans", "/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf", 0, 16, false},
      {"chinese", "/usr/share/fonts/opentype/noto/NotoSansCJK-Regular.ttc", 2, 24, true},
  };
}

inline std::vector<std::string> utf8_characters(const std::string& text) {
  std::vector<std::string> out;
  for (size_t at = 0; at < text.size();) {
    const auto c = decode_utf8_lossy(text, at);
    out.push_back(text.substr(at, c.length));
    at += c.length;
  }
  return out;
}

// The text broken into lines that fit the page's width in the font's own
// spacing: at spaces for English, between any two characters for Chinese
// (punctuation kept off the start of a line).
inline std::vector<std::string> wrapped(const std::string& text, const PageKind& kind,
                                        cv::freetype::FreeType2& font, int width) {
  std::vector<std::string> units;
  if (kind.chinese) {
    units = utf8_characters(text);
  } else {
    std::istringstream words(text);
    for (std::string word; words >> word;) units.push_back(word);
  }
  const auto fits = [&](const std::string& line) {
    int baseline = 0;
    return font.getTextSize(line, kind.height, cv::FILLED, &baseline).width <= width;
  };
  const auto no_line_start = [](const std::string& c) {
    return c == "，" || c == "。" || c == "；" || c == "：" || c == "！" || c == "？" || c == "、";
  };
  std::vector<std::string> lines;
  std::string line;
  for (const auto& unit : units) {
    const std::string joined = line.empty() ? unit : line + (kind.chinese ? "" : " ") + unit;
    if (line.empty() || fits(joined) || (kind.chinese && no_line_start(unit))) {
      line = joined;
    } else {
      lines.push_back(line);
      line = unit;
    }
  }
  if (!line.empty()) lines.push_back(line);
  return lines;
}

// The page's own text (Alice or 故乡) in lines of `width`.
inline std::vector<std::string> wrapped(const PageKind& kind, cv::freetype::FreeType2& font, int width) {
  return wrapped(kind.chinese ? kHometown : kAlice, kind, font, width);
}

inline std::vector<std::string> words(const std::string& text) {
  std::vector<std::string> out;
  std::istringstream in(text);
  for (std::string word; in >> word;) out.push_back(word);
  return out;
}

inline std::vector<std::string> characters_without_spaces(const std::string& text) {
  std::vector<std::string> out;
  for (auto& c : utf8_characters(text)) {
    if (c != " " && c != "\n" && c != "\t" && c != "\r" && c != "\f") out.push_back(std::move(c));
  }
  return out;
}

// The stretches where `read` differs from `expected`, as "expected -> read"
// lines, from a word (or character) alignment of least edits.
inline std::string differences(const std::string& expected, const std::string& read, bool chinese) {
  const auto want = chinese ? characters_without_spaces(expected) : words(expected);
  const auto got = chinese ? characters_without_spaces(read) : words(read);
  std::vector<std::vector<size_t>> cost(want.size() + 1, std::vector<size_t>(got.size() + 1, 0));
  for (size_t i = 0; i <= want.size(); ++i) cost[i][0] = i;
  for (size_t j = 0; j <= got.size(); ++j) cost[0][j] = j;
  for (size_t i = 1; i <= want.size(); ++i) {
    for (size_t j = 1; j <= got.size(); ++j) {
      cost[i][j] = std::min({cost[i - 1][j] + 1, cost[i][j - 1] + 1,
                             cost[i - 1][j - 1] + (want[i - 1] == got[j - 1] ? 0 : 1)});
    }
  }
  const std::string gap = chinese ? "" : " ";
  std::vector<std::string> lines;
  std::string left, right;
  const auto flush = [&] {
    if (!left.empty() || !right.empty()) lines.push_back(left + " -> " + right);
    left.clear();
    right.clear();
  };
  for (size_t i = want.size(), j = got.size(); i > 0 || j > 0;) {
    if (i > 0 && j > 0 && want[i - 1] == got[j - 1] && cost[i][j] == cost[i - 1][j - 1]) {
      flush();
      --i, --j;
    } else if (i > 0 && j > 0 && cost[i][j] == cost[i - 1][j - 1] + 1) {
      left = want[--i] + (left.empty() ? "" : gap + left);
      right = got[--j] + (right.empty() ? "" : gap + right);
    } else if (i > 0 && cost[i][j] == cost[i - 1][j] + 1) {
      left = want[--i] + (left.empty() ? "" : gap + left);
    } else {
      right = got[--j] + (right.empty() ? "" : gap + right);
    }
  }
  flush();
  std::string out;
  for (auto it = lines.rbegin(); it != lines.rend(); ++it) out += "  " + *it + "\n";
  return out;
}

inline double accuracy(const std::string& expected, const std::string& read, bool chinese) {
  const auto want = chinese ? characters_without_spaces(expected) : words(expected);
  const auto got = chinese ? characters_without_spaces(read) : words(read);
  if (want.empty()) return 1.0;
  const double errors = static_cast<double>(edit_distance(want, got));
  return std::max(0.0, 1.0 - errors / static_cast<double>(want.size()));
}

inline std::vector<std::string> comma_list(const std::string& list) {
  std::vector<std::string> items;
  std::istringstream in(list);
  for (std::string item; std::getline(in, item, ',');) items.push_back(item);
  return items;
}

inline bool wanted(const std::vector<std::string>& only, const std::string& name) {
  return only.empty() || std::ranges::find(only, name) != only.end();
}

// What a page comparison's command line picks: --pages a,b, --rows "x,y",
// --no-tesseract, --text (what the back end read, to standard error),
// --misses (where it differs from the page), --save DIR (the page images).
struct CompareOptions {
  bool with_tesseract = std::filesystem::exists("/usr/bin/tesseract");
  bool show_text = false;
  bool show_misses = false;
  std::vector<std::string> only_pages;
  std::vector<std::string> only_rows;
  std::optional<std::filesystem::path> save_dir;
};

inline CompareOptions compare_options(int argc, char** argv) {
  CompareOptions options;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    if (arg == "--pages" && i + 1 < argc) options.only_pages = comma_list(argv[++i]);
    if (arg == "--rows" && i + 1 < argc) options.only_rows = comma_list(argv[++i]);
    if (arg == "--save" && i + 1 < argc) options.save_dir = argv[++i];
    if (arg == "--no-tesseract") options.with_tesseract = false;
    if (arg == "--text") options.show_text = true;
    if (arg == "--misses") options.show_misses = true;
  }
  if (!options.with_tesseract) std::fprintf(stderr, "tesseract left out (scripts/bootstrap --bench installs it)\n");
  if (options.save_dir) std::filesystem::create_directories(*options.save_dir);
  return options;
}

// Reads one page image with both readers and prints its table row; keeps
// the sums for the closing row.
class PageTable {
 public:
  PageTable(onnx::OnnxOcrBackend& backend, CompareOptions options, std::filesystem::path scratch)
      : backend_(backend), options_(std::move(options)), scratch_(std::move(scratch)) {
    std::filesystem::create_directories(scratch_);
    fmt::print("| page | image | ardvex | tesseract | ardvex s | tesseract s |\n|---|---|---|---|---|---|\n");
  }
  ~PageTable() { std::filesystem::remove_all(scratch_); }
  PageTable(const PageTable&) = delete;
  PageTable& operator=(const PageTable&) = delete;

  const CompareOptions& options() const { return options_; }

  // `bytes` is the encoded image, `extension` its file's (".png", ".jpg"),
  // `expected` the page's text in reading order.
  void row(const PageKind& kind, const std::string& image_name, const std::vector<uint8_t>& bytes,
           const std::string& extension, const std::string& expected) {
    using Clock = std::chrono::steady_clock;
    const std::filesystem::path file = scratch_ / ("page" + extension);
    std::ofstream(file, std::ios::binary)
        .write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    if (options_.save_dir) {
      std::filesystem::copy_file(file, *options_.save_dir / fmt::format("{}-{}{}", kind.name, image_name, extension),
                                 std::filesystem::copy_options::overwrite_existing);
    }
    const auto started = Clock::now();
    auto read = backend_.ocr(bytes, 0, 0, {});
    const double took = std::chrono::duration<double>(Clock::now() - started).count();
    const std::string ours = read ? read->text : std::string();
    if (!read) {
      std::fprintf(stderr, "%s / %s: %s\n", kind.name.c_str(), image_name.c_str(), read.error().context.c_str());
    }
    if (options_.show_text) {
      std::fprintf(stderr, "--- %s / %s\n%s\n", kind.name.c_str(), image_name.c_str(), ours.c_str());
    }
    if (options_.show_misses) {
      std::fprintf(stderr, "--- %s / %s\n%s", kind.name.c_str(), image_name.c_str(),
                   differences(expected, ours, kind.chinese).c_str());
    }
    const double our_score = accuracy(expected, ours, kind.chinese);
    ours_.add(our_score, took);
    std::string theirs_score = "-";
    std::string theirs_time = "-";
    if (options_.with_tesseract) {
      const auto tess_started = Clock::now();
      auto theirs = tesseract(file, kind.chinese ? "chi_sim" : "eng", "3", scratch_);
      const double tess_took = std::chrono::duration<double>(Clock::now() - tess_started).count();
      const double their_score = accuracy(expected, theirs.value_or(""), kind.chinese);
      theirs_.add(their_score, tess_took);
      theirs_score = fmt::format("{:.3f}", their_score);
      theirs_time = fmt::format("{:.1f}", tess_took);
    }
    fmt::print("| {} {} px | {} | {:.3f} | {} | {:.1f} | {} |\n", kind.name, kind.height, image_name, our_score,
               theirs_score, took, theirs_time);
    std::fflush(stdout);
  }

  // The mean accuracy and the total seconds of each reader.
  void print_totals() const {
    if (ours_.rows == 0) return;
    const auto theirs = [&](const std::string& figure) { return theirs_.rows == 0 ? std::string("-") : figure; };
    fmt::print("| all {} rows | mean, total s | {:.3f} | {} | {:.1f} | {} |\n", ours_.rows, ours_.mean(),
               theirs(fmt::format("{:.3f}", theirs_.mean())), ours_.seconds, theirs(fmt::format("{:.1f}", theirs_.seconds)));
  }

 private:
  struct Sums {
    int rows = 0;
    double score = 0.0;
    double seconds = 0.0;
    void add(double row_score, double row_seconds) {
      ++rows;
      score += row_score;
      seconds += row_seconds;
    }
    double mean() const { return rows == 0 ? 0.0 : score / rows; }
  };

  onnx::OnnxOcrBackend& backend_;
  CompareOptions options_;
  std::filesystem::path scratch_;
  Sums ours_;
  Sums theirs_;
};

}  // namespace ardvex::ocr_compare
