#include <fmt/format.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <fstream>
#include <numbers>
#include <sstream>
#include <opencv2/imgproc.hpp>

#include "ardvex/onnx/ocr_backend.hpp"
#include "ardvex/testing/temp_home.hpp"
#include "ocr/render_page.hpp"

namespace ardvex::onnx {
namespace {

namespace fs = std::filesystem;
using llamacpp::EngineErrc;
using ocr_pages::encode_png;
using ocr_pages::render_page;
using ocr_pages::TextLine;

const OcrModelFiles kModels = ocr_model_files_in_package(ARDVEX_OCR_MODELS_DIR);

// One back end for the suite: building it opens both sessions, which is the
// slow part, and the back end must serve many images in a row anyway.
class OnnxOcrBackendTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    auto built = build_onnx_ocr_backend(kModels.detector, kModels.recognizer, kModels.dictionary);
    ASSERT_TRUE(built) << built.error();
    backend_ = std::move(*built).release();
  }
  static void TearDownTestSuite() {
    delete backend_;
    backend_ = nullptr;
  }

  static llamacpp::EngineResult<llamacpp::MultimodalOutput> read(const std::vector<uint8_t>& bytes,
                                                                 const llamacpp::CancelCheck& cancel = {}) {
    return backend_->ocr(bytes, 0, 0, cancel);
  }
  static std::string read_text(const cv::Mat& page) {
    auto out = read(encode_png(page));
    EXPECT_TRUE(out) << out.error().context;
    return out ? out->text : std::string();
  }

  static OnnxOcrBackend* backend_;
};

OnnxOcrBackend* OnnxOcrBackendTest::backend_ = nullptr;

// Pages of these two tests are at least 960 pixels high, so the detector
// sees the text at the size it was drawn. This model family reads the space
// between Latin words only from about 40 pixels up, and even then not in
// every line (it was trained mostly on Chinese); its English lines are drawn
// at 44 and are ones it reads with their spaces.
TEST_F(OnnxOcrBackendTest, ReadsChineseAndEnglishLinesOfSeveralSizes) {
  const cv::Mat page = render_page({1000, 960}, {
                                                    {"识别中文文本", {60, 40}, 64},
                                                    {"Scanned at an angle", {60, 170}, 44},
                                                    {"模型推理速度很快", {60, 290}, 32},
                                                    {"The quick brown fox", {60, 390}, 44},
                                                    {"小号字体也能看清", {60, 510}, 22},
                                                    {"Total 1280", {60, 590}, 44},
                                                    {"大字标题", {60, 700}, 96},
                                                });
  EXPECT_EQ(
      read_text(page),
      "识别中文文本\nScanned at an angle\n模型推理速度很快\nThe quick brown fox\n小号字体也能看清\nTotal "
      "1280\n大字标题");
}

// A picture of one line is read at the size it was drawn, not stretched to
// the detector's page size, and each word keeps its space.
TEST_F(OnnxOcrBackendTest, ReadsEnglishLinesWordForWord) {
  for (const auto& line : ocr_pages::english_lines()) {
    EXPECT_EQ(read_text(ocr_pages::render_line(line.font_file, line.height, line.text)), line.text)
        << fs::path(line.font_file).filename().string() << " " << line.height << " px";
  }
}

// Small lines, as in screenshots and scans, keep the spaces between their
// words in lossless and in compressed pictures alike.
TEST_F(OnnxOcrBackendTest, ReadsSmallEnglishLinesWordForWordInPngAndJpeg) {
  const std::string fonts[] = {"/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf",
                               "/usr/share/fonts/truetype/dejavu/DejaVuSerif.ttf"};
  const std::string texts[] = {"Quality matters more than speed.", "Please send the report by Friday.",
                               "The meeting starts at 9:30 am sharp.", "Invoice 20240817 is due in 30 days."};
  const int heights[] = {14, 16, 20, 24};
  for (size_t size = 0; size < std::size(heights); ++size) {
    const int height = heights[size];
    // Two of the lines at each size, each font at each size.
    for (size_t i = size % 2; i < std::size(texts); i += 2) {
      const std::string& font = fonts[(i / 2 + size) % std::size(fonts)];
      const cv::Mat line = ocr_pages::render_line(font, height, texts[i]);
      for (const bool jpeg : {false, true}) {
        auto out = read(jpeg ? ocr_pages::encode_jpeg(line) : encode_png(line));
        ASSERT_TRUE(out) << out.error().context;
        EXPECT_EQ(out->text, texts[i]) << fs::path(font).filename().string() << " " << height << " px "
                                       << (jpeg ? "JPEG" : "PNG");
      }
    }
  }
}

