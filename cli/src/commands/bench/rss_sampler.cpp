#include "commands/bench/rss_sampler.hpp"

#include <unistd.h>

#include <chrono>

#include "ardvex/common/system_info.hpp"
#include "ardvex/common/thread_name.hpp"

namespace ardvex::cli::bench {
namespace {

std::uint64_t own_resident_bytes() {
  return platform::process_resident_bytes(static_cast<unsigned>(::getpid())).value_or(0);
}

}  // namespace

RssSampler::RssSampler() {
  const std::uint64_t first = own_resident_bytes();
  if (first > 0) baseline_ = first;
  peak_ = first;
  thread_ = std::thread([this] {
    platform::set_thread_name("bench-rss");
    while (!stop_.load()) {
      const std::uint64_t now = own_resident_bytes();
      std::uint64_t seen = peak_.load();
      while (now > seen && !peak_.compare_exchange_weak(seen, now)) {
      }
      for (int i = 0; i < 10 && !stop_.load(); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
  });
}

RssSampler::~RssSampler() {
  stop();
}

void RssSampler::stop() {
  stop_ = true;
  if (thread_.joinable()) thread_.join();
}

std::optional<std::uint64_t> RssSampler::peak() const {
  const std::uint64_t value = peak_.load();
  if (value == 0) return std::nullopt;
  return value;
}

}  // namespace ardvex::cli::bench
