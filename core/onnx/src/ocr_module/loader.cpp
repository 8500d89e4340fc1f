#include <fmt/format.h>

#include <cstring>
#include <mutex>

#include "ardvex/common/platform.hpp"
#include "ardvex/onnx/ocr_module.hpp"
#include "ardvex/onnx/runtime.hpp"
#include "ocr_module/entry.hpp"

namespace ardvex::onnx {
namespace {

constexpr std::string_view kModuleUnusable =
    "本机的 OCR 组件（{}）加载不了，OCR 功能不可用（其余功能不受影响）。重装本应用即可修复。详情: {}";

std::string unusable(const std::filesystem::path& path, std::string_view detail) {
  return fmt::format(fmt::runtime(kModuleUnusable), path.string(), detail);
}

std::expected<ocr_module::BuildFunction, std::string> open_module() {
  const auto dir = platform::executable_dir();
  const std::filesystem::path path =
      dir ? *dir / std::string(kOcrModuleFileName) : std::filesystem::path(kOcrModuleFileName);
  auto library = platform::SharedLibrary::open(path);
  if (!library) return std::unexpected(unusable(path, library.error()));
  auto stamp = library->symbol(ocr_module::kStampSymbol);
  if (!stamp) return std::unexpected(unusable(path, stamp.error()));
  const char* module_stamp = reinterpret_cast<ocr_module::StampFunction>(*stamp)();
  if (module_stamp == nullptr || ocr_module::kStamp != module_stamp) {
    return std::unexpected(unusable(
        path, fmt::format("built for {}, not {}", module_stamp ? module_stamp : "?", ocr_module::kStamp)));
  }
  auto build = library->symbol(ocr_module::kBuildSymbol);
  if (!build) return std::unexpected(unusable(path, build.error()));
  // Back ends made by the module outlive any one call; it stays loaded.
  library->leak();
  return reinterpret_cast<ocr_module::BuildFunction>(*build);
}

}  // namespace

OcrBackendResult load_onnx_ocr_backend(const OcrModelFiles& files) {
  // The runtime is checked here first, so its failure is logged by the
  // executable's own logger and the module is not loaded for nothing.
  if (auto runtime = ensure_onnx_runtime(); !runtime) return std::unexpected(runtime.error().context);
  static std::once_flag once;
  static std::expected<ocr_module::BuildFunction, std::string> module;
  std::call_once(once, [] { module = open_module(); });
  if (!module) return std::unexpected(module.error());
  OcrBackendResult result = std::unexpected(std::string());
  (*module)(files, result);
  return result;
}

}  // namespace ardvex::onnx
