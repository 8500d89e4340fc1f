// A scripted InferenceBackend for the worker's tests, and a builder that
// makes one per model name while recording loads and drops in order.
#pragma once

#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "serve/worker.hpp"

namespace ardvex::serve::test {

// A latch the fake waits on after a given piece, so a test can act while a
// generation is in flight without sleeping.
struct Gate {
  void open() {
    std::lock_guard lock(mutex);
    opened = true;
    cv.notify_all();
  }
  void wait() {
    std::unique_lock lock(mutex);
    cv.wait(lock, [&] { return opened; });
  }
  void mark_reached() {
    std::lock_guard lock(mutex);
    reached = true;
    cv.notify_all();
  }
  void wait_reached() {
    std::unique_lock lock(mutex);
    cv.wait(lock, [&] { return reached; });
  }
  std::mutex mutex;
  std::condition_variable cv;
  bool opened = false;
  bool reached = false;
};

struct FakeScript {
  std::vector<std::string> pieces{"Hello", " world"};
  bool endless = false;  // keeps generating until the sink says stop
  std::optional<std::string> architecture = "qwen2";
  std::optional<llamacpp::ToolCallFormat> tool_format;
  std::optional<llamacpp::EngineError> chat_error;
  std::optional<llamacpp::EngineError> embed_error;
  std::optional<llamacpp::EngineError> count_error;
  uint64_t prompt_tokens = 7;
  uint64_t reused_tokens = 0;
  std::shared_ptr<Gate> gate;  // waited on after `gate_after` pieces
  size_t gate_after = 1;
  // Stands for a slow model: the time each piece takes to decode.
  std::chrono::milliseconds piece_time{0};
  // Speech: the transcript, the language detected, and the engine's own
  // word times (none: it has no such mode).
  std::optional<std::string> transcript;
  std::optional<std::string> language;
  std::optional<std::vector<llamacpp::TranscriptWord>> timestamped_words;
};

// Shared between a test and the fakes it builds.
struct FakeWorld {
  std::mutex mutex;
  std::vector<std::string> events;  // "build X", "drop X", "chat X", ...
  std::map<std::string, FakeScript> scripts;
  std::map<std::string, std::string> build_errors;  // name -> load error
  size_t sink_calls_after_stop = 0;
  size_t sink_calls = 0;
  // For each call of a back end's `idle`, how many chats had started by then.
  std::vector<size_t> idle_after_chats;

  void record(std::string event) {
    std::lock_guard lock(mutex);
    events.push_back(std::move(event));
  }
  std::vector<std::string> snapshot() {
    std::lock_guard lock(mutex);
    return events;
  }
};

BackendBuilder fake_builder(std::shared_ptr<FakeWorld> world);

// A worker environment around fakes: no memory guard, the fake builder.
WorkerEnv fake_env(std::shared_ptr<FakeWorld> world);

// Creates an (empty) file to stand for a GGUF model.
std::filesystem::path touch(const std::filesystem::path& path);

}  // namespace ardvex::serve::test
