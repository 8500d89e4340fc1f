// The memory that large uploads in flight may take, shared by every request
// of the runner. A budgeted route reserves its share from the request head
// (twice the announced length: the parsed form and the copy the job takes
// overlap for a moment; the route's whole limit when no length is announced)
// before a byte of the body is read, and holds it until its answer is made.
// When the budget is spent the request is answered 503 at once, with a
// Retry-After hint, and its body is never read.
//
// The body is read into one buffer per part, sized from the announced
// length up front, so a large part is never copied while it grows.
#pragma once

#include <cpp-httplib/httplib.h>

#include <cstdint>
#include <string_view>

#include "serve/http/decode_budget.hpp"

namespace ardvex::serve {

inline constexpr uint64_t kUploadBudgetBytes = 1073741824;  // 1 GiB
inline constexpr std::string_view kUploadBusyText =
    "上传处理繁忙：正在处理的大文件已占满内存预算，请稍后重试";

// The runner's budget of uploads (kUploadBudgetBytes).
http::DecodeBudget& upload_budget();

// The bytes a request with this head reserves: twice its announced length,
// or twice `limit` when the length is not announced.
uint64_t upload_reservation(const httplib::Request& req, uint64_t limit);

// `handler` as a route that reserves from `budget` first, then reads the
// body (a multipart form into `form`, anything else into `body`) up to
// `limit` bytes of content, else 413, and hands `handler` that request. The budget must outlive the server.
httplib::Server::HandlerWithContentReader budgeted_upload_route(httplib::Server::Handler handler,
                                                                uint64_t limit, http::DecodeBudget& budget);

}  // namespace ardvex::serve
