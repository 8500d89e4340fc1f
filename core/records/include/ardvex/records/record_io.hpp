// Entry points of the record layer: one document in, one record out (or one
// error with its position), and the writers for files (pretty), request
// bodies and `--json` output (compact) and JSON lines.
#pragma once

#include <cstddef>
#include <filesystem>
#include <istream>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "ardvex/records/codec.hpp"
#include "ardvex/records/read_error.hpp"

namespace ardvex::records {

namespace detail {

template <class T>
bool read_document(JsonReader& r, T& out) {
  const bool ok = Codec<T>::read(r, out) && r.end_document();
  if (!ok) r.fix_position();
  return ok;
}

inline ardvex::Error<RecordErrc> to_error(const ReadError& e, bool with_path) {
  return {e.kind, with_path ? e.text_with_path() : e.text()};
}

}  // namespace detail

// Reads the whole content of a file or of one JSON lines line as one T;
// nothing but white space may follow the document.
template <class T>
RecordResult<T> parse_record_text(std::string_view text) {
  JsonReader r(text);
  T out{};
  if (detail::read_document(r, out)) return out;
  return std::unexpected(detail::to_error(*r.error(), false));
}

// As parse_record_text, for request bodies of the local server: the error
// names the member path first ("messages[0]: missing field `role` at ...").
template <class T>
RecordResult<T> read_request_body(std::string_view body) {
  JsonReader r(body);
  T out{};
  if (detail::read_document(r, out)) return out;
  return std::unexpected(detail::to_error(*r.error(), true));
}

// Source of a reply body read in pieces. `read` returns the number of bytes
// placed in `buf` (0 at the end) or the stream's own error, which is passed
// on unchanged (a time-out stays a time-out).
class ByteSource {
 public:
  virtual ~ByteSource() = default;
  virtual RecordResult<std::size_t> read(char* buf, std::size_t size) = 0;
};

inline constexpr std::string_view kFailedToReadJson = "Failed to read JSON: ";

// Replies from the network are refused beyond this size rather than held
// in memory without bound.
inline constexpr std::size_t kDefaultReplyLimit = 16u << 20;

// Reads a reply body to its end as one T; a reading error becomes
// "Failed to read JSON: <error>".
template <class T>
RecordResult<T> read_record_stream(ByteSource& source, std::size_t limit = kDefaultReplyLimit) {
  std::string body;
  char buf[16384];
  for (;;) {
    auto n = source.read(buf, sizeof buf);
    if (!n) return std::unexpected(std::move(n.error()));
    if (*n == 0) break;
    if (body.size() + *n > limit) {
      return ardvex::fail(RecordErrc::Io, fmt::format("reply body larger than {} bytes", limit));
    }
    body.append(buf, *n);
  }
  auto parsed = parse_record_text<T>(body);
  if (!parsed) parsed.error().context.insert(0, kFailedToReadJson);
  return parsed;
}

template <class T>
std::string write_record(const T& value, Layout layout) {
  JsonWriter w(layout);
  Codec<T>::write(w, value);
  return w.take();
}

template <class T>
std::string write_record_pretty(const T& value) {
  return write_record(value, Layout::Pretty);
}

template <class T>
std::string write_record_compact(const T& value) {
  return write_record(value, Layout::Compact);
}

// One line of a JSON lines file: the compact document and a line feed.
template <class T>
std::string write_record_line(const T& value) {
  return write_record(value, Layout::Compact) + '\n';
}

// Reads a JSON lines stream: a line that does not parse is skipped; a line
// that is not UTF-8, or a failing stream, ends the reading with the records
// taken so far.
template <class T>
std::vector<T> read_record_lines(std::istream& in) {
  std::vector<T> out;
  std::string line;
  while (std::getline(in, line)) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (!is_valid_utf8(line)) break;
    if (auto rec = parse_record_text<T>(line)) out.push_back(std::move(*rec));
  }
  return out;
}

}  // namespace ardvex::records
