// The error that command handlers return: a message for people and the chain
// of underlying causes, outermost first. Wrapping an error with a new message
// keeps everything it carried; nothing is ever dropped from the chain.
#pragma once

#include <expected>
#include <string>
#include <system_error>
#include <vector>

#include "ardvex/common/result.hpp"
#include "common/text_format.hpp"

namespace ardvex::cli {

class CommandError {
 public:
  explicit CommandError(std::string message) : message_(std::move(message)) {}

  // A module error becomes a command error with its context as the message.
  template <class Kind>
  CommandError(const Error<Kind>& e) : message_(e.context) {}  // NOLINT: implicit by design

  const std::string& message() const { return message_; }
  const std::vector<std::string>& causes() const { return causes_; }

  // A new error whose message is `message` and whose causes are this error's
  // message followed by its own causes.
  CommandError wrap(std::string message) &&;

  // The message, then a blank line, "Caused by:" and the causes indented by
  // four blanks, numbered "0: ", "1: " ... when there are two or more.
  std::string render() const;

 private:
  std::string message_;
  std::vector<std::string> causes_;
};

template <class T = void>
using CommandResult = std::expected<T, CommandError>;

// A failed command whose message is `text` with its holes filled.
template <class... Args>
std::unexpected<CommandError> refuse(std::string_view text, Args&&... args) {
  return std::unexpected(CommandError(format_text(text, std::forward<Args>(args)...)));
}

inline CommandError to_command_error(CommandError e) {
  return e;
}
inline CommandError to_command_error(const std::error_code& ec) {
  return CommandError(ec.message());
}
inline CommandError to_command_error(std::string message) {
  return CommandError(std::move(message));
}
template <class Kind>
CommandError to_command_error(const Error<Kind>& e) {
  return CommandError(e);
}

// What the program prints on standard error when a command fails.
std::string render_error_report(const CommandError& e);

}  // namespace ardvex::cli
