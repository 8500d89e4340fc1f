#include "ardvex/common/ascii.hpp"
#include "serve/http/json_body.hpp"

#include <algorithm>

namespace ardvex::http {

bool is_json_content_type(std::string_view content_type) {
  std::string mime = ascii_lower(content_type.substr(0, content_type.find(';')));
  const auto blank = [](char c) { return c == ' ' || c == '\t'; };
  while (!mime.empty() && blank(mime.back())) mime.pop_back();
  while (!mime.empty() && blank(mime.front())) mime.erase(mime.begin());
  if (mime == "application/json") return true;
  return mime.starts_with("application/") && mime.ends_with("+json");
}

void refuse_json_body(httplib::Response& res, int status, std::string_view text) {
  res.status = status;
  res.set_content(std::string(text), "text/plain; charset=utf-8");
}

}  // namespace ardvex::http
