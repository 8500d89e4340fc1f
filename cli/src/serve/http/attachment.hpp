// Files that a request attaches to a message (chat "file" parts, Messages
// "document" blocks, Responses "input_file" parts). A file that reads as
// UTF-8 plain text becomes text of its message; anything else is refused
// with a text naming the part, since a model that answers without the file
// would mislead whoever trusts the answer.
//
// Invariants: no attachment is ever dropped in silence, and nothing is
// fetched or looked up: files come inline or not at all.
#pragma once

#include <expected>
#include <optional>
#include <string>
#include <string_view>

namespace ardvex::http {

struct AttachedFile {
  std::string part;                       // the part's type as the client wrote it
  std::optional<std::string> name;        // file name or document title
  std::optional<std::string> media_type;  // as declared, when it was
  std::string bytes;
};

// A "data:<type>;base64,<payload>" URL or bare base64, read into a file.
std::expected<AttachedFile, std::string> file_from_base64(std::string_view part, std::string_view data,
                                                          std::optional<std::string> name);

// The text the file gives its message: its name on a line of its own when it
// has one, then its text; or why it cannot be read.
std::expected<std::string, std::string> attached_file_text(const AttachedFile& file);

// Appends one text or file part to a message's text, a line feed between
// parts, as every route joins them.
void append_part_text(std::string& content, std::string_view text);

// `part` names a file by `member` (an upload id or a URL), which the server
// neither keeps nor fetches.
std::string file_reference_refusal(std::string_view part, std::string_view member);
// `part` carries no file at all.
std::string file_missing_refusal(std::string_view part, std::string_view member);

// Audio inside a chat conversation.
inline constexpr std::string_view kAudioInChatText =
    "input_audio 不受支持：对话路由不读取音频，请先用 /v1/audio/transcriptions 转写为文本";

}  // namespace ardvex::http
