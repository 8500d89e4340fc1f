// Samples this process's resident memory every 100 ms on its own thread
// and keeps the largest figure. The baseline is read once before the thread
// starts; `stop` joins the thread before the figures are read.
#pragma once

#include <atomic>
#include <cstdint>
#include <optional>
#include <thread>

namespace ardvex::cli::bench {

class RssSampler {
 public:
  RssSampler();
  ~RssSampler();
  RssSampler(const RssSampler&) = delete;
  RssSampler& operator=(const RssSampler&) = delete;

  void stop();
  std::optional<std::uint64_t> baseline() const { return baseline_; }
  // None when every sample read 0 (or none could be read).
  std::optional<std::uint64_t> peak() const;

 private:
  std::optional<std::uint64_t> baseline_;
  std::atomic<std::uint64_t> peak_{0};
  std::atomic<bool> stop_{false};
  std::thread thread_;
};

}  // namespace ardvex::cli::bench
