// How exactly the OCR back end reads single lines of small text, next to
// tesseract 5 on the same files: English sentences in DejaVu Sans and Serif
// and Chinese sentences in Noto Sans CJK, drawn at 12 to 48 pixels and saved
// as PNG and as JPEG of quality 80 (what screenshots and scans are).
// Per row: exact lines, character error rate (edit distance over the
// reference's characters) and milliseconds per line of each; the ratio
// column is ardvex's time per line over tesseract's.
// Set up: scripts/bootstrap --bench (installs tesseract and its eng and
// chi_sim data). Run: cmake --build build --target compare_ocr_small_text &&
// build/bin/compare_ocr_small_text [--sizes 14,16,20] [--no-tesseract] [--misses]
// (--misses writes each line this back end misread to standard error).
#include <fmt/format.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "ardvex/common/utf8.hpp"
#include "ocr/render_page.hpp"
#include "ocr_compare_common.hpp"

namespace {

namespace fs = std::filesystem;
using namespace ardvex;
using Clock = std::chrono::steady_clock;

struct Script {
  const char* name;
  const char* tesseract_language;
  std::vector<std::pair<std::string, int>> fonts;  // file and face
  std::vector<std::string> lines;
};

std::vector<Script> scripts() {
  const std::string dejavu = "/usr/share/fonts/truetype/dejavu/";
  const std::string cjk = "/usr/share/fonts/opentype/noto/NotoSansCJK-Regular.ttc";
  return {
      {"English",
       "eng",
       {{dejavu + "DejaVuSans.ttf", 0}, {dejavu + "DejaVuSerif.ttf", 0}},
       {"The quick brown fox jumps over the lazy dog.", "Call me at 555-0134 tomorrow.",
        "Quality matters more than speed.", "Please send the report by Friday.",
        "Invoice 20240817 is due in 30 days.", "The meeting starts at 9:30 am sharp.",
        "Open the file and press Save.", "Total amount: $1,284.50", "Turn left at the second light.",
        "We shipped version 2.4 last week.", "Error: the disk is almost full.",
        "Keep this door closed at all times.", "Room 214 is on the second floor.",
        "Thanks for your help with the move.", "Battery level is low, plug in now.",
        "Read the manual before you start."}},
      {"Chinese",
       "chi_sim",
       {{cjk, 2}},
       {"本地模型推理引擎", "第二季度销售报告", "表格中的数据需要核对", "会议纪要和后续行动",
        "请在周五之前提交报告", "文件已经保存到桌面", "识别中文文本的准确率", "小号字体也能看清",
        "今天下午三点开会", "发票将在三十天内到期", "请勿在此处停车", "电池电量不足请充电",
        "欢迎使用本地服务", "系统正在更新请稍候", "明天的天气晴转多云", "感谢您的耐心等待"}},
  };
}

std::u32string code_points(const std::string& text) {
  std::u32string out;
  for (size_t at = 0; at < text.size();) {
    const auto c = decode_utf8_lossy(text, at);
    out.push_back(c.code_point);
    at += c.length;
  }
  return out;
}

std::string trimmed(std::string text) {
  const auto first = text.find_first_not_of(" \t\r\n\f");
  if (first == std::string::npos) return {};
  const auto last = text.find_last_not_of(" \t\r\n\f");
  return text.substr(first, last - first + 1);
}

// Tesseract's word gaps in Chinese come out as spaces between characters.
std::string without_spaces(const std::string& text) {
  std::string out;
  for (char c : text)
    if (c != ' ') out.push_back(c);
  return out;
}

struct Tally {
  size_t lines = 0;
  size_t exact = 0;
  size_t errors = 0;
  size_t characters = 0;
  double seconds = 0.0;

