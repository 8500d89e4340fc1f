// `ardvex probe <路径|链接>`: whether the engine can use one GGUF file, told
// from its header alone: kind, architecture and the capability it implies,
// quantisation, chat template, shard, size and fit on this machine,
// projector files beside it and whether it runs as a model. A link fetches
// only the head of the file with range requests and writes nothing;
// `--check-runtime` lets llama.cpp load the vocabulary of a local file.
//
// A file that is not a GGUF is a report, not a failure: only a target that
// cannot be used (a missing path, a refused or unresolvable link) fails.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <ostream>
#include <string>
#include <utility>
#include <vector>

#include "ardvex/llamacpp/gguf_probe.hpp"
#include "ardvex/models/remote_probe.hpp"
#include "common/command_error.hpp"
#include "engine/fit.hpp"

namespace ardvex::cli::probe_cmd {

struct RuntimeCheck {
  std::optional<bool> supported;  // none: undecided
  std::string message;
};

struct RemoteSource {
  std::string provider;  // "ModelScope", "HuggingFace" or "直链"
  std::string file_name;
};

struct ProbeReport {
  std::string input;
  bool remote = false;
  bool valid = false;
  std::optional<std::string> invalid_reason;
  std::optional<llamacpp::GgufProbe> probe;
  std::optional<uint8_t> category;  // task category code, only for a runnable file
  std::optional<uint64_t> size;
  std::optional<FitEstimate> fit;
  std::vector<std::string> projector_siblings;
  std::optional<RemoteSource> source;
  std::optional<RuntimeCheck> runtime_check;
};

// What the probe draws on; defaults are the real services.
struct ProbeEnv {
  models::ProbeSettings remote;
  MachineProfile machine = memory_bandwidth_for_cpu();
  // A vocabulary-only load: none when the file is accepted, else why not;
  // empty means llama.cpp's own.
  std::function<std::optional<std::string>(const std::filesystem::path&)> load_vocab_only;
};

CommandResult<ProbeReport> build_probe_report(const std::string& target, bool check_runtime,
                                              bool allow_any_host, const ProbeEnv& env = {});

// Projector files ("mmproj" in the name, ".gguf" at the end, any ASCII case)
// beside `model`, in directory order; never the model itself.
std::vector<std::string> projector_siblings(const std::filesystem::path& model);

std::string render_probe_text(const ProbeReport& report);
// One compact line, keys in ascending byte order.
std::string render_probe_json(const ProbeReport& report);

CommandResult<> run_probe(const std::string& target, bool check_runtime, bool allow_any_host, bool json,
                          std::ostream& out, const ProbeEnv& env = {});

}  // namespace ardvex::cli::probe_cmd
