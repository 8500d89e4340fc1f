// Entry points of the record layer: one document in, one record out (or one
// error with its position), and the writers for files (pretty), request
// bodies and `--json` output (compact) and JSON lines.
#pragma once

#include <cstddef>
#include <filesystem>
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

// A whole document as a free-form tree, read as a record is: for files whose
// records are decoded member by member from the tree. A member name given
// twice in one object refuses the document, as do a byte-order mark,
// trailing content and everything else parse_record_text refuses.
inline RecordResult<nlohmann::json> parse_record_tree(std::string_view text) {
  JsonReader r(text);
  r.refuse_repeated_names();
  nlohmann::json out;
  if (detail::read_document(r, out)) return out;
  return std::unexpected(detail::to_error(*r.error(), false));
}

// As parse_record_text, for request bodies of the local server: the error
// names the member path first ("messages[0]: missing field `role` at ...")
// in the client's terms, and null stands for a member left out.
template <class T>
RecordResult<T> read_request_body(std::string_view body) {
  JsonReader r(body);
  r.read_for_clients();
  T out{};
  if (detail::read_document(r, out)) return out;
  return std::unexpected(detail::to_error(*r.error(), true));
}

// Put before the reading error of a reply body from the network.
inline constexpr std::string_view kFailedToReadJson = "Failed to read JSON: ";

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

}  // namespace ardvex::records
