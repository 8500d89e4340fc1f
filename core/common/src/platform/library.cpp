#include <dlfcn.h>

#include "ardvex/common/platform.hpp"

namespace ardvex::platform {
namespace {

std::string last_dl_error(const char* fallback) {
  const char* e = ::dlerror();
  return e ? std::string(e) : std::string(fallback);
}

}  // namespace

SharedLibrary& SharedLibrary::operator=(SharedLibrary&& other) noexcept {
  if (this != &other) {
    if (handle_) ::dlclose(handle_);
    handle_ = other.handle_;
    other.handle_ = nullptr;
  }
  return *this;
}

SharedLibrary::~SharedLibrary() {
  if (handle_) ::dlclose(handle_);
}

std::expected<SharedLibrary, std::string> SharedLibrary::open(const std::filesystem::path& path) {
  ::dlerror();
  void* h = ::dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (!h) return std::unexpected(last_dl_error("dlopen failed"));
  SharedLibrary lib;
  lib.handle_ = h;
  return lib;
}

std::expected<void*, std::string> SharedLibrary::symbol(const char* name) const {
  if (!handle_) return std::unexpected(std::string("library not loaded"));
  ::dlerror();
  void* p = ::dlsym(handle_, name);
  if (!p) return std::unexpected(last_dl_error("symbol not found"));
  return p;
}

std::string_view onnxruntime_library_name() {
  return "libonnxruntime.so";
}

std::string_view cuda_driver_library_name() {
  return "libcuda.so.1";
}

std::string versioned_library_name(std::string_view name, int major) {
  return "lib" + std::string(name) + ".so." + std::to_string(major);
}

}  // namespace ardvex::platform
