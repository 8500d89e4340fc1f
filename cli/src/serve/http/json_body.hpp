// Reading a route's JSON request body into its record before the handler
// runs. A refused body is answered here with a plain-text body and the
// handler never sees it: 415 for a content type that is not JSON, 400 for
// text that is not one well-formed JSON value, 422 for JSON that does not
// fit the record (missing or duplicate members, wrong types, null where a
// value is required). The size limit (413) is the router's, checked before
// the body is read.
#pragma once

#include <cpp-httplib/httplib.h>

#include <optional>
#include <string>
#include <string_view>

#include "ardvex/records/record_io.hpp"

namespace ardvex::http {

inline constexpr std::string_view kNotJsonContentTypeText =
    "Expected request with `Content-Type: application/json`";
inline constexpr std::string_view kMalformedJsonPrefix = "Failed to parse the request body as JSON: ";
inline constexpr std::string_view kUnfitJsonPrefix =
    "Failed to deserialize the JSON body into the target type: ";

// application/json, or an application/…+json type, parameters allowed.
bool is_json_content_type(std::string_view content_type);

// Answers the refusal of a body that could not be read as a record.
void refuse_json_body(httplib::Response& res, int status, std::string_view text);

template <class T>
std::optional<T> read_json_body(const httplib::Request& req, httplib::Response& res) {
  if (!is_json_content_type(req.get_header_value("Content-Type"))) {
    refuse_json_body(res, 415, kNotJsonContentTypeText);
    return std::nullopt;
  }
  auto record = records::read_request_body<T>(req.body);
  if (record) return std::move(*record);
  const bool malformed = record.error().kind != records::RecordErrc::Data;
  refuse_json_body(res, malformed ? 400 : 422,
                   std::string(malformed ? kMalformedJsonPrefix : kUnfitJsonPrefix) + record.error().context);
  return std::nullopt;
}

}  // namespace ardvex::http
