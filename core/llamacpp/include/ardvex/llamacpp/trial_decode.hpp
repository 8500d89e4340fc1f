// The first run of a model file: load it on the CPU with its weights mapped,
// make a small context and decode one token. llama.cpp asserts on header
// values it takes on trust (ending the process), so this runs in a child
// process of its own, and what the child survives or not is the verdict.
#pragma once

#include <expected>
#include <filesystem>
#include <string>

namespace ardvex::llamacpp {

// The error is the failing step's text; a file llama.cpp refuses without
// ending the process is an error here, not a crash.
std::expected<void, std::string> trial_decode_one_token(const std::filesystem::path& gguf);

}  // namespace ardvex::llamacpp
