#include "serve/http/upload_form.hpp"

#include <array>
#include <string_view>

#include "ardvex/common/ascii.hpp"
#include "ardvex/common/utf8.hpp"
#include "serve/http/error.hpp"

namespace ardvex::http {
namespace {

constexpr std::string_view kModelUnreadable = "读取 model 字段失败: ";
constexpr std::string_view kNotUtf8 = "字段内容不是有效的 UTF-8 文本";

struct PromptField {
  std::string_view name;
  int priority;
};
constexpr std::array<PromptField, 4> kPromptFields{
    {{"context", 4}, {"hotwords", 3}, {"initial_prompt", 2}, {"prompt", 1}}};

bool read_flag(std::string_view text) {
  const std::string v = ascii_lower(trim_unicode_ws(text));
  return v == "true" || v == "1" || v == "yes";
}

// A text field's value, or nothing when the part is not readable text.
std::optional<std::string> as_text(const std::string& content) {
  if (!is_valid_utf8(content)) return std::nullopt;
  return content;
}

}  // namespace

std::optional<UploadForm> read_upload_form(const httplib::Request& req, httplib::Response& res) {
  UploadForm form;
  int prompt_priority = 0;
  // Fields arrive in the order they were sent; a repeated name lists its
  // values in that order.
  for (const auto& [name, field] : req.form.fields) {
    if (name == "model") {
      if (!is_valid_utf8(field.content)) {
        openai_error_response(res, 400, std::string(kModelUnreadable) + std::string(kNotUtf8));
        return std::nullopt;
      }
      form.model = field.content;
      continue;
    }
    if (name == "file") {  // a file part sent without a file name
      form.file_name.reset();
      form.file_bytes = field.content;
      continue;
    }
    auto text = as_text(field.content);
    if (name == "response_format") {
      if (text) form.response_format = std::move(*text);
    } else if (name == "language") {
      if (text) form.language = text->empty() ? std::nullopt : std::move(text);
    } else if (name == "timestamp_granularities[]" || name == "timestamp_granularities") {
      if (text) form.timestamp_granularities.push_back(std::move(*text));
    } else if (name == "punctuate") {
      if (text) form.punctuate = read_flag(*text);
    } else if (name == "words") {
      if (text) form.words = std::move(*text);
    } else {
      for (const PromptField& p : kPromptFields) {
        if (name != p.name || p.priority <= prompt_priority) continue;
        if (text && !trim_unicode_ws(*text).empty()) {
          form.prompt = std::move(*text);
          prompt_priority = p.priority;
        }
      }
    }
  }
  for (const auto& [name, file] : req.form.files) {
    if (name == "model") {  // a model sent as a file part is still read as text
      if (!is_valid_utf8(file.content)) {
        openai_error_response(res, 400, std::string(kModelUnreadable) + std::string(kNotUtf8));
        return std::nullopt;
      }
      form.model = file.content;
    } else if (name == "file") {
      form.file_name = file.filename;
      form.file_bytes = file.content;
    }
  }
  return form;
}

void install_multipart_error_answer(httplib::Server& server) {
  server.set_error_handler([](const httplib::Request& req, httplib::Response& res) {
    if (res.status != 400 || !res.body.empty() || !req.is_multipart_form_data()) {
      return httplib::Server::HandlerResponse::Unhandled;
    }
    openai_error_response(res, 400,
                          std::string(kMultipartMalformedPrefix) + "正文不是完整的 multipart/form-data");
    return httplib::Server::HandlerResponse::Handled;
  });
}

}  // namespace ardvex::http
