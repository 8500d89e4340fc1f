#include "common/cli_args.hpp"

namespace ardvex::cli {
namespace {

template <class T>
const T* find_value(const std::map<std::string, ArgValue, std::less<>>& values, std::string_view id) {
  const auto it = values.find(id);
  if (it == values.end()) return nullptr;
  return std::get_if<T>(&it->second);
}

}  // namespace

bool CliCommand::flag(std::string_view id) const {
  const bool* v = find_value<bool>(values, id);
  return v != nullptr && *v;
}

std::optional<std::string> CliCommand::text(std::string_view id) const {
  const std::string* v = find_value<std::string>(values, id);
  if (v == nullptr) return std::nullopt;
  return *v;
}

std::optional<std::int64_t> CliCommand::signed_int(std::string_view id) const {
  const std::int64_t* v = find_value<std::int64_t>(values, id);
  if (v == nullptr) return std::nullopt;
  return *v;
}

std::optional<std::uint64_t> CliCommand::unsigned_int(std::string_view id) const {
  const std::uint64_t* v = find_value<std::uint64_t>(values, id);
  if (v == nullptr) return std::nullopt;
  return *v;
}

std::vector<std::string> CliCommand::texts(std::string_view id) const {
  const std::vector<std::string>* v = find_value<std::vector<std::string>>(values, id);
  if (v == nullptr) return {};
  return *v;
}

std::string join_path(std::span<const std::string> path) {
  std::string out;
  for (const std::string& p : path) {
    if (!out.empty()) out += ' ';
    out += p;
  }
  return out;
}

}  // namespace ardvex::cli
