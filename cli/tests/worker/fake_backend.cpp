#include "fake_backend.hpp"

#include <algorithm>
#include <fstream>
#include <thread>

#include "../support/local_file_directory.hpp"

namespace ardvex::serve::test {

namespace {

class FakeBackend final : public llamacpp::InferenceBackend {
 public:
  FakeBackend(std::string name, FakeScript script, std::shared_ptr<FakeWorld> world)
      : name_(std::move(name)), script_(std::move(script)), world_(std::move(world)) {}
  ~FakeBackend() override { world_->record("drop " + name_); }

  void idle() override {
    std::lock_guard lock(world_->mutex);
    const auto chats = std::count_if(world_->events.begin(), world_->events.end(),
                                     [](const std::string& e) { return e.starts_with("chat "); });
    world_->idle_after_chats.push_back(static_cast<size_t>(chats));
  }

  std::expected<llamacpp::ChatOutcome, llamacpp::ChatError> chat(
      const std::vector<llamacpp::ChatMessage>& messages, const llamacpp::GenerationParams& params,
      const llamacpp::ChatOptions&, const llamacpp::TokenSink& sink) override {
    world_->record("chat " + name_ + " " + (messages.empty() ? std::string() : messages.back().content));
    if (script_.chat_error) return std::unexpected(llamacpp::ChatError(*script_.chat_error));
    llamacpp::ChatOutcome outcome;
    outcome.prompt_tokens = script_.prompt_tokens;
    outcome.reused_tokens = script_.reused_tokens;
    if (params.on_prompt_read && !params.on_prompt_read(outcome.prompt_tokens)) {
      outcome.stop = llamacpp::StopReason::stopped;
      return outcome;
    }
    for (size_t i = 0; script_.endless || i < script_.pieces.size(); ++i) {
      const std::string piece = script_.endless ? "tok" : script_.pieces[i];
      {
        std::lock_guard lock(world_->mutex);
        ++world_->sink_calls;
      }
      if (script_.piece_time.count() > 0) std::this_thread::sleep_for(script_.piece_time);
      if (params.on_step) params.on_step();
      const bool go_on = sink(piece);
      ++outcome.completion_tokens;
      if (!go_on) {
        outcome.stop = llamacpp::StopReason::stopped;
        return outcome;
      }
      if (script_.gate && i + 1 == script_.gate_after) {
        script_.gate->mark_reached();
        script_.gate->wait();
      }
      if (script_.endless && i > 100000) break;
    }
    return outcome;
  }
  llamacpp::EngineResult<uint64_t> count_tokens(const std::vector<llamacpp::ChatMessage>& messages,
                                                const llamacpp::ChatOptions&) override {
    if (script_.count_error) return std::unexpected(*script_.count_error);
    // Ten per message and a hundred per picture, so a test sees what was counted.
    uint64_t count = 0;
    for (const auto& m : messages) count += 10 + 100 * m.images.size();
    return count;
  }
  std::optional<llamacpp::ToolCallFormat> tool_call_format() const override { return script_.tool_format; }
  std::optional<std::string> architecture() const override { return script_.architecture; }
  bool on_cpu() const override { return true; }
  std::string engine_name() const override { return "fake"; }
  llamacpp::EngineResult<llamacpp::Embeddings> embed(const std::vector<std::string>& inputs,
                                                     uint32_t) override {
    if (script_.embed_error) return std::unexpected(*script_.embed_error);
    llamacpp::Embeddings out;
    for (const auto& text : inputs) {
      out.vectors.push_back({static_cast<float>(text.size()), 1.0f});
      out.total_tokens += text.size();
    }
    return out;
  }
  llamacpp::EngineResult<llamacpp::MultimodalOutput> transcribe(
      const std::vector<uint8_t>& audio, uint64_t, uint32_t, const std::optional<std::string>& prompt,
      const llamacpp::CancelCheck& cancel) override {
    world_->record("asr " + name_ + " " + std::to_string(audio.size()) + " bytes" +
                   (prompt ? ", prompt " + *prompt : std::string()));
    if (!script_.transcript) {
      return std::unexpected(llamacpp::EngineError{llamacpp::EngineErrc::InvalidRequest, "no audio"});
    }
    if (cancel()) return std::unexpected(llamacpp::EngineError{llamacpp::EngineErrc::Cancelled, ""});
    llamacpp::MultimodalOutput out;
    out.text = *script_.transcript;
    out.language = script_.language;
    out.generated_tokens = 4;
    out.total_ms = 1000;
    return out;
  }
  std::optional<std::vector<llamacpp::AlignedUnit>> transcribe_aligned(const llamacpp::AlignerFiles&,
                                                                       const std::vector<uint8_t>&,
                                                                       const std::string&,
                                                                       const std::string&) override {
    return std::nullopt;
  }
  std::optional<std::vector<llamacpp::TranscriptWord>> transcribe_timestamped(
      const std::vector<uint8_t>&, const std::string& transcript) override {
    world_->record("timestamps " + name_ + " " + transcript);
    return script_.timestamped_words;
  }
  llamacpp::EngineResult<llamacpp::MultimodalOutput> ocr(const std::vector<uint8_t>& image, uint64_t,
                                                         uint32_t,
                                                         const llamacpp::CancelCheck& cancel) override {
    world_->record("ocr " + name_);
    if (cancel()) return std::unexpected(llamacpp::EngineError{llamacpp::EngineErrc::Cancelled, ""});
    llamacpp::MultimodalOutput out;
    out.text = "text of " + std::to_string(image.size()) + " bytes";
    out.generated_tokens = 11;
    out.total_ms = 2000;
    out.first_token_ms = 1000;
    out.architecture = script_.architecture;
    return out;
  }

 private:
  std::string name_;
  FakeScript script_;
  std::shared_ptr<FakeWorld> world_;
};

}  // namespace

BackendBuilder fake_builder(std::shared_ptr<FakeWorld> world) {
  return [world](const std::string& name,
                 const std::optional<std::filesystem::path>&) -> std::expected<BackendPtr, std::string> {
    world->record("build " + name);
    FakeScript script;
    {
      std::lock_guard lock(world->mutex);
      if (auto it = world->build_errors.find(name); it != world->build_errors.end()) {
        return std::unexpected(it->second);
      }
      if (auto it = world->scripts.find(name); it != world->scripts.end()) script = it->second;
    }
    return BackendPtr(new FakeBackend(name, std::move(script), world));
  };
}

WorkerEnv fake_env(std::shared_ptr<FakeWorld> world) {
  WorkerEnv env;
  env.directory = std::make_shared<LocalFileDirectory>();  // the world's models are paths
  env.build_backend = fake_builder(world);
  env.memory_guard_gguf = [](const std::string&,
                             const std::filesystem::path&) -> std::expected<void, std::string> { return {}; };
  env.memory_guard_model = [](const std::string&) -> std::expected<void, std::string> { return {}; };
  return env;
}

std::filesystem::path touch(const std::filesystem::path& path) {
  std::ofstream(path) << "GGUF";
  return path;
}

}  // namespace ardvex::serve::test
