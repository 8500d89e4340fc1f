#include "serve/responses/convert.hpp"

#include <fmt/format.h>

#include <variant>

#include "serve/http/attachment.hpp"
#include "serve/http/content_refusal.hpp"

namespace ardvex::serve {
namespace {

using records::responses::ContentPart;
using records::responses::InputItem;

constexpr std::string_view kInputImage = "input_image";

constexpr std::string_view kInputFile = "input_file";

std::expected<std::string, std::string> input_file_text(const ContentPart& part) {
  if (!part.file_data) {
    if (part.file_id) return std::unexpected(http::file_reference_refusal(kInputFile, "file_id"));
    if (part.file_url) return std::unexpected(http::file_reference_refusal(kInputFile, "file_url"));
    return std::unexpected(http::file_missing_refusal(kInputFile, "file_data"));
  }
  auto file = http::file_from_base64(kInputFile, *part.file_data, part.filename);
  if (!file) return std::unexpected(std::move(file.error()));
  return http::attached_file_text(*file);
}

bool is_blank(std::string_view text) {
  return text.find_first_not_of(" \t\n\r\f\v") == std::string_view::npos;
}

bool is_text_part(const ContentPart& part) {
  return part.type == "input_text" || part.type == "output_text" || part.type == "text";
}

constexpr std::string_view kPartTypes = "input_text、output_text、input_image、input_file 类型的内容";
constexpr std::string_view kItemTypes = "message、function_call、function_call_output 类型的输入项";

// Where the content sits: input[item].<member>, in a message of `role` as
// the client wrote it.
struct ContentPlace {
  std::size_t item = 0;
  std::string_view member;
  std::string_view role;
};

// A developer message becomes a system message, and the engine would refuse
// its picture under that role; refused here under the role the client used.
bool takes_no_pictures(std::string_view role) {
  return role == "system" || role == "developer";
}

// Texts join with a line feed once something is there; pictures go to the
// message's images in their order; a part of another type is refused.
std::expected<void, std::string> add_content(const records::responses::ItemContent& content,
                                             const http::ImageReader& read_image, const ContentPlace& place,
                                             protocol::ChatMessage& message) {
  if (const auto* text = std::get_if<std::string>(&content)) {
    message.content = *text;
    return {};
  }
  const auto& parts = std::get<std::vector<ContentPart>>(content);
  for (std::size_t j = 0; j < parts.size(); ++j) {
    const ContentPart& part = parts[j];
    if (part.type == kInputImage) {
      if (takes_no_pictures(place.role)) {
        return std::unexpected(fmt::format(fmt::runtime(kPictureInRoleRefusedText), place.role));
      }
      if (!part.image_url) return std::unexpected(std::string(kInputImageWithoutUrlText));
      auto image = read_image(*part.image_url);
      if (!image) return std::unexpected(std::move(image.error()));
      message.images.push_back(std::move(*image));
      continue;
    }
    if (part.type == kInputFile) {
      auto text = input_file_text(part);
      if (!text) return std::unexpected(std::move(text.error()));
      http::append_part_text(message.content, *text);
      continue;
    }
    if (!is_text_part(part)) {
      return std::unexpected(http::unknown_content_type_refusal(
          http::content_type_place("input", place.item, place.member, j), part.type, kPartTypes));
    }
    if (part.text) http::append_part_text(message.content, *part.text);
  }
  return {};
}

std::string item_type_refusal(std::size_t i, std::string_view type) {
  if (type == "item_reference") return fmt::format(fmt::runtime(kItemReferenceRefusedText), i);
  return http::unknown_content_type_refusal(fmt::format("input[{}].type", i), type, kItemTypes);
}

// Each part's picture or text, for the parts of a message or a call's output.
template <class Visit>
void for_each_part(const std::optional<records::responses::ItemContent>& content, Visit visit) {
  if (!content) return;
  if (const auto* parts = std::get_if<std::vector<ContentPart>>(&*content)) {
    for (const auto& part : *parts) visit(part);
  }
}

std::string item_role(const InputItem& item) {
  if (!item.role) return "user";
  if (*item.role == "developer") return "system";
  return *item.role;
}

bool is_message(const InputItem& item) {
  return !item.type || *item.type == "message";
}

}  // namespace

std::expected<std::vector<protocol::ChatMessage>, std::string> responses_input_to_messages(
    const records::responses::ResponsesRequest& request, const http::ImageReader& read_image) {
  std::vector<protocol::ChatMessage> out;
  if (has_instructions(request)) {
    out.push_back(protocol::ChatMessage{.role = "system", .content = *request.instructions});
  }
  if (const auto* text = std::get_if<std::string>(&request.input)) {
    out.push_back(protocol::ChatMessage{.role = "user", .content = *text});
    return out;
  }
  const auto& items = std::get<std::vector<InputItem>>(request.input);
  for (std::size_t i = 0; i < items.size(); ++i) {
    const InputItem& item = items[i];
    if (is_message(item)) {
      if (!item.content) continue;
      protocol::ChatMessage message{.role = item_role(item)};
      const std::string_view given_role = item.role ? std::string_view(*item.role) : std::string_view("user");
      if (auto added = add_content(*item.content, read_image, {i, "content", given_role}, message); !added) {
        return std::unexpected(std::move(added.error()));
      }
      out.push_back(std::move(message));
    } else if (*item.type == "function_call") {
      protocol::ChatMessage call{.role = "assistant"};
      call.tool_calls.push_back({item.call_id, item.name, is_blank(item.arguments) ? "{}" : item.arguments});
      out.push_back(std::move(call));
    } else if (*item.type == "function_call_output") {
      protocol::ChatMessage result{.role = "tool", .tool_call_id = item.call_id};
      if (item.output) {
        if (auto added = add_content(*item.output, read_image, {i, "output", "tool"}, result); !added) {
          return std::unexpected(std::move(added.error()));
        }
      }
      out.push_back(std::move(result));
    } else if (*item.type == "reasoning") {
      // An earlier answer's reasoning, replayed with its output items: the
      // model reasons afresh each turn, so there is nothing to read in it.
      continue;
    } else {
      return std::unexpected(item_type_refusal(i, *item.type));
    }
  }
  return out;
}

bool has_instructions(const records::responses::ResponsesRequest& request) {
  return request.instructions && !is_blank(*request.instructions);
}

bool has_input_image(const records::responses::ResponsesRequest& request) {
  const auto* items = std::get_if<std::vector<InputItem>>(&request.input);
  if (items == nullptr) return false;
  bool found = false;
  const auto note_image = [&found](const ContentPart& part) { found = found || part.type == kInputImage; };
  for (const InputItem& item : *items) {
    if (is_message(item)) for_each_part(item.content, note_image);
    if (item.type == std::optional<std::string>("function_call_output")) for_each_part(item.output, note_image);
  }
  return found;
}

bool input_is_empty(const std::vector<protocol::ChatMessage>& messages) {
  for (const auto& m : messages) {
    if (!is_blank(m.content) || !m.images.empty() || !m.tool_calls.empty()) return false;
  }
  return true;
}

}  // namespace ardvex::serve