  void add(const std::string& expected, const std::string& read, double took) {
    ++lines;
    exact += read == expected ? 1 : 0;
    errors += ocr_compare::edit_distance(code_points(expected), code_points(read));
    characters += code_points(expected).size();
    seconds += took;
  }
  double cer() const { return characters == 0 ? 0.0 : static_cast<double>(errors) / characters; }
  double ms_per_line() const { return lines == 0 ? 0.0 : seconds * 1000.0 / lines; }
};

std::optional<std::string> tesseract(const fs::path& image, const char* language, const fs::path& scratch) {
  auto read = ocr_compare::tesseract(image, language, "7", scratch);
  if (!read) return std::nullopt;
  return trimmed(*read);
}

std::vector<int> parse_sizes(const std::string& list) {
  std::vector<int> sizes;
  std::istringstream in(list);
  std::string item;
  while (std::getline(in, item, ',')) sizes.push_back(std::stoi(item));
  return sizes;
}

}  // namespace

int main(int argc, char** argv) {
  std::vector<int> sizes{12, 14, 16, 20, 24, 32, 48};
  bool with_tesseract = fs::exists("/usr/bin/tesseract");
  bool show_misses = false;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    if (arg == "--sizes" && i + 1 < argc) sizes = parse_sizes(argv[++i]);
    if (arg == "--no-tesseract") with_tesseract = false;
    if (arg == "--misses") show_misses = true;
  }
  if (!with_tesseract) std::fprintf(stderr, "tesseract left out (scripts/bootstrap --bench installs it)\n");

  const auto built = ocr_compare::cached_models_backend();
  if (!built) return 1;
  auto& backend = *built;
  const fs::path scratch = fs::temp_directory_path() / fmt::format("ardvex-ocr-bench-{}", ::getpid());
  fs::create_directories(scratch);

  fmt::print("| lines | px | file | n | ardvex exact | ardvex CER | ardvex ms | tesseract exact | tesseract CER "
             "| tesseract ms | time ratio |\n|---|---|---|---|---|---|---|---|---|---|---|\n");
  for (const auto& script : scripts()) {
    for (int size : sizes) {
      for (const char* format : {".png", ".jpg"}) {
        Tally ours, theirs;
        for (const auto& [font, face] : script.fonts) {
          for (const auto& text : script.lines) {
            const cv::Mat line = onnx::ocr_pages::render_line(font, size, text, face);
            const std::vector<uint8_t> bytes = std::string(format) == ".jpg" ? onnx::ocr_pages::encode_jpeg(line)
                                                                            : onnx::ocr_pages::encode_png(line);

            const auto started = Clock::now();
            auto read = backend.ocr(bytes, 0, 0, {});
            const double took = std::chrono::duration<double>(Clock::now() - started).count();
            const std::string got = read ? read->text : std::string();
            ours.add(text, got, took);
            if (show_misses && got != text) std::fprintf(stderr, "%d px %s: \"%s\"\n", size, format, got.c_str());

            if (with_tesseract) {
              const fs::path file = scratch / (std::string("line") + format);
              std::ofstream(file, std::ios::binary)
                  .write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
              const auto tess_started = Clock::now();
              auto tess = tesseract(file, script.tesseract_language, scratch);
              const double tess_took = std::chrono::duration<double>(Clock::now() - tess_started).count();
              std::string theirs_read = tess.value_or("");
              if (std::string(script.name) == "Chinese") theirs_read = without_spaces(theirs_read);
              theirs.add(text, theirs_read, tess_took);
            }
          }
        }
        fmt::print("| {} | {} | {} | {} | {} | {:.3f} | {:.1f} | {} | {} | {} | {} |\n", script.name, size,
                   format + 1, ours.lines, ours.exact, ours.cer(), ours.ms_per_line(),
                   with_tesseract ? fmt::to_string(theirs.exact) : "-",
                   with_tesseract ? fmt::format("{:.3f}", theirs.cer()) : "-",
                   with_tesseract ? fmt::format("{:.1f}", theirs.ms_per_line()) : "-",
                   with_tesseract && theirs.ms_per_line() > 0
                       ? fmt::format("{:.2f}", ours.ms_per_line() / theirs.ms_per_line())
                       : "-");
        std::fflush(stdout);
      }
    }
  }
  fs::remove_all(scratch);
  return 0;
}