// A photo taken in a dim room with a shadow across half the page: the
// words under the shadow are found and read with their spaces, as in the
// light.
TEST_F(OnnxOcrBackendTest, ReadsTheWordsOfADimPageHalfInShadow) {
  const std::vector<std::string> texts = {"Please send the report by Friday.", "The meeting starts at nine sharp.",
                                          "Quality matters more than speed."};
  std::vector<TextLine> lines;
  for (size_t i = 0; i < texts.size(); ++i) lines.push_back({texts[i], {60, 60 + static_cast<int>(i) * 90}, 44});
  cv::Mat page = render_page({1000, 960}, lines);
  page.convertTo(page, CV_8U, 0.5, 96.0);
  for (int x = 0; x < page.cols; ++x) {
    // The shadow's edge runs soft across the middle of every line.
    const double shade = 1.0 - 0.5 / (1.0 + std::exp((x - 420.0) / 20.0));
    page.col(x).convertTo(page.col(x), CV_8U, shade);
  }
  std::string expected;
  for (const auto& text : texts) expected += (expected.empty() ? "" : "\n") + text;
  EXPECT_EQ(read_text(page), expected);
}

// Lines of Chinese with Latin words and numbers, as a CJK font sets them
// with its own spaces: the spaces of the picture are read where they are and
// nowhere else, no character is read twice where the detector cut the line,
// and a line read in parts comes out as one line.
TEST_F(OnnxOcrBackendTest, ReadsMixedChineseAndLatinLinesAsTheyAreSet) {
  const std::string font = "/usr/share/fonts/opentype/noto/NotoSansCJK-Regular.ttc";
  constexpr int kSimplifiedChinese = 2;
  const std::string lines[] = {
      "使用 Python 编写脚本",
      "请访问 GitHub 获取代码",
      "版本 2.0 已发布",
      "我们用 ONNX Runtime 推理",
      "iPhone 15 Pro 的价格",
      "打开 Settings 菜单",
      "Hello 世界",
      "支持 Linux 和 macOS 系统",
      "第 3 章 Introduction",
      "总计 1280 元",
      "在 2024 年 3 月发布",
      "模型 Qwen3 很快",
      "下载 PDF 文件",
      "运行 ardvex serve 命令",
      "联系 support@example.com 邮箱",
      // Set without spaces, read without them.
      "用Python编程",
      "共5个文件",
      "iPhone手机",
      "使用GPU加速",
      "在2024年发布",
  };
  for (size_t i = 0; i < std::size(lines); ++i) {
    for (const int height : {32, 40}) {
      EXPECT_EQ(read_text(ocr_pages::render_line(font, height, lines[i], kSimplifiedChinese)), lines[i])
          << height << " px";
    }
  }
}

// The spaces a mixed line holds where the recogniser runs its parts
// together: after a label's colon before a number, and between two Chinese
// fields set two spaces apart (about half an em); none where the picture has
// none.
TEST_F(OnnxOcrBackendTest, KeepsTheSpacesOfLabelsAndFieldsInMixedLines) {
  const std::string font = "/usr/share/fonts/opentype/noto/NotoSansCJK-Regular.ttc";
  constexpr int kSimplifiedChinese = 2;
  struct Line {
    std::string text;
    std::string read;  // a gap wider than a space reads as one space
  };
  const Line lines[] = {
      {"价格 Price: 42.50 元", "价格 Price: 42.50 元"},
      {"姓名：张三  电话 13800138000", "姓名：张三 电话 13800138000"},
      {"Total: 12.50 USD", "Total: 12.50 USD"},
      {"会议 10:30 开始", "会议 10:30 开始"},
      {"用Python编程", "用Python编程"},
  };
  for (const auto& line : lines) {
    for (const int height : {24, 28, 32}) {
      EXPECT_EQ(read_text(ocr_pages::render_line(font, height, line.text, kSimplifiedChinese)), line.read)
          << height << " px";
    }
  }
}

TEST_F(OnnxOcrBackendTest, ReadsTwoColumnsRowByRow) {
  const cv::Mat page = render_page({1200, 960}, {
                                                    {"第一栏第一行", {60, 60}, 36},
                                                    {"第二栏第一行", {660, 60}, 36},
                                                    {"第一栏第二行", {60, 180}, 36},
                                                    {"第二栏第二行", {660, 180}, 36},
                                                    {"Total 1280", {60, 300}, 44},
                                                    {"Total price", {660, 300}, 44},
                                                });
  EXPECT_EQ(read_text(page),
            "第一栏第一行\n第二栏第一行\n第一栏第二行\n第二栏第二行\nTotal 1280\nTotal price");
}

