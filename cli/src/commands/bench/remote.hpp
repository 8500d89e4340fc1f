// The remote side of a benchmark: the check of the endpoint address that
// goes into the record, and one streamed chat completion against any
// OpenAI-compatible server, read as server-sent events.
//
// Invariants: the stored endpoint carries no credentials, query or anchor;
// a key never travels in clear text to another machine unless the user
// allows it explicitly; a stream counts only when it ended properly.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "common/command_error.hpp"

namespace ardvex::cli::bench {

// The time to first text, counts and times of one generation.
struct RawReading {
  std::optional<std::uint64_t> ttft_ms;
  std::uint64_t prompt_tokens = 0;
  std::uint64_t completion_tokens = 0;
  std::uint64_t total_ms = 0;
  std::uint64_t reused_tokens = 0;
};

// Trimmed, without trailing '/', refused when it is not http(s), carries a
// query or anchor, or user information.
CommandResult<std::string> check_base_url(std::string_view given);
// A key sent over plain http to a host that is not this machine would
// travel in the clear; refused unless `allow_plain_http` is set.
CommandResult<> check_key_transport(std::string_view base_url, bool has_key, bool allow_plain_http);

inline constexpr std::size_t kMaxSseLine = 1024 * 1024;

// Consumes the body bytes of a streamed chat completion.
class SseBenchReader {
 public:
  explicit SseBenchReader(std::string base_url) : base_url_(std::move(base_url)) {}
  // An error ends the read; `now_ms` is the repetition's elapsed time.
  CommandResult<> feed(std::string_view bytes, std::uint64_t now_ms);
  // At the end of the body: the reading, or why the repetition does not count.
  CommandResult<RawReading> finish(std::string_view model, std::uint64_t total_ms);
  bool done() const { return done_; }

 private:
  CommandResult<> line(std::string_view text, std::uint64_t now_ms);
  void complete_event(std::uint64_t now_ms);

  std::string base_url_;
  std::string pending_;
  std::string event_;
  bool has_data_ = false;
  bool done_ = false;      // "[DONE]" seen: nothing more is read
  bool finished_ = false;  // a finish reason or "[DONE]" was seen
  bool got_piece_ = false;
  std::optional<std::uint64_t> ttft_ms_;
  std::uint64_t prompt_tokens_ = 0;
  std::uint64_t completion_tokens_ = 0;
};

struct RemoteRequest {
  std::string base_url;
  std::string model;
  std::string prompt;
  std::uint32_t max_tokens = 0;
  std::optional<std::string> api_key;
};

CommandResult<RawReading> run_remote_repetition(const RemoteRequest& request);

}  // namespace ardvex::cli::bench
