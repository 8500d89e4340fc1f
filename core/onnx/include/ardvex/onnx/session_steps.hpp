// Building a session one option at a time, for back ends whose users are told
// which step failed. The CPU execution provider is registered explicitly
// (with the arena choice of the settings) instead of being left implicit.
#pragma once

#include <filesystem>
#include <string_view>

#include "ardvex/onnx/session.hpp"

namespace ardvex::onnx {

// Format texts, one per step. Each has one placeholder for the runtime's
// message; `load` has two, the model path first.
struct SessionStepTexts {
  std::string_view builder;
  std::string_view cpu_provider;
  std::string_view memory_pattern;
  std::string_view threads;
  std::string_view load;
};

// A runtime error at a step is a Load error with that step's text; anything
// else thrown while building propagates to the caller's containment. Ensures
// the runtime first (RuntimeUnavailable with the probe's text).
OnnxResult<Ort::Session> open_session_in_steps(const std::filesystem::path& model,
                                               const SessionSettings& settings,
                                               const SessionStepTexts& texts);

}  // namespace ardvex::onnx
