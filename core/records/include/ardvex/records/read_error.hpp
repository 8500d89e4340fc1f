// Reading errors of the record layer. A failed read yields one message and
// the byte position at which the reader noticed the problem (line counted
// from 1, column in bytes from 1; column 0 only for empty input). Request
// readers also keep the member path ("messages[0].content").
#pragma once

#include <cstddef>
#include <string>

#include "ardvex/common/result.hpp"

namespace ardvex::records {

// Syntax and Eof mean malformed JSON; Data means well-formed JSON that does
// not fit the record. HTTP handlers answer the two groups differently.
enum class RecordErrc { Syntax, Eof, Data, Io, Timeout };

struct ReadError {
  RecordErrc kind = RecordErrc::Syntax;
  std::string message;
  std::size_t line = 0;
  std::size_t column = 0;
  bool positioned = false;
  std::string path;

  // "<message> at line <l> column <c>"
  [[nodiscard]] std::string text() const;
  // "<path>: <message> at line <l> column <c>", the path left out at the top level.
  [[nodiscard]] std::string text_with_path() const;
};

template <class T>
using RecordResult = ardvex::Result<T, RecordErrc>;

}  // namespace ardvex::records
