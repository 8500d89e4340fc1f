#include <fmt/format.h>

#include <charconv>
#include <chrono>
#include <fstream>
#include <sstream>
#include <system_error>

#include "ardvex/common/logging.hpp"
#include "ardvex/common/system_info.hpp"
#include "ardvex/common/utf8.hpp"
#include "ardvex/diarization/models.hpp"
#include "log_target.hpp"

namespace ardvex::diarization {
namespace fs = std::filesystem;

namespace {

bool file_exists(const fs::path& path) {
  std::error_code ec;
  return fs::exists(path, ec);
}

fs::path sibling(const fs::path& model, const std::string& name) {
  return model.parent_path() / name;
}

// Opens one slot and adds its load time to `millis`.
DiarizationOutcome<Ort::Session> timed_open(const fs::path& model, int cap, std::uint64_t& millis) {
  const auto start = std::chrono::steady_clock::now();
  auto session = open_diarization_session(model, diarization_thread_count(cap));
  millis = static_cast<std::uint64_t>(
      std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start)
          .count());
  return session;
}

DiarizationOutcome<std::optional<Ort::Session>> timed_open_optional(const fs::path& model, int cap,
                                                                    std::uint64_t& millis) {
  if (!file_exists(model)) return std::optional<Ort::Session>{};
  auto session = timed_open(model, cap, millis);
  if (!session) return std::unexpected(session.error());
  return std::optional<Ort::Session>(std::move(*session));
}

}  // namespace

int diarization_thread_count(int cap) {
  const auto usable = static_cast<int>(platform::usable_cpu_count());
  return std::max(1, std::min(usable, cap));
}

DiarizationOutcome<Ort::Session> open_diarization_session(const fs::path& model, int intra_op_threads) {
  if (!file_exists(model)) {
    return fail(DiarizationErrc::Model, fmt::format("File at `{}` does not exist", model.string()));
  }
  onnx::SessionSettings settings;
  settings.intra_op_threads = intra_op_threads;
  settings.inter_op_threads = 1;
  settings.memory_pattern = true;
  settings.cpu_memory_arena = false;
  auto session = onnx::open_session(model, settings);
  if (!session) return fail(DiarizationErrc::Model, session.error().context);
  return std::move(*session);
}

DiarizationOutcome<std::optional<Ort::Session>> open_optional_session(const fs::path& model,
                                                                      int intra_op_threads) {
  if (!file_exists(model)) return std::optional<Ort::Session>{};
  auto session = open_diarization_session(model, intra_op_threads);
  if (!session) return std::unexpected(session.error());
  return std::optional<Ort::Session>(std::move(*session));
}

std::optional<fs::path> batched_model_path(const fs::path& model, unsigned n) {
  const std::string name = model.filename().string();
  if (!is_valid_utf8(name) || !name.ends_with(".onnx")) return std::nullopt;
  const std::string stem = name.substr(0, name.size() - 5);
  return sibling(model, fmt::format("{}-b{}.onnx", stem, n));
}

fs::path split_tail_path(const fs::path& embedding_model, unsigned n) {
  if (n == 1) return sibling(embedding_model, kSplitTailModelFile);
  return sibling(embedding_model, fmt::format("wespeaker-voxceleb-resnet34-tail-b{}.onnx", n));
}

fs::path multi_mask_tail_path(const fs::path& embedding_model, unsigned n) {
  if (n == 1) return sibling(embedding_model, kMultiMaskTailModelFile);
  return sibling(embedding_model, fmt::format("wespeaker-multimask-tail-b{}.onnx", n));
}

fs::path fbank_model_path(const fs::path& embedding_model) {
  return sibling(embedding_model, kFbankModelFile);
}

fs::path fbank_batched_model_path(const fs::path& embedding_model) {
  return sibling(embedding_model, kFbankBatchedModelFile);
}

bool split_family_present(const fs::path& embedding_model) {
  return file_exists(fbank_model_path(embedding_model)) &&
         (file_exists(split_tail_path(embedding_model, 1)) ||
          file_exists(multi_mask_tail_path(embedding_model, 1)));
}

