// How well the OCR back end reads whole pages as scanners and phones give
// them, next to tesseract 5 (--psm 3) on the same files. Three A4 pages at
// 150 dpi (1240 × 1754) of public-domain prose: English from "Alice's
// Adventures in Wonderland" in DejaVu Serif at 20 px and in DejaVu Sans at
// 16 px, and Chinese from Lu Xun's "故乡" in Noto Sans CJK at 24 px. Each page
// is read clean, turned by ±0.5°, ±1.5° and ±3°, with dark specks (one pixel
// in 60), blurred (Gaussian, sigma 0.6), as JPEG of quality 70, and with a
// turn of 0.7°, blur, specks and JPEG together.
// Per row: word accuracy for English (1 − word edit distance over the
// reference's words, so a lost space costs a word) and character accuracy for
// Chinese (white space left out), and seconds per page of each.
// Set up: apt-get install tesseract-ocr tesseract-ocr-eng tesseract-ocr-chi-sim
// (scripts/bootstrap --bench). Run: cmake --build build --target
// compare_ocr_pages && build/bin/compare_ocr_pages [--pages serif,sans,chinese]
// [--rows "clean,turned +1.5"] [--no-tesseract] [--text] [--misses] [--save DIR]
// (--text writes what this back end read to standard error, --misses where it
// differs from the page; --save keeps the page images).
#include <fmt/format.h>
#include <unistd.h>

#include <filesystem>
#include <opencv2/freetype.hpp>
#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>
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

struct Page {
  cv::Mat image;
  std::string text;  // the lines joined by newlines
};

Page render_page(const PageKind& kind) {
  auto font = cv::freetype::createFreeType2();
  font->loadFontData(kind.font_file, kind.face);
  const onnx::ocr_pages::TextBlock block{kind.font_file, kind.face, kind.height, kind.height * 3 / 2,
                                         {kPageMargin, kPageMargin}};
  std::vector<std::string> lines = wrapped(kind, *font, kA4At150Dpi.width - 2 * kPageMargin);
  const auto fitting = static_cast<size_t>((kA4At150Dpi.height - 2 * kPageMargin) / block.pitch);
  if (lines.size() > fitting) lines.resize(fitting);
  Page page;
  cv::cvtColor(onnx::ocr_pages::render_lines(kA4At150Dpi, block, lines), page.image, cv::COLOR_BGR2GRAY);
  for (const auto& line : lines) page.text += line + "\n";
  return page;
}

cv::Mat blurred(const cv::Mat& page) {
  cv::Mat out;
  cv::GaussianBlur(page, out, cv::Size(0, 0), 0.6);
  return out;
}

std::vector<uint8_t> encoded(const cv::Mat& image, bool jpeg) {
  std::vector<uint8_t> bytes;
  const bool ok = jpeg ? cv::imencode(".jpg", image, bytes, {cv::IMWRITE_JPEG_QUALITY, 70})
                       : cv::imencode(".png", image, bytes);
  if (!ok) throw std::runtime_error("cannot encode a benchmark page");
  return bytes;
}

struct Variant {
  std::string name;
  double degrees = 0.0;
  bool specks = false;
  bool blur = false;
  bool jpeg = false;
};

std::vector<Variant> variants() {
  return {
      {"clean", 0.0},
      {"turned +0.5", 0.5},
      {"turned -0.5", -0.5},
      {"turned +1.5", 1.5},
      {"turned -1.5", -1.5},
      {"turned +3", 3.0},
      {"turned -3", -3.0},
      {"specks", 0.0, true},
      {"blur", 0.0, false, true},
      {"jpeg q70", 0.0, false, false, true},
      {"turned 0.7 + blur + specks + jpeg", 0.7, true, true, true},
  };
}

std::vector<uint8_t> variant_bytes(const cv::Mat& page, const Variant& variant) {
  cv::Mat image = page;
  if (variant.degrees != 0.0) image = onnx::ocr_pages::rotated(image, variant.degrees);
  if (variant.blur) image = blurred(image);
  if (variant.specks) image = onnx::ocr_pages::specked(image, 60, 20261228);
  return encoded(image, variant.jpeg);
}

}  // namespace

int main(int argc, char** argv) {
  const auto built = ocr_compare::cached_models_backend();
  if (!built) return 1;
  PageTable table(*built, compare_options(argc, argv),
                  fs::temp_directory_path() / fmt::format("ardvex-ocr-pages-{}", ::getpid()));
  for (const auto& kind : page_kinds()) {
    if (!wanted(table.options().only_pages, kind.name)) continue;
    const Page page = render_page(kind);
    for (const auto& variant : variants()) {
      if (!wanted(table.options().only_rows, variant.name)) continue;
      table.row(kind, variant.name, variant_bytes(page.image, variant), variant.jpeg ? ".jpg" : ".png", page.text);
    }
  }
  table.print_totals();
  return 0;
}
