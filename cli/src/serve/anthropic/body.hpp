// Reading the body of the Messages and Responses routes. Unlike the chat
// route, whose reader answers refusals itself, these routes answer every
// refused body with status 400 in their own error body, so the reader only
// gives the refusal's text.
#pragma once

#include <cpp-httplib/httplib.h>

#include <expected>
#include <string>

#include "ardvex/records/record_io.hpp"
#include "serve/http/json_body.hpp"

namespace ardvex::serve {

template <class T>
std::expected<T, std::string> read_route_body(const httplib::Request& req) {
  if (!http::is_json_content_type(req.get_header_value("Content-Type"))) {
    return std::unexpected(std::string(http::kNotJsonContentTypeText));
  }
  auto record = records::read_request_body<T>(req.body);
  if (record) return std::move(*record);
  const bool malformed = record.error().kind != records::RecordErrc::Data;
  return std::unexpected(std::string(malformed ? http::kMalformedJsonPrefix : http::kUnfitJsonPrefix) +
                         record.error().context);
}

}  // namespace ardvex::serve
