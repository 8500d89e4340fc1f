// The multipart upload that the transcription, diarization and OCR routes
// share: the fields they read, gathered with each field's own rule (which
// value wins when a field repeats, how a flag is read, which prompt field
// outranks another), and the reading of the body in the parts' own order.
#pragma once

#include <cpp-httplib/httplib.h>

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace ardvex::http {

struct UploadForm {
  std::optional<std::string> model;
  std::optional<std::string> response_format;
  std::optional<std::string> language;  // an empty field counts as absent
  std::vector<std::string> timestamp_granularities;
  bool punctuate = false;
  bool stream = false;  // asked for, never given: the routes answer whole
  std::optional<std::string> words;
  std::optional<std::string> prompt;
  std::optional<std::string> file_name;
  std::optional<std::string> file_bytes;
};

inline constexpr std::string_view kMultipartMalformedPrefix = "解析 multipart 失败: ";

// The form of a parsed multipart request, or the 400 answer already written
// to `res`. Parts are taken as `form.fields` then `form.files` list them;
// a request read by `ordered_upload_handler` lists every part in `form.files`
// in the order it arrived, so a later part of a name replaces an earlier one
// whatever kind each part is.
std::optional<UploadForm> read_upload_form(const httplib::Request& req, httplib::Response& res);

// The routes whose body is an upload form.
bool takes_upload_form(std::string_view path);

// Reads the body before `handler` runs: a multipart body part by part, in
// arrival order, into `form.files` (a part without a file name has an empty
// one); any other body into `body`. A body the framework cannot walk gets
// the routes' 400, one over the server's payload limit its 413.
httplib::Server::HandlerWithContentReader ordered_upload_handler(httplib::Server::Handler handler,
                                                                 httplib::Server::Handler too_large);

// The framework refuses a multipart body it cannot walk before any route
// runs, with a bare 400; this gives that answer the routes' error form.
void install_multipart_error_answer(httplib::Server& server);

}  // namespace ardvex::http