TEST_F(OnnxOcrBackendTest, AHigherLineOnTheRightIsReadFirst) {
  // The right-hand line sits a full line height above the left-hand one.
  const cv::Mat page = render_page({1200, 400}, {
                                                    {"左边较低的一行", {60, 160}, 36},
                                                    {"右边较高的一行", {660, 100}, 36},
                                                });
  EXPECT_EQ(read_text(page), "右边较高的一行\n左边较低的一行");
}

TEST_F(OnnxOcrBackendTest, ReadsPagesTurnedAFewDegrees) {
  const cv::Mat page = render_page({1000, 600}, {
                                                    {"倾斜的扫描页面", {120, 120}, 40},
                                                    {"Scanned at an angle", {120, 260}, 40},
                                                    {"仍然可以读出", {120, 400}, 40},
                                                });
  for (double degrees : {3.0, -2.0}) {
    EXPECT_EQ(read_text(ocr_pages::rotated(page, degrees)),
              "倾斜的扫描页面\nScanned at an angle\n仍然可以读出")
        << degrees << " degrees";
  }
}

// Long lines set close, as on a printed page: turned by a degree or more, a
// line climbs more than the gap to the next one, so only boxes that follow
// the lines keep each line whole and apart from its neighbours.
const std::vector<std::string> kFerryNotice = {
    "Every morning the ferry leaves the harbour at seven and returns by noon.",
    "Passengers should keep their tickets until they have left the pier.",
    "Bicycles travel free of charge, but cars must be booked a day ahead.",
    "In stormy weather the crossing may be delayed or cancelled at short notice.",
    "Refreshments are served on the upper deck during the whole journey.",
    "Lost property is kept at the ticket desk for three months.",
};
const ocr_pages::TextBlock kBookSans{"/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf", 0, 20, 30, {100, 80}};

std::string joined_lines(const std::vector<std::string>& lines) {
  std::string text;
  for (const auto& line : lines) text += (text.empty() ? "" : "\n") + line;
  return text;
}

TEST_F(OnnxOcrBackendTest, ReadsEachLineOfATurnedPageWholeAndInOrder) {
  const cv::Mat page = ocr_pages::render_lines({1240, 400}, kBookSans, kFerryNotice);
  for (double degrees : {1.5, -1.5, 3.0, -3.0}) {
    EXPECT_EQ(read_text(ocr_pages::rotated(page, degrees)), joined_lines(kFerryNotice)) << degrees << " degrees";
  }
}

std::vector<std::string> words_of(const std::string& line) {
  std::vector<std::string> words;
  std::istringstream in(line);
  for (std::string word; in >> word;) words.push_back(word);
  return words;
}

// `read` holds the lines of `expected`, each with as many words, and nearly
// all of its words right: a letter misread here and there is allowed, a
// word gap lost or a line merged, split or out of order is not.
void expect_words_line_for_line(const std::string& read, const std::vector<std::string>& expected,
                                const std::string& what) {
  std::vector<std::string> lines;
  std::istringstream in(read);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  ASSERT_EQ(lines.size(), expected.size()) << what << ":\n" << read;
  size_t words = 0;
  size_t right = 0;
  for (size_t i = 0; i < lines.size(); ++i) {
    const auto want = words_of(expected[i]);
    const auto got = words_of(lines[i]);
    EXPECT_EQ(got.size(), want.size()) << what << ": \"" << lines[i] << "\"";
    for (size_t w = 0; w < std::min(got.size(), want.size()); ++w) right += got[w] == want[w] ? 1 : 0;
    words += want.size();
  }
  EXPECT_GE(static_cast<double>(right), 0.9 * static_cast<double>(words)) << what << ":\n" << read;
}

// Dust and noise leave isolated dark pixels all over a scan of small print;
// lines stay whole through them and words keep their spaces. A letter may
// still be misread next to a speck, so each line is held to its words, one
// for one, and the words to being nearly all right.
TEST_F(OnnxOcrBackendTest, ASpeckedPageKeepsItsWordsAndSpaces) {
  const ocr_pages::TextBlock small_print{kBookSans.font_file, 0, 16, 24, {100, 80}};
  const cv::Mat page = ocr_pages::render_lines({1240, 360}, small_print, kFerryNotice);
  for (unsigned seed : {1u, 2u}) {
    expect_words_line_for_line(read_text(ocr_pages::specked(page, 60, seed)), kFerryNotice,
                               "seed " + std::to_string(seed));
  }
}

