#include "serve/runner/upload_route.hpp"

#include <algorithm>
#include <limits>
#include <string>

#include "serve/http/error.hpp"
#include "serve/proxy.hpp"

namespace ardvex::serve {
namespace {

uint64_t doubled(uint64_t bytes) {
  return bytes > std::numeric_limits<uint64_t>::max() / 2 ? std::numeric_limits<uint64_t>::max() : bytes * 2;
}

void upload_busy_response(httplib::Response& res) {
  http::busy_response(res, kUploadBusyText);
}

// Reads the body of `req` into `parsed`; false when reading failed or the
// content passed `limit` (`too_large` says which).
bool read_upload_body(const httplib::Request& req, const httplib::ContentReader& reader, uint64_t limit,
                      httplib::Request& parsed, bool& too_large) {
  const uint64_t announced = req.get_header_value_u64("Content-Length");
  uint64_t seen = 0;
  std::string* target = nullptr;
  const auto receive = [&](const char* data, size_t len) {
    seen += len;
    if (seen > limit) {
      too_large = true;
      return false;
    }
    target->append(data, len);
    return true;
  };
  // Sized once from what is left of the body, so a large part never moves while it grows.
  const auto make_room = [&](std::string& content) {
    if (announced > seen) content.reserve(static_cast<size_t>(std::min(announced - seen, limit)));
  };
  if (!req.is_multipart_form_data()) {
    target = &parsed.body;
    make_room(parsed.body);
    return reader(receive);
  }
  // Every part goes to `form.files` in arrival order, text parts too, so a
  // later part of a name replaces an earlier one as on the other upload routes.
  size_t parts = 0;
  return reader(
      [&](const httplib::FormData& part) {
        if (++parts > CPPHTTPLIB_MULTIPART_FORM_DATA_FILE_MAX_COUNT) return false;
        auto it = parsed.form.files.emplace(part.name, part);
        target = &it->second.content;
        if (!part.filename.empty()) make_room(*target);
        return true;
      },
      receive);
}

}  // namespace

http::DecodeBudget& upload_budget() {
  static http::DecodeBudget budget(kUploadBudgetBytes);
  return budget;
}

uint64_t upload_reservation(const httplib::Request& req, uint64_t limit) {
  if (!req.has_header("Content-Length")) return doubled(limit);
  return doubled(std::min(req.get_header_value_u64("Content-Length"), limit));
}

httplib::Server::HandlerWithContentReader budgeted_upload_route(httplib::Server::Handler handler,
                                                                uint64_t limit, http::DecodeBudget& budget) {
  return [handler = std::move(handler), limit, &budget](const httplib::Request& req, httplib::Response& res,
                                                        const httplib::ContentReader& reader) {
    auto lease = budget.acquire(upload_reservation(req, limit), std::chrono::milliseconds(0));
    if (!lease) {
      upload_busy_response(res);
      return;
    }
    httplib::Request parsed = req;
    bool too_large = false;
    if (!read_upload_body(req, reader, limit, parsed, too_large)) {
      // A malformed form keeps the framework's bare 400, which the error
      // handler words; a vanished client needs no answer.
      if (too_large) request_too_large_response(res, limit);
      return;
    }
    handler(parsed, res);
  };
}

}  // namespace ardvex::serve
