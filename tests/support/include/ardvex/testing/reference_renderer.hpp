// The reference renderer of chat templates for the tests: Jinja2 with the
// conventions of Hugging Face's apply_chat_template, run by
// tests/support/reference_render.py, given the same conversations as render_chat.
#pragma once

#include <cstdint>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "ardvex/protocol/chat_template.hpp"

namespace ardvex::testing::reference {

// 2026-07-04 09:05:00 UTC, the clock both renderers read.
inline constexpr std::int64_t kFixedNow = 1783155900;
inline constexpr const char* kFixedNowIso = "2026-07-04T09:05:00";

// The messages as a client sends them: role and content first, calls with
// their id, type and function, arguments as objects in the client's order.
// A null content shows as null with `null_content_as_none`, as "" without.
nlohmann::ordered_json client_messages(const std::vector<protocol::ChatMessage>& messages,
                                       bool null_content_as_none = false);

// The context the reference renders with for `input`: tools are none when
// there are no definitions; enable_thinking only when given; null contents
// as input.null_content_as_none says.
nlohmann::ordered_json client_context(const protocol::ChatRenderInput& input,
                                      const std::vector<nlohmann::ordered_json>& tools);

struct Outcome {
  std::optional<std::string> text;  // absent when the reference failed
  std::string error;
};

struct Case {
  std::string source;
  nlohmann::ordered_json context;
  bool mutable_values = false;  // lists and maps may change in place
};

// Renders all cases in one run of the script; the test fails when the
// script cannot run.
std::vector<Outcome> render(const std::vector<Case>& cases);

}  // namespace ardvex::testing::reference
