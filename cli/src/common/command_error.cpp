#include "common/command_error.hpp"

#include <fmt/format.h>

#include <string_view>

#include "ardvex/common/log_text.hpp"

namespace ardvex::cli {
namespace {

// Appends `text` with `prefix` before its first line and `indent` before each later line.
void append_indented(std::string& out, std::string_view text, std::string_view prefix,
                     std::string_view indent) {
  bool first = true;
  while (true) {
    const std::size_t nl = text.find('\n');
    const std::string_view line = text.substr(0, nl);
    out += first ? prefix : indent;
    out += line;
    out += '\n';
    first = false;
    if (nl == std::string_view::npos) break;
    text.remove_prefix(nl + 1);
  }
}

}  // namespace

CommandError CommandError::wrap(std::string message) && {
  CommandError outer(std::move(message));
  outer.causes_.reserve(causes_.size() + 1);
  outer.causes_.push_back(std::move(message_));
  for (std::string& c : causes_) outer.causes_.push_back(std::move(c));
  return outer;
}

std::string CommandError::render() const {
  std::string out = message_;
  if (causes_.empty()) return out;
  out += "\n\nCaused by:\n";
  if (causes_.size() == 1) {
    append_indented(out, causes_.front(), "    ", "    ");
  } else {
    for (std::size_t i = 0; i < causes_.size(); ++i) {
      const std::string prefix = fmt::format("{:>5}: ", i);
      append_indented(out, causes_[i], prefix, std::string(prefix.size(), ' '));
    }
  }
  out.pop_back();  // the last line break belongs to the caller
  return out;
}

std::string render_error_report(const CommandError& e) {
  // Names and paths inside the messages come from users and other tools: a
  // control character among them is shown escaped, as in the log, so it can
  // neither drive the terminal nor pass for a line of its own making.
  const std::string rendered = e.render();
  std::string shown;
  std::string_view rest = rendered;
  while (true) {
    const std::size_t nl = rest.find('\n');
    shown += log::shown_name(rest.substr(0, nl));
    if (nl == std::string_view::npos) break;
    shown += '\n';
    rest.remove_prefix(nl + 1);
  }
  return fmt::format("Error: {}\n", shown);
}

}  // namespace ardvex::cli
