#include "serve/http/upload_form.hpp"

#include <array>
#include <string_view>

#include "ardvex/common/ascii.hpp"
#include "ardvex/common/utf8.hpp"
#include "serve/http/error.hpp"
#include "serve/http/model_name.hpp"

namespace ardvex::http {
namespace {

constexpr std::string_view kModelUnreadable = "读取 model 字段失败: ";
constexpr std::string_view kNotUtf8 = "字段内容不是有效的 UTF-8 文本";
constexpr std::string_view kBodyIncomplete = "正文不是完整的 multipart/form-data";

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

// One part into the form; false when the 400 answer has been written.
bool take_part(UploadForm& form, int& prompt_priority, const std::string& name, const std::string& content,
               const std::optional<std::string>& file_name, httplib::Response& res) {
  if (name == "model") {  // a model sent as a file part is still read as text
    if (!is_valid_utf8(content)) {
      openai_error_response(res, 400, std::string(kModelUnreadable) + std::string(kNotUtf8));
      return false;
    }
    if (auto refusal = serve::model_name_refusal(content)) {
      openai_error_response(res, 400, *refusal);
      return false;
    }
    form.model = content;
    return true;
  }
  if (name == "file") {
    form.file_name = file_name;
    form.file_bytes = content;
    return true;
  }
  if (file_name) return true;  // other fields are read from text parts only
  auto text = as_text(content);
  if (name == "response_format") {
    if (text) form.response_format = std::move(*text);
  } else if (name == "language") {
    if (text) form.language = text->empty() ? std::nullopt : std::move(text);
  } else if (name == "timestamp_granularities[]" || name == "timestamp_granularities") {
    if (text) form.timestamp_granularities.push_back(std::move(*text));
  } else if (name == "punctuate") {
    if (text) form.punctuate = read_flag(*text);
  } else if (name == "stream") {
    if (text) form.stream = read_flag(*text);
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
  return true;
}

}  // namespace

std::optional<UploadForm> read_upload_form(const httplib::Request& req, httplib::Response& res) {
  UploadForm form;
  int prompt_priority = 0;
  for (const auto& [name, field] : req.form.fields) {
    if (!take_part(form, prompt_priority, name, field.content, std::nullopt, res)) return std::nullopt;
  }
  for (const auto& [name, file] : req.form.files) {
    const auto file_name = file.filename.empty() ? std::nullopt : std::optional<std::string>(file.filename);
    if (!take_part(form, prompt_priority, name, file.content, file_name, res)) return std::nullopt;
  }
  return form;
}

bool takes_upload_form(std::string_view path) {
  return path == "/v1/audio/transcriptions" || path == "/v1/ocr" || path == "/v1/diarize";
}

httplib::Server::HandlerWithContentReader ordered_upload_handler(httplib::Server::Handler handler,
                                                                 httplib::Server::Handler too_large) {
  return [handler = std::move(handler), too_large = std::move(too_large)](
             const httplib::Request& req, httplib::Response& res, const httplib::ContentReader& reader) {
    httplib::Request read = req;
    bool complete = false;
    if (req.is_multipart_form_data()) {
      size_t parts = 0;
      httplib::FormData* current = nullptr;
      complete = reader(
          [&](const httplib::FormData& part) {
            if (++parts > CPPHTTPLIB_MULTIPART_FORM_DATA_FILE_MAX_COUNT) return false;
            current = &read.form.files.emplace(part.name, part)->second;
            return true;
          },
          [&](const char* data, size_t n) {
            current->content.append(data, n);
            return true;
          });
    } else {
      complete = reader([&](const char* data, size_t n) {
        read.body.append(data, n);
        return true;
      });
    }
    if (complete) return handler(read, res);
    if (res.status == 413) return too_large(read, res);
    openai_error_response(res, 400, std::string(kMultipartMalformedPrefix) + std::string(kBodyIncomplete));
  };
}

void install_multipart_error_answer(httplib::Server& server) {
  server.set_error_handler([](const httplib::Request& req, httplib::Response& res) {
    if (res.status != 400 || !res.body.empty() || !req.is_multipart_form_data()) {
      return httplib::Server::HandlerResponse::Unhandled;
    }
    openai_error_response(res, 400, std::string(kMultipartMalformedPrefix) + std::string(kBodyIncomplete));
    return httplib::Server::HandlerResponse::Handled;
  });
}

}  // namespace ardvex::http
