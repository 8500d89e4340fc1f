// The first run of a model file: load it on the CPU with its weights mapped,
// make a small context, decode one token and look at its logits. llama.cpp asserts on header
// values it takes on trust (ending the process), so this runs in a child
// process of its own, and what the child survives or not is the verdict.
#pragma once

#include <expected>
#include <filesystem>
#include <string>

namespace ardvex::llamacpp {

// Why a trial did not end well: the failing step's text, and whether it
// says something about the files (not when the engine itself did not start).
struct TrialFailure {
  std::string text;
  bool of_the_files = true;
  // llama.cpp does not read the file at all (an architecture it does not
  // know): its own load names that, so it is no verdict of the trial.
  bool unknown_to_engine = false;
};

// A file llama.cpp refuses without ending the process is an error here, not
// a crash.
std::expected<void, TrialFailure> trial_decode_one_token(const std::filesystem::path& gguf);

// The first run of a projector with its model: both loaded on the CPU, and
// one picture just larger than the encoder's square, so that its grid cuts
// it (or, for an audio encoder, a moment of silence), encoded, since the
// encoder asserts on header values the text model never reads.
std::expected<void, TrialFailure> trial_encode_one_media(const std::filesystem::path& gguf,
                                                         const std::filesystem::path& projector);

}  // namespace ardvex::llamacpp
