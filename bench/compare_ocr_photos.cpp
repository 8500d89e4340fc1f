// How well the OCR back end reads the pages of compare_ocr_pages when they
// are blurred, set in two columns, hold a ruled table, are turned further, or
// are photographed with a phone, next to tesseract 5 (--psm 3) on the same
// files. Pages: A4 at 150 dpi (1240 × 1754), Alice in DejaVu Serif 20 px and
// DejaVu Sans 16 px, 故乡 in Noto Sans CJK 24 px and Noto Serif CJK 26 px.
// Rows: the page blurred (Gaussian, sigma 0.8 / 1.0 / 1.2); the text set in
// two columns; a page with a small ruled table between two paragraphs;
// turned by 4° and 8°; a phone photo (the page on a desk filling 85 % of the
// height of a 1500 × 2000 frame, held upright, a keystone of 5 %, turned 4°,
// uneven light, blur 0.8, camera noise, JPEG 60); and all the damage at once
// (keystone 8 %, turned 8°, a shadow band, halved contrast, a slight page
// curl, blur 1.2, noise, JPEG 60). Every random draw has a fixed seed.
// Scored as compare_ocr_pages scores: words in reading order for English
// (columns one after the other, a table row by row), characters for Chinese;
// then seconds per page of each reader, and a closing row of means and sums.
// Set up: apt-get install tesseract-ocr tesseract-ocr-eng tesseract-ocr-chi-sim
// (scripts/bootstrap --bench). Run: cmake --build build --target
// compare_ocr_photos && build/bin/compare_ocr_photos [--pages
// serif,sans,chinese,chinese-serif] [--rows "blur 0.8,phone photo"]
// [--no-tesseract] [--text] [--misses] [--save DIR].
#include <fmt/format.h>
#include <unistd.h>

#include <cmath>
#include <filesystem>
#include <functional>
#include <numbers>
#include <opencv2/freetype.hpp>
#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>
#include <stdexcept>
#include <string>
#include <vector>

#include "ocr/render_page.hpp"
#include "ocr_compare_common.hpp"
#include "ocr_compare_pages.hpp"

namespace {

namespace fs = std::filesystem;
using namespace ardvex;
using namespace ardvex::ocr_compare;

const cv::Size kA4At150Dpi{1240, 1754};
constexpr int kPageMargin = 110;
constexpr int kColumnGap = 50;
const cv::Size kPhotoFrame{1500, 2000};

std::vector<PageKind> photo_page_kinds() {
  auto kinds = page_kinds();
  kinds.push_back({"chinese-serif", "/usr/share/fonts/opentype/noto/NotoSerifCJK-Regular.ttc", 2, 26, true});
  return kinds;
}

struct Page {
  cv::Mat image;     // 8-bit grey
  std::string text;  // in reading order, one line or table row a line
};

class PageWriter {
 public:
  explicit PageWriter(const PageKind& kind) : kind_(kind), font_(cv::freetype::createFreeType2()) {
    font_->loadFontData(kind.font_file, kind.face);
    page_.image = cv::Mat(kA4At150Dpi, CV_8UC3, cv::Scalar(255, 255, 255));
  }

  int pitch() const { return kind_.height * 3 / 2; }
  cv::freetype::FreeType2& font() { return *font_; }

  void draw(const std::string& text, cv::Point at) {
    font_->putText(page_.image, text, at, kind_.height, cv::Scalar(0, 0, 0), cv::FILLED, cv::LINE_AA, false);
  }
  // Draws `lines` one under another from `at`; returns the top of the next.
  int draw_lines(const std::vector<std::string>& lines, cv::Point at) {
    for (const auto& line : lines) {
      draw(line, at);
      page_.text += line + "\n";
      at.y += pitch();
    }
    return at.y;
  }
  void add_text(const std::string& text) { page_.text += text; }
  void rule(cv::Point from, cv::Point to) { cv::line(page_.image, from, to, cv::Scalar(0, 0, 0), 2, cv::LINE_AA); }
  int text_width(const std::string& text) {
    int baseline = 0;
    return font_->getTextSize(text, kind_.height, cv::FILLED, &baseline).width;
  }
  Page take() {
    cv::cvtColor(page_.image, page_.image, cv::COLOR_BGR2GRAY);
    return std::move(page_);
  }

