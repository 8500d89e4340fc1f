#include "serve/mod/cors.hpp"

#include <algorithm>
#include <string>

#include "serve/mod/host_check.hpp"

namespace ardvex::serve {
namespace {

constexpr std::string_view kAllowedMethods = "GET, POST, OPTIONS";
constexpr std::string_view kDefaultAllowedHeaders = "Authorization, Content-Type, x-api-key";
constexpr std::string_view kPreflightMaxAgeSecs = "600";

bool open_to_pages(std::string_view path) {
  return path.starts_with("/v1/") || path == "/health";
}

// A header list as browsers write it: names, commas and spaces only.
bool plain_header_list(std::string_view list) {
  return !list.empty() && list.size() <= 1024 && std::all_of(list.begin(), list.end(), [](char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' ||
           c == '_' || c == ',' || c == ' ';
  });
}

// The Origin of a request that may read the answer; empty when there is none.
std::string local_origin(const httplib::Request& req, bool expose_lan) {
  if (!open_to_pages(req.path) || req.get_header_value_count("Origin") != 1) return {};
  std::string origin = req.get_header_value("Origin");
  return origin_is_local(origin, expose_lan) ? origin : std::string();
}

}  // namespace

bool origin_is_local(std::string_view origin, bool expose_lan) {
  std::string_view rest;
  if (origin.starts_with("http://")) {
    rest = origin.substr(7);
  } else if (origin.starts_with("https://")) {
    rest = origin.substr(8);
  } else {
    return false;
  }
  // An origin is scheme and authority only: no path, user part or blanks.
  if (rest.empty() || rest.find_first_of("/?#@ \t") != std::string_view::npos) return false;
  return host_names_this_machine(rest, expose_lan);
}

bool answer_local_preflight(const httplib::Request& req, httplib::Response& res, bool expose_lan) {
  if (req.method != "OPTIONS" || !req.has_header("Access-Control-Request-Method")) return false;
  const std::string origin = local_origin(req, expose_lan);
  if (origin.empty()) return false;
  const std::string asked = req.get_header_value("Access-Control-Request-Headers");
  res.status = 204;
  res.set_header("Access-Control-Allow-Origin", origin);
  res.set_header("Access-Control-Allow-Methods", std::string(kAllowedMethods));
  res.set_header("Access-Control-Allow-Headers",
                 plain_header_list(asked) ? asked : std::string(kDefaultAllowedHeaders));
  res.set_header("Access-Control-Max-Age", std::string(kPreflightMaxAgeSecs));
  res.set_header("Vary", "Origin, Access-Control-Request-Method, Access-Control-Request-Headers");
  return true;
}

void add_local_origin_headers(const httplib::Request& req, httplib::Response& res, bool expose_lan) {
  if (res.has_header("Access-Control-Allow-Origin")) return;
  const std::string origin = local_origin(req, expose_lan);
  if (origin.empty()) return;
  res.set_header("Access-Control-Allow-Origin", origin);
  res.set_header("Vary", "Origin");
}

}  // namespace ardvex::serve