DiarizationOutcome<EmbeddingSessionSet> load_embedding_sessions(const fs::path& embedding_model) {
  const fs::path fbank = fbank_model_path(embedding_model);
  const fs::path fbank_batched = fbank_batched_model_path(embedding_model);
  const fs::path tail = split_tail_path(embedding_model, 1);
  const fs::path tail_three = split_tail_path(embedding_model, 3);
  const fs::path tail_batched = split_tail_path(embedding_model, 64);
  const bool split_family = split_family_present(embedding_model);

  // Load times in the order of the log fields.
  std::uint64_t ms[9] = {};
  EmbeddingSessionSet set;

  auto primary = timed_open(embedding_model, kEmbeddingThreadCap, ms[0]);
  if (!primary) return std::unexpected(primary.error());
  set.primary = std::move(*primary);

  if (auto batched = batched_model_path(embedding_model, 64)) {
    auto session = timed_open_optional(*batched, kEmbeddingThreadCap, ms[1]);
    if (!session) return std::unexpected(session.error());
    set.primary_batched = std::move(*session);
  }

  if (split_family) {
    auto features = timed_open(fbank, kFbankThreadCap, ms[2]);
    if (!features) return std::unexpected(features.error());
    set.split_fbank = std::move(*features);
    auto features_batched = timed_open_optional(fbank_batched, kFbankThreadCap, ms[3]);
    if (!features_batched) return std::unexpected(features_batched.error());
    set.split_fbank_batched = std::move(*features_batched);
    // Required once the family is present, so a missing tail names itself.
    auto split_tail = timed_open(tail, kEmbeddingThreadCap, ms[4]);
    if (!split_tail) return std::unexpected(split_tail.error());
    set.split_tail = std::move(*split_tail);
    auto three = timed_open_optional(tail_three, kEmbeddingThreadCap, ms[5]);
    if (!three) return std::unexpected(three.error());
    set.split_tail_three = std::move(*three);
    auto batched = timed_open_optional(tail_batched, kEmbeddingThreadCap, ms[6]);
    if (!batched) return std::unexpected(batched.error());
    set.split_tail_batched = std::move(*batched);
  }

  auto multi = timed_open_optional(multi_mask_tail_path(embedding_model, 1), kEmbeddingThreadCap, ms[7]);
  if (!multi) return std::unexpected(multi.error());
  set.multi_mask_tail = std::move(*multi);
  auto multi_batched =
      timed_open_optional(multi_mask_tail_path(embedding_model, 64), kEmbeddingThreadCap, ms[8]);
  if (!multi_batched) return std::unexpected(multi_batched.error());
  set.multi_mask_batched = std::move(*multi_batched);

  std::uint64_t total = 0;
  for (auto v : ms) total += v;
  log::emit(log::Level::Trace, kLogTarget, "Embedding model init",
            {{"ort_single_ms", std::to_string(ms[0])},
             {"ort_b64_ms", std::to_string(ms[1])},
             {"split_fbank_ms", std::to_string(ms[2])},
             {"split_fbank_b64_ms", std::to_string(ms[3])},
             {"split_tail_ms", std::to_string(ms[4])},
             {"split_tail_b32_ms", std::to_string(ms[5])},
             {"split_tail_b64_ms", std::to_string(ms[6])},
             {"ort_multi_mask_ms", std::to_string(ms[7])},
             {"ort_multi_mask_b64_ms", std::to_string(ms[8])},
             {"total_ms", std::to_string(total)}});
  return set;
}

std::optional<std::uint64_t> parse_min_num_samples(std::string_view text) {
  const auto is_space = [](char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v';
  };
  while (!text.empty() && is_space(text.front())) text.remove_prefix(1);
  while (!text.empty() && is_space(text.back())) text.remove_suffix(1);
  if (text.starts_with('+')) text.remove_prefix(1);
  if (text.empty()) return std::nullopt;
  std::uint64_t value = 0;
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (ec != std::errc{} || end != text.data() + text.size()) return std::nullopt;
  return value;
}

std::uint64_t read_min_num_samples(const fs::path& embedding_model) {
  fs::path file = embedding_model;
  file.replace_extension("min_num_samples.txt");
  std::ifstream in(file, std::ios::binary);
  if (!in) return kDefaultMinNumSamples;
  std::ostringstream text;
  text << in.rdbuf();
  if (in.bad()) return kDefaultMinNumSamples;
  return parse_min_num_samples(text.str()).value_or(kDefaultMinNumSamples);
}

}  // namespace ardvex::diarization