// The page bowed as a page lifting off a desk bows: the middle of each line
// `lift` pixels below its ends (above them for a negative lift).
cv::Mat curled(const cv::Mat& page, double lift) {
  cv::Mat map_x(page.size(), CV_32F);
  cv::Mat map_y(page.size(), CV_32F);
  for (int y = 0; y < page.rows; ++y) {
    for (int x = 0; x < page.cols; ++x) {
      map_x.at<float>(y, x) = static_cast<float>(x);
      map_y.at<float>(y, x) = static_cast<float>(y - lift * std::sin(std::numbers::pi * x / page.cols));
    }
  }
  cv::Mat out;
  cv::remap(page, out, map_x, map_y, cv::INTER_LINEAR, cv::BORDER_CONSTANT, cv::Scalar(255, 255, 255));
  return out;
}

// On a photo of a curling page each line bows by a good part of the space
// between lines: the lines are still found, each read alone along its own
// curve rather than with halves of its neighbours, and in order, on a page
// turned in the picture and in grey print on grey paper as in a dim room.
TEST_F(OnnxOcrBackendTest, ReadsTheLinesOfACurledPageEachAlongItsCurve) {
  const ocr_pages::TextBlock small_print{kBookSans.font_file, 0, 16, 24, {100, 80}};
  const cv::Mat page = ocr_pages::render_lines({1240, 360}, small_print, kFerryNotice);
  struct Case {
    double lift;
    bool dim;
    double blur;
  };
  for (const Case c : {Case{9.0, false, 0.0}, Case{-9.0, false, 0.0}, Case{9.0, true, 0.0}, Case{9.0, true, 1.2},
                       Case{-9.0, true, 1.2}}) {
    cv::Mat photo = ocr_pages::rotated(curled(page, c.lift), 8.0);
    if (c.dim) photo.convertTo(photo, CV_8U, 0.5, 96.0);
    if (c.blur > 0.0) cv::GaussianBlur(photo, photo, cv::Size(0, 0), c.blur);
    expect_words_line_for_line(read_text(photo), kFerryNotice,
                               fmt::format("lift {}{}, blur {}", c.lift, c.dim ? ", dim" : "", c.blur));
  }
}

// A slight blur closes the narrow gaps between letters before those between
// words, and the recogniser then reads no space on a line at all; its word
// gaps are read from the picture.
TEST_F(OnnxOcrBackendTest, ABlurredPageKeepsItsWordGaps) {
  const ocr_pages::TextBlock small_print{kBookSans.font_file, 0, 16, 24, {100, 80}};
  const cv::Mat page = ocr_pages::render_lines({1240, 360}, small_print, kFerryNotice);
  for (const double sigma : {0.8, 1.0, 1.2}) {
    cv::Mat blurred;
    cv::GaussianBlur(page, blurred, cv::Size(0, 0), sigma);
    expect_words_line_for_line(read_text(blurred), kFerryNotice, "blur " + std::to_string(sigma));
  }
}

// Small print gives each letter under two of the recogniser's columns, and
// a doubled or narrow letter then goes missing ("geting", "stil", "fll").
const std::vector<std::string> kDoubledLetters = {
    "We will still be getting the full account of the killing tomorrow.",
    "All the little villages fell silent as the bells rang across the hills.",
    "She was sitting by the stall, telling her sister about the letter.",
    "The kitten kept running off, and nobody will follow it all the way.",
    "Betty called the office to tell them the bill was still unpaid.",
    "Tall grass filled the valley, and the mill wheel was falling apart.",
    "Small shells will roll off the wall if you keep hitting the ball.",
    "It is getting late; all the doll shops will soon be shutting.",
};

TEST_F(OnnxOcrBackendTest, SmallPrintKeepsItsDoubledLetters) {
  for (const auto& [font, height] : std::vector<std::pair<std::string, int>>{
           {"/usr/share/fonts/truetype/dejavu/DejaVuSerif.ttf", 20}, {kBookSans.font_file, 16}}) {
    const ocr_pages::TextBlock small_print{font, 0, height, height * 3 / 2, {100, 80}};
    const cv::Mat page = ocr_pages::render_lines({1240, 480}, small_print, kDoubledLetters);
    for (double degrees : {0.0, -1.5}) {
      EXPECT_EQ(read_text(ocr_pages::rotated(page, degrees)), joined_lines(kDoubledLetters))
          << font << " at " << height << " px, " << degrees << " degrees";
    }
  }
}

