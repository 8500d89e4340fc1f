#include <fmt/format.h>

#include "ardvex/engine/cancelled.hpp"
#include "ardvex/llamacpp/backend.hpp"

namespace ardvex::llamacpp {

std::string engine_error_display(const EngineError& error) {
  if (error.kind == EngineErrc::Cancelled) return std::string(engine::kCancelledText);
  return error.context;
}

std::string engine_error_debug(const EngineError& error) {
  switch (error.kind) {
    case EngineErrc::InvalidRequest:
      return fmt::format("InvalidRequest({:?})", error.context);
    case EngineErrc::InputTooLarge:
      return fmt::format("InputTooLarge({:?})", error.context);
    case EngineErrc::Backend:
      return fmt::format("Backend({:?})", error.context);
    case EngineErrc::Cancelled:
      break;
  }
  return "Cancelled";
}

std::string chat_error_display(const ChatError& error) {
  if (const auto* engine = std::get_if<EngineError>(&error)) return engine_error_display(*engine);
  return std::get<GeneralError>(error).message;
}

}  // namespace ardvex::llamacpp
