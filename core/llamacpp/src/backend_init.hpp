// The one llama backend handle of the process and the one-time registration
// of the installed backend libraries that precedes it.
#pragma once

#include <expected>
#include <string>

namespace ardvex::llamacpp {

// Only one handle exists at a time: it stands for the resident model.
class BackendHandle {
 public:
  BackendHandle() = default;
  BackendHandle(BackendHandle&& other) noexcept;
  BackendHandle& operator=(BackendHandle&& other) noexcept;
  BackendHandle(const BackendHandle&) = delete;
  BackendHandle& operator=(const BackendHandle&) = delete;
  ~BackendHandle();

  bool held() const { return held_; }
  void release();

 private:
  friend std::expected<BackendHandle, std::string> init_backend_once();
  bool held_ = false;
};

// Registers the installed backend libraries, once per process.
void register_backends_once();
// Whether a registered backend can take model layers off the CPU.
bool gpu_offload_available();

// Registers the backend libraries on the first call, then initialises
// llama.cpp; fails while another handle exists.
std::expected<BackendHandle, std::string> init_backend_once();

}  // namespace ardvex::llamacpp
