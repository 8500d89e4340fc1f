#include "backend_init.hpp"

#include <atomic>
#include <filesystem>
#include <mutex>
#include <utility>
#include <vector>

#include "ardvex/llamacpp/load_info.hpp"
#include "ardvex/llamacpp/model_cell.hpp"
#include "ggml-backend.h"
#include "llama.h"
#include "text_util.hpp"

namespace ardvex::llamacpp {
namespace {

constexpr const char* kHandleBusy = "llama 后端已被占用：同一进程同时只能驻留一个模型";

std::atomic<bool> g_handle_exists{false};
std::once_flag g_register_once;
std::mutex g_dirs_mutex;
std::vector<std::filesystem::path> g_dirs;

std::filesystem::path executable_dir() {
  std::error_code ec;
  const auto exe = std::filesystem::read_symlink("/proc/self/exe", ec);
  return ec ? std::filesystem::path() : exe.parent_path();
}

bool usable_dir(const std::filesystem::path& dir) {
  std::error_code ec;
  return !dir.empty() && std::filesystem::is_directory(dir, ec) && text::is_valid_utf8(dir.string());
}

void register_backends() {
  const auto dirs = backend_dirs();
  // Backend libraries find their own dependencies through their run path on
  // this platform, so the search path of the process is left alone.
  if (dirs.empty()) {
    ggml_backend_load_all_from_path(nullptr);
    return;
  }
  for (const auto& dir : dirs) ggml_backend_load_all_from_path(dir.c_str());
}

}  // namespace

void set_backend_dirs(std::vector<std::filesystem::path> dirs) {
  std::lock_guard lock(g_dirs_mutex);
  g_dirs = std::move(dirs);
}

std::vector<std::filesystem::path> backend_dirs() {
  std::vector<std::filesystem::path> out;
  if (const auto beside = executable_dir(); !beside.empty() && usable_dir(beside / "backends")) {
    out.push_back(beside / "backends");
  }
  std::lock_guard lock(g_dirs_mutex);
  for (const auto& dir : g_dirs) {
    if (usable_dir(dir)) out.push_back(dir);
  }
  return out;
}

BackendHandle::BackendHandle(BackendHandle&& other) noexcept : held_(std::exchange(other.held_, false)) {}

BackendHandle& BackendHandle::operator=(BackendHandle&& other) noexcept {
  if (this != &other) {
    release();
    held_ = std::exchange(other.held_, false);
  }
  return *this;
}

BackendHandle::~BackendHandle() { release(); }

void BackendHandle::release() {
  if (!held_) return;
  held_ = false;
  llama_backend_free();
  g_handle_exists.store(false);
}

void register_backends_once() {
  std::call_once(g_register_once, [] {
    install_log_callback();
    register_backends();
  });
}

bool gpu_offload_available() {
  register_backends_once();
  return llama_supports_gpu_offload();
}

std::expected<BackendHandle, std::string> init_backend_once() {
  register_backends_once();
  bool expected = false;
  if (!g_handle_exists.compare_exchange_strong(expected, true)) return std::unexpected(std::string(kHandleBusy));
  llama_backend_init();
  BackendHandle handle;
  handle.held_ = true;
  return handle;
}

}  // namespace ardvex::llamacpp
