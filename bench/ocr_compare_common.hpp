// What the OCR comparisons beside tesseract share: the back end on the
// dependency cache's PP-OCR files, running tesseract 5 on a file, and the
// edit distance their accuracy figures are built on.
#pragma once

#include <algorithm>
#include <cstdio>
#include <memory>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "ardvex/common/child_process.hpp"
#include "ardvex/onnx/ocr_backend.hpp"

namespace ardvex::ocr_compare {

// The back end on the models the build unpacked; nothing, with the reason
// on standard error, when it cannot be built.
inline std::unique_ptr<onnx::OnnxOcrBackend> cached_models_backend() {
  const auto models = onnx::ocr_model_files_in_package(ARDVEX_OCR_MODELS_DIR);
  auto built = onnx::build_onnx_ocr_backend(models.detector, models.recognizer, models.dictionary);
  if (!built) {
    std::fprintf(stderr, "cannot build the OCR back end: %s\n", built.error().c_str());
    return nullptr;
  }
  return std::move(*built);
}

// Least insertions, deletions and substitutions that turn `a` into `b`.
template <class Sequence>
size_t edit_distance(const Sequence& a, const Sequence& b) {
  std::vector<size_t> row(b.size() + 1);
  for (size_t j = 0; j <= b.size(); ++j) row[j] = j;
  for (size_t i = 1; i <= a.size(); ++i) {
    size_t diagonal = row[0];
    row[0] = i;
    for (size_t j = 1; j <= b.size(); ++j) {
      const size_t above = row[j];
      row[j] = std::min({row[j] + 1, row[j - 1] + 1, diagonal + (a[i - 1] == b[j - 1] ? 0 : 1)});
      diagonal = above;
    }
  }
  return row[b.size()];
}

inline std::string read_file(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

// What tesseract reads in `image` with the page segmentation mode `psm`, on
// one thread; nothing when it fails. `scratch` takes its output file.
inline std::optional<std::string> tesseract(const std::filesystem::path& image, const char* language,
                                            const char* psm, const std::filesystem::path& scratch) {
  platform::SpawnOptions options;
  options.program = "/usr/bin/tesseract";
  options.args = {image.string(), "stdout", "-l", language, "--psm", psm};
  options.env["OMP_THREAD_LIMIT"] = "1";
  options.stdout_mode = platform::StdStream::File;
  options.stdout_path = scratch / "tesseract.txt";
  options.stderr_mode = platform::StdStream::Null;
  auto child = platform::ChildProcess::spawn(options);
  if (!child || child->wait() != 0) return std::nullopt;
  return read_file(options.stdout_path);
}

}  // namespace ardvex::ocr_compare