TEST_F(OnnxOcrBackendTest, ReadsATableRowByRow) {
  const std::vector<std::vector<std::string>> cells = {
      {"名称", "数量", "单价"},
      {"苹果", "120", "3.50"},
      {"香蕉", "85", "2.75"},
  };
  std::vector<TextLine> lines;
  for (size_t row = 0; row < cells.size(); ++row) {
    for (size_t col = 0; col < cells[row].size(); ++col) {
      lines.push_back(
          {cells[row][col], {90 + static_cast<int>(col) * 260, 70 + static_cast<int>(row) * 100}, 36});
    }
  }
  cv::Mat page = render_page({900, 420}, lines);
  for (int i = 0; i <= 3; ++i) {
    cv::line(page, {50, 40 + i * 100}, {830, 40 + i * 100}, cv::Scalar(0, 0, 0), 2);
  }
  for (int i = 0; i <= 3; ++i) {
    cv::line(page, {50 + i * 260, 40}, {50 + i * 260, 340}, cv::Scalar(0, 0, 0), 2);
  }
  EXPECT_EQ(read_text(page), "名称\n数量\n单价\n苹果\n120\n3.50\n香蕉\n85\n2.75");
}

// Lines of prose side by side with a clear gap running down between them
// are columns: the left one is read to its end before the right one.
TEST_F(OnnxOcrBackendTest, ReadsAPageOfTwoColumnsColumnByColumn) {
  const std::vector<std::string> left = {"Every morning the ferry leaves the", "harbour at seven and returns by noon.",
                                         "Passengers should keep their tickets", "until they have left the pier."};
  const std::vector<std::string> right = {"Bicycles travel free of charge, but", "cars must be booked a day ahead.",
                                          "In stormy weather the crossing may", "be delayed or cancelled at short notice."};
  cv::Mat page(400, 1240, CV_8UC3, cv::Scalar(255, 255, 255));
  ocr_pages::draw_lines(page, {kBookSans.font_file, 0, 20, 30, {100, 80}}, left);
  ocr_pages::draw_lines(page, {kBookSans.font_file, 0, 20, 30, {660, 80}}, right);
  std::vector<std::string> both = left;
  both.insert(both.end(), right.begin(), right.end());
  for (double degrees : {0.0, 4.0}) {
    EXPECT_EQ(read_text(ocr_pages::rotated(page, degrees)), joined_lines(both)) << degrees << " degrees";
  }
}

// Columns of Chinese stand two characters apart, as a book sets them. The
// detector may draw the last line of the left column and the short last
// line of the right one as one box across the gap, or a line's box may
// reach with blank paper into the gap; each column is still read to its end
// before the next. A heading across both columns is read as one line.
const ocr_pages::TextBlock kChineseLeftColumn{
    "/usr/share/fonts/opentype/noto/NotoSansCJK-Regular.ttc", 2, 24, 36, {110, 110}};
const ocr_pages::TextBlock kChineseRightColumn{
    kChineseLeftColumn.font_file, 2, 24, 36, {110 + 485 + 50, 110}};

// A4 at 150 dpi, so the detector sees the page scaled as it sees a scan.
cv::Mat chinese_columns(const std::vector<std::string>& left, const std::vector<std::string>& right) {
  cv::Mat page(1754, 1240, CV_8UC3, cv::Scalar(255, 255, 255));
  ocr_pages::draw_lines(page, kChineseLeftColumn, left);
  ocr_pages::draw_lines(page, kChineseRightColumn, right);
  return page;
}

std::vector<std::string> one_after_another(std::vector<std::string> first,
                                           const std::vector<std::string>& then) {
  first.insert(first.end(), then.begin(), then.end());
  return first;
}

const std::vector<std::string> kEndOfLeftColumn = {
    "在正月初一以前，永别了熟识的老屋，而且远", "离了熟识的故乡，搬家到我在谋食的异地去。",
    "第二日清早晨我到了我家的门口了。瓦楞上许", "多枯草的断茎当风抖着，正在说明这老屋难免",
    "易主的原因。几房的本家大约已经搬走了，所"};
const std::vector<std::string> kEndOfRightColumn = {
    "闪出一幅神异的图画来：深蓝的天空中挂着一", "轮金黄的圆月，下面是海边的沙地，都种着一",
    "望无际的碧绿的西瓜，其间有一个十一二岁的", "少年，项带银圈，手捏一柄钢叉，向一匹狗尽", "走了。"};

