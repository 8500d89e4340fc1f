// The template sandbox: a small child process (`ardvex __template-sandbox`)
// that renders a model's chat template, so that a template that builds
// gigabytes or runs one step for hours cannot reach the process that holds
// the model. The child holds no model; it is started once and reused, one
// render at a time. It renders within the renderer's own bounds (the fast,
// named refusals) and under an address-space and a processor-time limit of
// its own; the parent kills it when a render passes its deadline or the
// request's client leaves, and starts a new one at once. A render that dies
// or is killed is that request's failure with the limit named; nothing else
// is lost.
#pragma once

#include <sys/types.h>

#include <expected>
#include <filesystem>
#include <mutex>
#include <optional>
#include <string>

#include "ardvex/common/child_process.hpp"
#include "ardvex/llamacpp/model_cell.hpp"

namespace ardvex::cli::sandbox {

class TemplateSandbox {
 public:
  // `program`: the ardvex executable that runs the child.
  explicit TemplateSandbox(std::filesystem::path program);
  ~TemplateSandbox();
  TemplateSandbox(const TemplateSandbox&) = delete;
  TemplateSandbox& operator=(const TemplateSandbox&) = delete;

  // The ardvex executable beside the running one: the running program
  // itself, or, in a test program, the ardvex built with it.
  static std::filesystem::path default_program();

  std::expected<llamacpp::RenderedPrompt, llamacpp::RenderFailure> render(const llamacpp::RenderRequest& request);

  // The child's process id while one runs.
  std::optional<pid_t> child_pid();

 private:
  struct Child {
    platform::ChildProcess process;
    platform::UniqueFd to_child;
    platform::UniqueFd from_child;
  };
  // What came of waiting for one reply.
  struct Waited;

  std::expected<void, std::string> ensure_started();
  Waited await_reply(const llamacpp::RenderRequest& request, std::chrono::milliseconds deadline);
  void replace_child();

  std::mutex mutex_;
  std::filesystem::path program_;
  std::optional<Child> child_;
};

}  // namespace ardvex::cli::sandbox
