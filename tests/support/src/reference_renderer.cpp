#include "ardvex/testing/reference_renderer.hpp"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "ardvex/common/child_process.hpp"

namespace ardvex::testing::reference {
namespace {

nlohmann::ordered_json arguments_object(const std::string& arguments) {
  auto parsed = nlohmann::ordered_json::parse(arguments, nullptr, false);
  if (parsed.is_discarded() || !parsed.is_object()) return nlohmann::ordered_json::object();
  return parsed;
}

std::string read_file(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

}  // namespace

nlohmann::ordered_json client_messages(const std::vector<protocol::ChatMessage>& messages,
                                       bool null_content_as_none) {
  auto out = nlohmann::ordered_json::array();
  for (const auto& m : messages) {
    nlohmann::ordered_json content = m.content;
    if (m.null_content && null_content_as_none) content = nullptr;
    nlohmann::ordered_json message = {{"role", m.role}, {"content", std::move(content)}};
    if (!m.tool_calls.empty()) {
      auto calls = nlohmann::ordered_json::array();
      for (const auto& call : m.tool_calls) {
        calls.push_back(
            {{"id", call.id},
             {"type", "function"},
             {"function", {{"name", call.name}, {"arguments", arguments_object(call.arguments)}}}});
      }
      message["tool_calls"] = std::move(calls);
    }
    if (!m.tool_call_id.empty()) message["tool_call_id"] = m.tool_call_id;
    out.push_back(std::move(message));
  }
  return out;
}

nlohmann::ordered_json client_context(const protocol::ChatRenderInput& input,
                                      const std::vector<nlohmann::ordered_json>& tools) {
  nlohmann::ordered_json context = {
      {"messages",
       client_messages({input.messages.begin(), input.messages.end()}, input.null_content_as_none)},
      {"tools", tools.empty() ? nlohmann::ordered_json(nullptr) : nlohmann::ordered_json(tools)},
      {"add_generation_prompt", input.add_generation_prompt},
      {"bos_token", std::string(input.bos_token)},
      {"eos_token", std::string(input.eos_token)},
  };
  if (input.enable_thinking) context["enable_thinking"] = *input.enable_thinking;
  return context;
}

std::vector<Outcome> render(const std::vector<Case>& cases) {
  char dir_template[] = "/tmp/ardvex-reference-XXXXXX";
  const char* made = mkdtemp(dir_template);
  if (made == nullptr) {
    ADD_FAILURE() << "cannot make a scratch folder";
    return {};
  }
  const std::filesystem::path dir = made;
  nlohmann::ordered_json request = {{"now", kFixedNowIso}, {"cases", nlohmann::ordered_json::array()}};
  for (const auto& c : cases)
    request["cases"].push_back({{"source", c.source}, {"context", c.context}, {"mutable", c.mutable_values}});
  std::ofstream(dir / "request.json", std::ios::binary) << request.dump();

  platform::SpawnOptions options;
  options.program = "/usr/bin/python3";
  options.args = {ARDVEX_REFERENCE_RENDER_SCRIPT, (dir / "request.json").string(),
                  (dir / "results.json").string()};
  options.stdout_mode = platform::StdStream::Inherit;
  options.stderr_mode = platform::StdStream::File;
  options.stderr_path = dir / "stderr.txt";
  auto child = platform::ChildProcess::spawn(options);
  std::vector<Outcome> outcomes;
  if (!child) {
    ADD_FAILURE() << "cannot start python3: " << child.error().message();
  } else if (int status = child->wait(); status != 0) {
    ADD_FAILURE() << "the reference renderer (python3 with python3-jinja2) failed with status " << status
                  << ":\n"
                  << read_file(dir / "stderr.txt");
  } else {
    const auto results = nlohmann::json::parse(read_file(dir / "results.json"));
    for (const auto& r : results.at("results")) {
      Outcome o;
      if (r.contains("text")) {
        o.text = r.at("text").get<std::string>();
      } else {
        o.error = r.at("error").get<std::string>();
      }
      outcomes.push_back(std::move(o));
    }
  }
  std::error_code ignored;
  std::filesystem::remove_all(dir, ignored);
  return outcomes;
}

}  // namespace ardvex::testing::reference