TEST_F(OnnxOcrBackendTest, ReadsChineseColumnsColumnByColumnBesideAShortLastLine) {
  EXPECT_EQ(read_text(chinese_columns(kEndOfLeftColumn, kEndOfRightColumn)),
            joined_lines(one_after_another(kEndOfLeftColumn, kEndOfRightColumn)));
}

TEST_F(OnnxOcrBackendTest, ReadsChineseColumnsColumnByColumnWhenABoxReachesIntoTheGap) {
  const std::vector<std::string> left = {"我到了自家的房外，我的母亲早已迎着出来了",
                                         "接着便飞出了八岁的侄儿宏儿。我的母亲很高",
                                         "兴，但也藏着许多凄凉的神情，教我坐下，歇"};
  const std::vector<std::string> right = {"远远的对面站着只是看。但我们终于谈到搬家",
                                          "的事。我说外间的寓所已经租定了，又买了几",
                                          "件家具，此外须将家里所有的木器卖去，再去"};
  EXPECT_EQ(read_text(chinese_columns(left, right)), joined_lines(one_after_another(left, right)));
}

TEST_F(OnnxOcrBackendTest, AChineseHeadingAcrossTwoColumnsStaysOneLine) {
  cv::Mat page = chinese_columns(kEndOfLeftColumn, kEndOfRightColumn);
  const std::string heading = "回到相隔二千余里别了二十余年的故乡";
  ocr_pages::draw_lines(page, {kChineseLeftColumn.font_file, 2, 32, 48, {348, 60}}, {heading});
  EXPECT_EQ(read_text(page), joined_lines(one_after_another(
                                 {heading}, one_after_another(kEndOfLeftColumn, kEndOfRightColumn))));
}

// On a photo turned by a few degrees the cells of a table row stand tens of
// pixels apart in height, and the short last line of a paragraph lower than
// the far end of the next paragraph's first line; read along the page's own
// lines, rows and paragraphs keep their order.
TEST_F(OnnxOcrBackendTest, ReadsATurnedTableRowByRow) {
  const std::vector<std::vector<std::string>> cells = {
      {"Item", "Qty", "Price"}, {"Apples", "12", "0.50"}, {"Pears", "4", "0.75"}, {"Bread", "2", "2.10"}};
  const std::vector<std::string> before = {"The order below was packed on Monday morning and will be",
                                           "sent today."};
  const std::vector<std::string> after = {"Please check every item against this list when the parcel",
                                          "arrives."};
  cv::Mat page(720, 1240, CV_8UC3, cv::Scalar(255, 255, 255));
  ocr_pages::draw_lines(page, {kBookSans.font_file, 0, 20, 30, {120, 80}}, before);
  std::string expected = joined_lines(before);
  for (size_t row = 0; row < cells.size(); ++row) {
    for (size_t col = 0; col < cells[row].size(); ++col) {
      const cv::Point at(140 + static_cast<int>(col) * 300, 200 + static_cast<int>(row) * 60);
      ocr_pages::draw_lines(page, {kBookSans.font_file, 0, 20, 30, at}, {cells[row][col]});
      expected += "\n" + cells[row][col];
    }
  }
  for (int i = 0; i <= 4; ++i) cv::line(page, {120, 185 + i * 60}, {1020, 185 + i * 60}, cv::Scalar(0, 0, 0), 2);
  for (int i = 0; i <= 3; ++i) cv::line(page, {120 + i * 300, 185}, {120 + i * 300, 425}, cv::Scalar(0, 0, 0), 2);
  ocr_pages::draw_lines(page, {kBookSans.font_file, 0, 20, 30, {120, 480}}, after);
  expected += "\n" + joined_lines(after);
  for (double degrees : {6.0, -6.0}) {
    EXPECT_EQ(read_text(ocr_pages::rotated(page, degrees)), expected) << degrees << " degrees";
  }
}

TEST_F(OnnxOcrBackendTest, PagesWithoutTextGiveTheEmptyText) {
  const cv::Mat blank(480, 640, CV_8UC3, cv::Scalar(255, 255, 255));
  const cv::Mat one_pixel(1, 1, CV_8UC3, cv::Scalar(0, 0, 0));
  const cv::Mat sliver(1, 3000, CV_8UC3, cv::Scalar(0, 0, 0));
  for (const cv::Mat& image : {blank, one_pixel, sliver}) {
    auto out = read(encode_png(image));
    ASSERT_TRUE(out) << image.size() << ": " << out.error().context;
    EXPECT_EQ(out->text, "") << image.size();
  }
}

