// Draws the built-in OCR page of `ardvex bench`: one A4 page at 150 dpi
// (1240 × 1754), 8-bit grey, Chinese and English text with a title and a
// ruled table. Run once by make_bench_materials.sh; the PNG it writes is
// committed, because a benchmark material must not change between builds.
//
// Usage: make_bench_page OUT.png
#include <cstdio>
#include <fstream>
#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>
#include <string>
#include <vector>

#include "ocr/render_page.hpp"

namespace {

using ardvex::onnx::ocr_pages::TextLine;

constexpr int kWidth = 1240;
constexpr int kHeight = 1754;
constexpr int kMargin = 110;

std::vector<TextLine> page_text(int table_top, int row_height, const std::vector<int>& column_x) {
  std::vector<TextLine> lines = {
      {"本地推理跑分说明 Local Inference Benchmark", {kMargin, 120}, 46},
      {"第 1 页 · 版本 v1 · 2026 年", {kMargin, 200}, 26},
      {"一、为什么要跑分", {kMargin, 290}, 34},
      {"在本机运行大模型时，生成速度通常受内存带宽限制，", {kMargin, 350}, 30},
      {"而首字延迟主要取决于 prefill 阶段的算力。", {kMargin, 398}, 30},
      {"The engine reads every weight once per generated token,", {kMargin, 446}, 30},
      {"so memory bandwidth sets the upper limit of decode speed.", {kMargin, 494}, 30},
      {"二、主要指标", {kMargin, 580}, 34},
  };
  const std::vector<std::vector<std::string>> rows = {
      {"指标 Metric", "含义", "单位 Unit"},
      {"首字延迟 TTFT", "从请求到第一个字", "ms"},
      {"预填充 Prefill", "输入每秒处理的 token", "tok/s"},
      {"生成 Decode", "逐 token 解码的速度", "tok/s"},
      {"峰值内存 Peak RSS", "进程常驻内存的最大值", "GB"},
      {"每页耗时 Page", "识别一页文档的时间", "ms"},
  };
  for (std::size_t r = 0; r < rows.size(); ++r) {
    for (std::size_t c = 0; c < rows[r].size(); ++c) {
      const int y = table_top + static_cast<int>(r) * row_height + (row_height - 28) / 2;
      lines.push_back({rows[r][c], {column_x[c] + 16, y}, 28});
    }
  }
  const int after = table_top + static_cast<int>(rows.size()) * row_height + 70;
  const std::vector<std::string> closing = {
      "三、注意事项",
      "每个模型重复测量数次并取中位数，单次偏慢不会决定结果。",
      "后台常驻模型、笔记本降频和慢速外置盘都会影响读数，",
      "因此记录里同时保存了机器与引擎的环境指纹。",
      "Records from two machines are only comparable",
      "when the preset, its version and the material match.",
  };
  for (std::size_t i = 0; i < closing.size(); ++i) {
    const int height = i == 0 ? 34 : 30;
    const int y = after + (i == 0 ? 0 : 60 + static_cast<int>(i - 1) * 48);
    lines.push_back({closing[i], {kMargin, y}, height});
  }
  lines.push_back({"ardvex bench · ocr-page v1 · 1 / 1", {kMargin, kHeight - 120}, 22});
  return lines;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fputs("usage: make_bench_page OUT.png\n", stderr);
    return 2;
  }
  constexpr int kTableTop = 650;
  constexpr int kRowHeight = 64;
  constexpr int kRows = 6;
  const std::vector<int> column_x = {kMargin, kMargin + 360, kMargin + 820, kWidth - kMargin};
  cv::Mat page =
      ardvex::onnx::ocr_pages::render_page({kWidth, kHeight}, page_text(kTableTop, kRowHeight, column_x));
  const cv::Scalar ink(0, 0, 0);
  for (int r = 0; r <= kRows; ++r) {
    const int y = kTableTop + r * kRowHeight;
    cv::line(page, {column_x.front(), y}, {column_x.back(), y}, ink, r == 0 || r == 1 || r == kRows ? 3 : 1);
  }
  for (const int x : column_x) cv::line(page, {x, kTableTop}, {x, kTableTop + kRows * kRowHeight}, ink, 1);
  cv::line(page, {kMargin, 265}, {kWidth - kMargin, 265}, ink, 2);

  cv::Mat grey;
  cv::cvtColor(page, grey, cv::COLOR_BGR2GRAY);
  std::vector<unsigned char> png;
  if (!cv::imencode(".png", grey, png, {cv::IMWRITE_PNG_COMPRESSION, 9})) {
    std::fputs("cannot encode the page as PNG\n", stderr);
    return 1;
  }
  std::ofstream out(argv[1], std::ios::binary);
  out.write(reinterpret_cast<const char*>(png.data()), static_cast<std::streamsize>(png.size()));
  if (!out.flush()) {
    std::fprintf(stderr, "cannot write %s\n", argv[1]);
    return 1;
  }
  return 0;
}