 private:
  const PageKind& kind_;
  cv::Ptr<cv::freetype::FreeType2> font_;
  Page page_;
};

size_t lines_between(int top, int bottom, int pitch) { return static_cast<size_t>((bottom - top) / pitch); }

Page single_column(const PageKind& kind) {
  PageWriter writer(kind);
  auto lines = wrapped(kind, writer.font(), kA4At150Dpi.width - 2 * kPageMargin);
  lines.resize(std::min(lines.size(), lines_between(kPageMargin, kA4At150Dpi.height - kPageMargin, writer.pitch())));
  writer.draw_lines(lines, {kPageMargin, kPageMargin});
  return writer.take();
}

// The text runs down the left column, then down the right one.
Page two_columns(const PageKind& kind) {
  PageWriter writer(kind);
  const int width = (kA4At150Dpi.width - 2 * kPageMargin - kColumnGap) / 2;
  auto lines = wrapped(kind, writer.font(), width);
  const size_t fitting = lines_between(kPageMargin, kA4At150Dpi.height - kPageMargin, writer.pitch());
  lines.resize(std::min(lines.size(), 2 * fitting));
  // A text too short to fill both is shared out evenly.
  const size_t per_column = std::min(fitting, (lines.size() + 1) / 2);
  const std::vector<std::string> left(lines.begin(), lines.begin() + static_cast<long>(per_column));
  const std::vector<std::string> right(lines.begin() + static_cast<long>(per_column), lines.end());
  writer.draw_lines(left, {kPageMargin, kPageMargin});
  writer.draw_lines(right, {kPageMargin + width + kColumnGap, kPageMargin});
  return writer.take();
}

std::vector<std::vector<std::string>> table_cells(bool chinese) {
  if (chinese) {
    return {{"人物", "地方", "次数"},
            {"闰土", "海边的沙地", "十二"},
            {"母亲", "老屋", "九"},
            {"宏儿", "门口", "五"},
            {"我", "船舱中", "二十"}};
  }
  return {{"Who", "Where", "Times"},
          {"Alice", "the bank", "12"},
          {"White Rabbit", "under the hedge", "7"},
          {"her sister", "on the bank", "3"},
          {"the Antipathies", "down the well", "1"}};
}

// A paragraph, a ruled table of three columns read row by row, and the
// paragraph's next lines.
Page with_table(const PageKind& kind) {
  PageWriter writer(kind);
  const auto lines = wrapped(kind, writer.font(), kA4At150Dpi.width - 2 * kPageMargin);
  // Ten lines before the table and twelve after it, or the text shared
  // out so when it is shorter.
  const size_t before = std::min<size_t>(10, lines.size() / 2);
  const size_t after = std::min<size_t>(12, lines.size() - before);
  const auto line_at = [&](size_t n) { return lines.begin() + static_cast<std::ptrdiff_t>(n); };
  int y = writer.draw_lines({lines.begin(), line_at(before)}, {kPageMargin, kPageMargin});

  const auto cells = table_cells(kind.chinese);
  const int row_height = kind.height * 2 + 8;
  const int table_top = y + kind.height;
  const std::vector<int> column_x = {kPageMargin, kPageMargin + 330, kPageMargin + 700, kPageMargin + 900};
  for (size_t r = 0; r < cells.size(); ++r) {
    const int top = table_top + static_cast<int>(r) * row_height;
    std::string row_text;
    for (size_t c = 0; c < cells[r].size(); ++c) {
      writer.draw(cells[r][c], {column_x[c] + 14, top + (row_height - kind.height) / 2 - kind.height / 8});
      row_text += (c == 0 || kind.chinese ? "" : " ") + cells[r][c];
    }
    writer.add_text(row_text + "\n");
  }
  const int table_bottom = table_top + static_cast<int>(cells.size()) * row_height;
  for (size_t r = 0; r <= cells.size(); ++r) {
    const int at = table_top + static_cast<int>(r) * row_height;
    writer.rule({column_x.front(), at}, {column_x.back(), at});
  }
  for (const int x : column_x) writer.rule({x, table_top}, {x, table_bottom});

  writer.draw_lines({line_at(before), line_at(before + after)},
                    {kPageMargin, table_bottom + kind.height * 3 / 2});
  return writer.take();
}

// How a phone photo of the page is damaged.
struct Photo {
  double keystone;  // the far edge this much narrower than the near one
  double degrees;
  bool shadow;
  bool low_contrast;
  bool curl;
  double blur;
};

// A desk a little darker in one corner than the other, with a faint
// blotchy grain.
cv::Mat desk(cv::RNG& random) {
  cv::Mat blotches(6, 8, CV_32F);
  random.fill(blotches, cv::RNG::NORMAL, 0.0, 10.0);
  cv::resize(blotches, blotches, kPhotoFrame, 0, 0, cv::INTER_CUBIC);
  cv::Mat out(kPhotoFrame, CV_32F);
  for (int y = 0; y < out.rows; ++y) {
    for (int x = 0; x < out.cols; ++x) {
      out.at<float>(y, x) = 120.0f - 30.0f * static_cast<float>(x + y) / static_cast<float>(out.cols + out.rows) +
                            blotches.at<float>(y, x);
    }
  }
  return out;
}

// The page bowed as a page lifting off a desk bows: the middle of each line
// a few pixels below its ends.
cv::Mat curled(const cv::Mat& page) {
  cv::Mat map_x(page.size(), CV_32F);
  cv::Mat map_y(page.size(), CV_32F);
  const double lift = 0.005 * page.rows;
  for (int y = 0; y < page.rows; ++y) {
    for (int x = 0; x < page.cols; ++x) {
      const double across = static_cast<double>(x) / page.cols;
      map_x.at<float>(y, x) = static_cast<float>(x);
      map_y.at<float>(y, x) = static_cast<float>(y - lift * std::sin(std::numbers::pi * across));
    }
  }
  cv::Mat out;
  cv::remap(page, out, map_x, map_y, cv::INTER_LINEAR, cv::BORDER_CONSTANT, cv::Scalar(255));
  return out;
}

// Light falling off from one corner of the frame to the other, and a soft
// band of shadow across the page when asked.
cv::Mat light(bool shadow) {
  cv::Mat out(kPhotoFrame, CV_32F);
  const double diagonal = std::hypot(kPhotoFrame.width, kPhotoFrame.height);
  for (int y = 0; y < out.rows; ++y) {
    for (int x = 0; x < out.cols; ++x) {
      double level = 1.0 - 0.28 * std::hypot(x, y) / diagonal;
      if (shadow) {
        // A band about 260 px wide running down the frame at a slant.
        const double across = (x - 0.35 * kPhotoFrame.width) + 0.3 * (y - 0.5 * kPhotoFrame.height);
        const double inside = 1.0 / (1.0 + std::exp((std::abs(across) - 130.0) / 25.0));
        level *= 1.0 - 0.45 * inside;
      }
      out.at<float>(y, x) = static_cast<float>(level);
    }
  }
  return out;
}

std::vector<uint8_t> photographed(const cv::Mat& page, const Photo& photo, unsigned seed) {
  cv::RNG random(seed);
  cv::Mat paper = photo.curl ? curled(page) : page;
  paper.convertTo(paper, CV_32F);
  if (photo.low_contrast) paper = 96.0 + paper * 0.5;
  else paper = paper * 0.95;

  const double height = 0.85 * kPhotoFrame.height;
  const double width = height * page.cols / page.rows;
  const cv::Point2d centre(kPhotoFrame.width / 2.0, kPhotoFrame.height / 2.0);
  const double top_half = width * (1.0 - photo.keystone) / 2.0;
  const double bottom_half = width / 2.0;
  std::vector<cv::Point2d> corners = {{-top_half, -height / 2},
                                      {top_half, -height / 2},
                                      {bottom_half, height / 2},
                                      {-bottom_half, height / 2}};
  const double turn = -photo.degrees * std::numbers::pi / 180.0;
  std::vector<cv::Point2f> to;
  for (const auto& c : corners) {
    to.emplace_back(static_cast<float>(centre.x + c.x * std::cos(turn) - c.y * std::sin(turn)),
                    static_cast<float>(centre.y + c.x * std::sin(turn) + c.y * std::cos(turn)));
  }
  const std::vector<cv::Point2f> from = {{0.0f, 0.0f},
                                         {static_cast<float>(page.cols), 0.0f},
                                         {static_cast<float>(page.cols), static_cast<float>(page.rows)},
                                         {0.0f, static_cast<float>(page.rows)}};
  cv::Mat frame = desk(random);
  cv::warpPerspective(paper, frame, cv::getPerspectiveTransform(from, to), kPhotoFrame, cv::INTER_LINEAR,
                      cv::BORDER_TRANSPARENT);
  frame = frame.mul(light(photo.shadow));
  cv::GaussianBlur(frame, frame, cv::Size(0, 0), photo.blur);
  cv::Mat noise(kPhotoFrame, CV_32F);
  random.fill(noise, cv::RNG::NORMAL, 0.0, 5.0);
  frame += noise;
  cv::Mat grey;
  frame.convertTo(grey, CV_8U);
  std::vector<uint8_t> bytes;
  if (!cv::imencode(".jpg", grey, bytes, {cv::IMWRITE_JPEG_QUALITY, 60})) {
    throw std::runtime_error("cannot encode a photographed page");
  }
  return bytes;
}

std::vector<uint8_t> png(const cv::Mat& image) {
  std::vector<uint8_t> bytes;
  if (!cv::imencode(".png", image, bytes)) throw std::runtime_error("cannot encode a benchmark page");
  return bytes;
}

cv::Mat blurred(const cv::Mat& page, double sigma) {
  cv::Mat out;
  cv::GaussianBlur(page, out, cv::Size(0, 0), sigma);
  return out;
}

struct Row {
  std::string name;
  std::string extension;
  // The page and the image of it the row reads.
  std::function<Page(const PageKind&)> page;
  std::function<std::vector<uint8_t>(const cv::Mat&)> image;
};

std::vector<Row> rows() {
  const auto as_png = [](const cv::Mat& page) { return png(page); };
  const auto blur = [](double sigma) {
    return [sigma](const cv::Mat& page) { return png(blurred(page, sigma)); };
  };
  const auto turned = [](double degrees) {
    return [degrees](const cv::Mat& page) { return png(onnx::ocr_pages::rotated(page, degrees)); };
  };
  const Photo phone{0.05, 4.0, false, false, false, 0.8};
  const Photo everything{0.08, 8.0, true, true, true, 1.2};
  return {
      {"blur 0.8", ".png", single_column, blur(0.8)},
      {"blur 1.0", ".png", single_column, blur(1.0)},
      {"blur 1.2", ".png", single_column, blur(1.2)},
      {"two columns", ".png", two_columns, as_png},
      {"table", ".png", with_table, as_png},
      {"turned +4", ".png", single_column, turned(4.0)},
      {"turned -8", ".png", single_column, turned(-8.0)},
      {"phone photo", ".jpg", single_column, [phone](const cv::Mat& page) { return photographed(page, phone, 2026); }},
      {"phone photo, table", ".jpg", with_table,
       [phone](const cv::Mat& page) { return photographed(page, phone, 2027); }},
      {"phone photo, two columns", ".jpg", two_columns,
       [phone](const cv::Mat& page) { return photographed(page, phone, 2028); }},
      {"all damage", ".jpg", single_column,
       [everything](const cv::Mat& page) { return photographed(page, everything, 2029); }},
  };
}

}  // namespace

int main(int argc, char** argv) {
  const auto built = ocr_compare::cached_models_backend();
  if (!built) return 1;
  PageTable table(*built, compare_options(argc, argv),
                  fs::temp_directory_path() / fmt::format("ardvex-ocr-photos-{}", ::getpid()));
  for (const auto& kind : photo_page_kinds()) {
    if (!wanted(table.options().only_pages, kind.name)) continue;
    for (const auto& row : rows()) {
      if (!wanted(table.options().only_rows, row.name)) continue;
      const Page page = row.page(kind);
      table.row(kind, row.name, row.image(page.image), row.extension, page.text);
    }
  }
  table.print_totals();
  return 0;
}