TEST_F(OnnxOcrBackendTest, BadImagesAreRefusedAndTheBackEndStaysUsable) {
  const std::string text_file = "名称,数量\n苹果,120\n";
  auto bomb = encode_png(cv::Mat(8, 8, CV_8UC3, cv::Scalar(0, 0, 0)));
  // The header now claims 30000 × 30000 pixels.
  for (size_t at : {16u, 20u}) {
    bomb[at] = 0;
    bomb[at + 1] = 0;
    bomb[at + 2] = 0x75;
    bomb[at + 3] = 0x30;
  }
  auto truncated = encode_png(render_page({400, 200}, {{"截断", {40, 40}, 40}}));
  truncated.resize(truncated.size() / 2);

  const std::string decode_prefix = "图片解码失败（仅支持 png/jpg/webp/bmp 等常见格式）: ";
  struct Case {
    const char* what;
    std::vector<uint8_t> bytes;
    std::string exact;  // the whole message, when it is fixed
  };
  const std::vector<Case> cases = {
      {"no bytes", {}, "图片为空"},
      {"a text file", std::vector<uint8_t>(text_file.begin(), text_file.end()), ""},
      {"a picture too large to decode", bomb, ""},
      {"a truncated PNG", truncated, ""},
  };
  for (const auto& c : cases) {
    auto out = read(c.bytes);
    ASSERT_FALSE(out) << c.what;
    EXPECT_EQ(out.error().kind, EngineErrc::InvalidRequest) << c.what;
    if (!c.exact.empty()) {
      EXPECT_EQ(out.error().context, c.exact) << c.what;
    } else {
      // The decoder's own words follow the fixed part.
      EXPECT_TRUE(out.error().context.starts_with(decode_prefix)) << c.what << ": " << out.error().context;
      EXPECT_GT(out.error().context.size(), decode_prefix.size()) << c.what;
    }
  }
  EXPECT_EQ(read_text(render_page({600, 200}, {{"还能继续识别", {40, 60}, 40}})), "还能继续识别");
}

// A caller that leaves must free the engine soon, not after the last line of
// a long page: the check is asked before any work and again before each
// batch of lines, and the read ends at the first yes.
TEST_F(OnnxOcrBackendTest, CancellationIsAskedBeforeAnyWorkAndBetweenBatchesOfLines) {
  // Undecodable bytes: a request cancelled at once never reaches the decoder.
  int asked = 0;
  const llamacpp::CancelCheck cancelled = [&] {
    ++asked;
    return true;
  };
  const std::vector<uint8_t> not_an_image{'x', 'y', 'z'};
  auto out = read(not_an_image, cancelled);
  ASSERT_FALSE(out);
  EXPECT_EQ(out.error().kind, EngineErrc::Cancelled);
  EXPECT_EQ(llamacpp::engine_error_debug(out.error()), "Cancelled");
  EXPECT_EQ(asked, 1);

  std::vector<TextLine> lines;
  const std::vector<std::string> words = {"识别", "模型", "文本", "速度", "页面", "表格", "数量", "名称"};
  constexpr int kLines = 20;
  for (int i = 0; i < kLines; ++i) {
    lines.push_back({words[static_cast<size_t>(i) % words.size()] + words[static_cast<size_t>(i / 3) % words.size()],
                     {60 + (i % 2) * 400, 40 + i * 60},
                     36});
  }
  const auto page = encode_png(render_page({1000, 1300}, lines));

  // Said at the first, second (right after detection) or third ask: the
  // read ends there and nothing more is asked.
  for (int stop_at : {1, 2, 3}) {
    asked = 0;
    const llamacpp::CancelCheck leaves = [&] { return ++asked >= stop_at; };
    auto stopped = read(page, leaves);
    ASSERT_FALSE(stopped) << "stop at " << stop_at;
    EXPECT_EQ(stopped.error().kind, EngineErrc::Cancelled) << "stop at " << stop_at;
    EXPECT_EQ(asked, stop_at);
  }

  // A caller that stays gets every line, and was asked about between batches.
  asked = 0;
  const llamacpp::CancelCheck stays = [&] {
    ++asked;
    return false;
  };
  auto whole = read(page, stays);
  ASSERT_TRUE(whole) << whole.error().context;
  EXPECT_EQ(std::ranges::count(whole->text, '\n') + 1, kLines) << whole->text;
  EXPECT_GT(asked, 2);
}

