// Time of the OCR back end on a full-HD page of Chinese and English lines:
// milliseconds per page for detection (network), post-processing (map to
// boxes, reading order, crops) and recognition (network and CTC), and pages
// per second through the whole back end with every core.
// Run: cmake --build build --target bench_onnx_ocr && build/bin/bench_onnx_ocr
// The ratio column is the time per page against a budget of 1000 ms.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdlib>

#include "ardvex/common/system_info.hpp"
#include "ardvex/onnx/ocr_backend.hpp"
#include "ocr/lines/box_crop.hpp"
#include "ocr/lines/detector.hpp"
#include "ocr/page/reading_order.hpp"
#include "ocr/recognition/line_reader.hpp"
#include "ocr/render_page.hpp"

namespace {

using namespace ardvex::onnx;

constexpr double kBudgetMs = 1000.0;

const OcrModelFiles& models() {
  static const OcrModelFiles files = ocr_model_files_in_package(ARDVEX_OCR_MODELS_DIR);
  return files;
}

// 1920 × 1080, two columns of 16 lines each in mixed scripts and sizes.
const cv::Mat& page() {
  static const cv::Mat rendered = [] {
    std::vector<ocr_pages::TextLine> lines;
    const char* texts[] = {"本地模型推理引擎",     "Document text recognition",
                           "第二季度销售报告",     "Invoice number 20240817",
                           "表格中的数据需要核对", "Meeting notes and actions"};
    for (int row = 0; row < 16; ++row) {
      for (int col = 0; col < 2; ++col) {
        const int size = 26 + (row % 4) * 4;
        lines.push_back({texts[(row * 2 + col) % 6], {80 + col * 940, 30 + row * 64}, size});
      }
    }
    return ocr_pages::render_page({1920, 1080}, lines);
  }();
  return rendered;
}

ardvex::onnx::SessionSettings all_cores() {
  return {.intra_op_threads = static_cast<int>(ardvex::platform::logical_cpu_count())};
}

const ocr::DetectionSettings kDetection{
    .score_threshold = 0.2f, .box_threshold = 0.45f, .unclip_ratio = 1.4f};

void report_budget(benchmark::State& state, std::chrono::steady_clock::time_point start) {
  const double ms =
      std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
  state.counters["ratio_to_1000ms"] = ms / static_cast<double>(state.iterations()) / kBudgetMs;
}

void fail(benchmark::State& state, const std::string& why) {
  state.SkipWithError(why.c_str());
}

void BM_Detection(benchmark::State& state) {
  auto detector = ocr::TextDetector::open(models().detector, all_cores(), kDetection);
  if (!detector) return fail(state, detector.error().context);
  const auto start = std::chrono::steady_clock::now();
  for (auto _ : state) {
    auto map = detector->probability_map(page());
    if (!map) return fail(state, map.error().context);
    benchmark::DoNotOptimize(map->data);
  }
  report_budget(state, start);
}
BENCHMARK(BM_Detection)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_PostProcessing(benchmark::State& state) {
  auto detector = ocr::TextDetector::open(models().detector, all_cores(), kDetection);
  if (!detector) return fail(state, detector.error().context);
  auto map = detector->probability_map(page());
  if (!map) return fail(state, map.error().context);
  const auto start = std::chrono::steady_clock::now();
  size_t regions = 0;
  for (auto _ : state) {
    std::vector<ocr::TextRegion> found;
    for (const auto& box : ocr::boxes_from_probability_map(*map, page().size(), kDetection)) {
      found.push_back({box, std::nullopt, std::nullopt});
    }
    ocr::sort_for_reading(found);
    std::vector<cv::Mat> crops;
    for (const auto& r : found) crops.push_back(ocr::crop_region(page(), r.box));
    regions = crops.size();
    benchmark::DoNotOptimize(crops.data());
  }
  state.counters["regions"] = static_cast<double>(regions);
  report_budget(state, start);
}
BENCHMARK(BM_PostProcessing)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_Recognition(benchmark::State& state) {
  auto detector = ocr::TextDetector::open(models().detector, all_cores(), kDetection);
  if (!detector) return fail(state, detector.error().context);
  auto recognizer = ocr::LineReader::open(models().recognizer, models().dictionary, all_cores());
  if (!recognizer) return fail(state, recognizer.error().context);
  auto boxes = detector->detect(page());
  if (!boxes) return fail(state, boxes.error().context);
  std::vector<cv::Mat> crops;
  for (const auto& box : *boxes) crops.push_back(ocr::crop_region(page(), box));
  const auto start = std::chrono::steady_clock::now();
  for (auto _ : state) {
    auto read = recognizer->recognize(crops);
    if (!read) return fail(state, read.error().context);
    benchmark::DoNotOptimize(read->data());
  }
  report_budget(state, start);
}
BENCHMARK(BM_Recognition)->Unit(benchmark::kMillisecond)->UseRealTime();

// The whole back end, PNG bytes in, text out: pages per second.
void BM_WholePage(benchmark::State& state) {
  auto backend = build_onnx_ocr_backend(models().detector, models().recognizer, models().dictionary);
  if (!backend) return fail(state, backend.error());
  const auto png = ocr_pages::encode_png(page());
  const auto start = std::chrono::steady_clock::now();
  for (auto _ : state) {
    auto out = (*backend)->ocr(png, 0, 0, {});
    if (!out) return fail(state, out.error().context);
    benchmark::DoNotOptimize(out->text.data());
  }
  state.counters["pages_per_s"] =
      benchmark::Counter(static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
  report_budget(state, start);
}
BENCHMARK(BM_WholePage)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
