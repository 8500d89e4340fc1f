#include "ardvex/common/endpoint.hpp"

#include "ardvex/common/data_root.hpp"
#include "ardvex/common/platform.hpp"
#include "json_record.hpp"

namespace ardvex {
namespace {

std::filesystem::path endpoint_path() {
  return resolve_data_root() / "endpoint.json";
}

}  // namespace

Result<void, AtomicWriteErrc> write_endpoint_file(uint16_t port, std::string_view api_key, bool expose_lan,
                                                  std::string_view profile) {
  const auto root = resolve_data_root();
  if (auto ec = ensure_data_root(root)) {
    return fail(AtomicWriteErrc::Io, "create folder " + root.string() + ": " + ec.message());
  }
  detail::OrderedJson doc;
  doc["schema"] = 1u;
  doc["base_url"] = "http://127.0.0.1:" + std::to_string(port);
  doc["api_key"] = std::string(api_key);
  doc["pid"] = platform::current_pid();
  doc["running"] = true;
  doc["profile"] = std::string(profile);
  doc["expose_lan"] = expose_lan;
  return write_file_atomically(endpoint_path(), detail::pretty_json(doc), FileAccess::Private);
}

std::optional<Endpoint> read_endpoint_file() {
  auto text = platform::read_whole_file(endpoint_path());
  if (!text) return std::nullopt;
  auto doc = detail::parse_strict_json(*text);
  if (!doc) return std::nullopt;
  auto m = detail::record_members(
      *doc, {"schema", "base_url", "api_key", "pid", "running", "profile", "expose_lan"});
  if (!m) return std::nullopt;
  auto schema = detail::json_u32((*m)[0]);
  auto base_url = detail::json_string((*m)[1]);
  auto api_key = detail::json_string((*m)[2]);
  auto pid = detail::json_u32((*m)[3]);
  auto running = detail::json_bool((*m)[4]);
  auto profile = detail::json_string((*m)[5]);
  auto expose_lan = detail::json_bool((*m)[6]);
  if (!schema || !base_url || !api_key || !pid || !running || !profile || !expose_lan) return std::nullopt;
  return Endpoint{*schema, *base_url, *api_key, *pid, *running, *profile, *expose_lan};
}

void remove_endpoint_file() {
  std::error_code ignored;
  std::filesystem::remove(endpoint_path(), ignored);
}

void remove_endpoint_file_if_owned(uint32_t pid) {
  const auto endpoint = read_endpoint_file();
  if (endpoint && endpoint->pid == pid) remove_endpoint_file();
}

}  // namespace ardvex