TEST_F(OnnxOcrBackendTest, ResultCarriesOnlyTextAndTime) {
  auto out = read(encode_png(render_page({600, 200}, {{"结果字段", {40, 60}, 40}})));
  ASSERT_TRUE(out) << out.error().context;
  EXPECT_EQ(out->text, "结果字段");
  EXPECT_EQ(out->generated_tokens, 0u);
  EXPECT_FALSE(out->first_token_ms);
  EXPECT_FALSE(out->language);
  EXPECT_FALSE(out->architecture);
  EXPECT_GT(out->total_ms, 0u);
}

TEST_F(OnnxOcrBackendTest, AnswersOnlyTheOcrOperation) {
  llamacpp::InferenceBackend& engine = *backend_;
  auto chat = engine.chat({}, {}, {}, [](std::string_view) { return true; });
  ASSERT_FALSE(chat);
  ASSERT_TRUE(std::holds_alternative<llamacpp::GeneralError>(chat.error()));
  EXPECT_EQ(std::get<llamacpp::GeneralError>(chat.error()).message,
            "ONNX OCR 后端不支持对话生成（仅图像识别）");

  struct Refusal {
    const char* operation;
    llamacpp::EngineResult<bool> answer;
    std::string text;
  };
  auto as_bool = [](const auto& result) -> llamacpp::EngineResult<bool> {
    if (!result) return std::unexpected(result.error());
    return true;
  };
  const std::vector<Refusal> refusals = {
      {"count tokens", as_bool(engine.count_tokens({}, {})), "此后端不支持 token 计数（非对话模型）"},
      {"embed", as_bool(engine.embed({"文本"}, 512)), "ONNX OCR 后端不支持文本嵌入"},
      {"transcribe", as_bool(engine.transcribe({1, 2, 3}, 16, 3000, std::nullopt, {})),
       "ONNX OCR 后端不支持音频转写"},
  };
  for (const auto& r : refusals) {
    ASSERT_FALSE(r.answer) << r.operation;
    EXPECT_EQ(r.answer.error().kind, EngineErrc::InvalidRequest) << r.operation;
    EXPECT_EQ(r.answer.error().context, r.text) << r.operation;
  }
  EXPECT_FALSE(engine.transcribe_aligned({}, {1, 2, 3}, "文本", "zh"));
  EXPECT_FALSE(engine.transcribe_timestamped({1, 2, 3}, {}));
  EXPECT_FALSE(engine.tool_call_format());
  EXPECT_FALSE(engine.architecture());
  EXPECT_TRUE(engine.on_cpu());
  EXPECT_EQ(engine.engine_name(), "ort");
  EXPECT_EQ(read_text(render_page({600, 200}, {{"仍然加载", {40, 60}, 40}})), "仍然加载");
}

TEST(OnnxOcrBackendBuild, BadModelFilesAreBuildErrors) {
  ardvex::testing::TempDir dir;
  const fs::path garbage = dir.path() / "garbage.onnx";
  std::ofstream(garbage) << "not a graph";
  const fs::path truncated = dir.path() / "truncated.onnx";
  {
    std::ifstream in(kModels.detector, std::ios::binary);
    std::string bytes((std::istreambuf_iterator<char>(in)), {});
    std::ofstream(truncated, std::ios::binary) << bytes.substr(0, bytes.size() / 3);
  }
  struct Case {
    const char* what;
    OcrModelFiles files;
    std::string named;  // what the message must name
  };
  const std::vector<Case> cases = {
      {"detector is no graph", {garbage, kModels.recognizer, kModels.dictionary}, garbage.string()},
      {"detector is cut short", {truncated, kModels.recognizer, kModels.dictionary}, truncated.string()},
      {"recogniser is missing",
       {kModels.detector, dir.path() / "absent.onnx", kModels.dictionary},
       "absent.onnx"},
      {"detector given as the recogniser",
       {kModels.detector, kModels.detector, kModels.dictionary},
       kModels.detector.string()},
      {"dictionary is missing", {kModels.detector, kModels.recognizer, dir.path() / "keys.txt"}, "keys.txt"},
  };
  for (const auto& c : cases) {
    auto built = build_onnx_ocr_backend(c.files.detector, c.files.recognizer, c.files.dictionary);
    ASSERT_FALSE(built) << c.what;
    EXPECT_TRUE(built.error().starts_with("建 RapidOCR 管线失败: ")) << c.what << ": " << built.error();
    EXPECT_NE(built.error().find(c.named), std::string::npos) << c.what << ": " << built.error();
  }
}

}  // namespace
}  // namespace ardvex::onnx
