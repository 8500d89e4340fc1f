#include "serve/anthropic/convert.hpp"

#include <fmt/format.h>

#include <variant>

#include "serve/http/attachment.hpp"
#include "serve/http/content_refusal.hpp"

namespace ardvex::serve {
namespace {

using records::anthropic::ContentBlock;
using records::anthropic::TextBlock;

using records::anthropic::ToolResultBlock;

constexpr std::string_view kSystemBlockTypes = "text 类型的内容块";

// A system array holds text alone: a picture, a document or any other block
// there is refused by its place rather than dropped.
std::expected<std::string, std::string> system_text(const records::anthropic::SystemPrompt& system) {
  if (const auto* text = std::get_if<std::string>(&system)) return *text;
  std::string out;
  const auto& blocks = std::get<std::vector<TextBlock>>(system);
  for (std::size_t i = 0; i < blocks.size(); ++i) {
    if (blocks[i].type != "text") {
      return std::unexpected(http::unknown_content_type_refusal(fmt::format("system[{}].type", i),
                                                                blocks[i].type, kSystemBlockTypes));
    }
    if (i > 0) out += '\n';
    out += blocks[i].text;
  }
  return out;
}

constexpr std::string_view kMessageBlockTypes = "text、image、document、tool_use、tool_result 类型的内容块";
constexpr std::string_view kToolResultBlockTypes = "text、image、document 类型的内容块";

constexpr std::string_view kDocumentBlock = "document";

// Citations point into the answer's sources, which a local answer never
// quotes by position.
template <class Block>
bool asks_for_citations(const Block& block) {
  if (!block.citations || !block.citations->is_object()) return false;
  const auto enabled = block.citations->find("enabled");
  return enabled != block.citations->end() && enabled->is_boolean() && enabled->template get<bool>();
}

// A "content" source's text blocks joined as a message's blocks are; other
// blocks are refused by type.
std::expected<std::string, std::string> source_content_text(
    const records::anthropic::SourceContent& content) {
  if (const auto* text = std::get_if<std::string>(&content)) return *text;
  std::string out;
  for (const auto& block : std::get<std::vector<records::anthropic::SourceBlock>>(content)) {
    if (block.type != "text") {
      return std::unexpected(
          fmt::format("document 的 source.content 中 {} 块不受支持：content 来源只接受 text 块", block.type));
    }
    http::append_part_text(out, block.text);
  }
  return out;
}

// The source object of a block; none when it is absent or a string.
template <class Block>
const records::anthropic::ImageSource* source_object(const Block& block) {
  return block.source ? std::get_if<records::anthropic::ImageSource>(&*block.source) : nullptr;
}

// A picture or a document whose source is a string names no data.
template <class Block>
bool has_string_source(const Block& block) {
  if (block.type != "image" && block.type != kDocumentBlock) return false;
  return block.source && std::holds_alternative<std::string>(*block.source);
}

// Its refusal, by the block's place (messages[i].content[j] and the like).
std::string string_source_refusal(std::string_view place, std::string_view type) {
  return fmt::format("{}.source 须为对象（{} 块的来源，如 {{\"type\":\"base64\",\"data\":…}}），不能是字符串",
                     place, type);
}

// A document's text: a text source as it is, a base64 one when it is plain
// text, a content source's text blocks. Blocks of a message and of a tool
// result are read alike.
template <class Block>
std::expected<std::string, std::string> document_text(const Block& block) {
  if (asks_for_citations(block)) return std::unexpected(std::string(kCitationsRefusedText));
  const auto* given = source_object(block);
  if (given == nullptr) return std::unexpected(http::file_missing_refusal(kDocumentBlock, "source"));
  const auto& source = *given;
  if (source.type == "content") {
    if (!source.content) return std::unexpected(http::file_missing_refusal(kDocumentBlock, "source.content"));
    auto text = source_content_text(*source.content);
    if (!text) return text;
    return http::attached_file_text(
        {std::string(kDocumentBlock), block.title, "text/plain", std::move(*text)});
  }
  if (source.type == "text") {
    return http::attached_file_text(
        {std::string(kDocumentBlock), block.title, source.media_type.value_or("text/plain"), source.data});
  }
  if (source.type == "base64") {
    auto file = http::file_from_base64(kDocumentBlock, source.data, block.title);
    if (!file) return std::unexpected(std::move(file.error()));
    file->media_type = source.media_type;
    return http::attached_file_text(*file);
  }
  return std::unexpected(fmt::format(
      "document 的 source.type={} 不受支持：服务不保存也不下载文件，可用 text、content，或 base64 "
      "编码的纯文本",
      source.type));
}

// The message being built from a block list; added only when it holds something.
struct Pending {
  protocol::ChatMessage message;

  void flush(std::vector<protocol::ChatMessage>& out) {
    if (message.content.empty() && message.images.empty() && message.tool_calls.empty()) return;
    out.push_back(message);
    message.content.clear();
    message.images.clear();
    message.tool_calls.clear();
  }
};

// An image block's picture, read and checked.
template <class Block>
http::ImageResult block_image(const Block& block, const http::ImageReader& decode_image) {
  const auto* source = source_object(block);
  if (source == nullptr) return std::unexpected(std::string(kImageWithoutSourceText));
  if (source->type != "base64") return std::unexpected(std::string(kImageNotBase64SourceText));
  return decode_image(source->data);
}

// A tool result's text blocks joined by line feeds, as they always were;
// its pictures and documents as the same blocks of a message are used.
std::expected<void, std::string> add_tool_result(const records::anthropic::ToolResultContent& content,
                                                 const http::ImageReader& decode_image, std::string_view place,
                                                 protocol::ChatMessage& result) {
  if (const auto* text = std::get_if<std::string>(&content)) {
    result.content = *text;
    return {};
  }
  const auto& blocks = std::get<std::vector<ToolResultBlock>>(content);
  bool first_text = true;
  const auto add_text = [&](std::string_view text) {
    if (!first_text) result.content += '\n';
    result.content += text;
    first_text = false;
  };
  for (std::size_t k = 0; k < blocks.size(); ++k) {
    const ToolResultBlock& block = blocks[k];
    if (has_string_source(block)) {
      return std::unexpected(string_source_refusal(fmt::format("{}[{}]", place, k), block.type));
    }
    if (block.type == "text") {
      add_text(block.text);
    } else if (block.type == "image") {
      auto image = block_image(block, decode_image);
      if (!image) return std::unexpected(std::move(image.error()));
      result.images.push_back(std::move(*image));
    } else if (block.type == "document") {
      auto text = document_text(block);
      if (!text) return std::unexpected(std::move(text.error()));
      add_text(*text);
    } else {
      return std::unexpected(http::unknown_content_type_refusal(fmt::format("{}[{}].type", place, k),
                                                                block.type, kToolResultBlockTypes));
    }
  }
  return {};
}

std::expected<void, std::string> add_blocks(std::size_t message_index, const std::string& role,
                                            const std::vector<ContentBlock>& blocks,
                                            const http::ImageReader& decode_image,
                                            std::vector<protocol::ChatMessage>& out) {
  Pending pending{protocol::ChatMessage{.role = role}};
  for (std::size_t j = 0; j < blocks.size(); ++j) {
    const ContentBlock& block = blocks[j];
    if (has_string_source(block)) {
      return std::unexpected(
          string_source_refusal(fmt::format("messages[{}].content[{}]", message_index, j), block.type));
    }
    if (block.type == "text") {
      // Blocks are paragraphs: joined as system blocks and the other routes' parts are.
      http::append_part_text(pending.message.content, block.text);
    } else if (block.type == "image") {
      auto image = block_image(block, decode_image);
      if (!image) return std::unexpected(std::move(image.error()));
      pending.message.images.push_back(std::move(*image));
    } else if (block.type == "document") {
      auto text = document_text(block);
      if (!text) return std::unexpected(std::move(text.error()));
      http::append_part_text(pending.message.content, *text);
    } else if (block.type == "tool_use") {
      pending.message.tool_calls.push_back(
          {block.id, block.name, block.input ? block.input->dump() : std::string("{}")});
    } else if (block.type == "tool_result") {
      pending.flush(out);
      protocol::ChatMessage result{.role = "tool"};
      if (block.content) {
        const std::string place = fmt::format("messages[{}].content[{}].content", message_index, j);
        if (auto added = add_tool_result(*block.content, decode_image, place, result); !added) return added;
      }
      result.tool_call_id = block.tool_use_id.value_or(std::string());
      out.push_back(std::move(result));
    } else {
      return std::unexpected(http::unknown_content_type_refusal(
          http::content_type_place("messages", message_index, "content", j), block.type, kMessageBlockTypes));
    }
  }
  pending.flush(out);
  return {};
}

}  // namespace

std::expected<std::vector<protocol::ChatMessage>, std::string> messages_to_job_messages(
    const records::anthropic::MessagesRequest& request, const http::ImageReader& decode_image) {
  if (request.messages.empty()) return std::unexpected(std::string(http::kMessagesEmptyText));
  std::vector<protocol::ChatMessage> out;
  if (request.system) {
    auto system = system_text(*request.system);
    if (!system) return std::unexpected(std::move(system.error()));
    if (!system->empty()) out.push_back(protocol::ChatMessage{.role = "system", .content = std::move(*system)});
  }
  for (std::size_t i = 0; i < request.messages.size(); ++i) {
    const auto& message = request.messages[i];
    if (const auto* text = std::get_if<std::string>(&message.content)) {
      out.push_back(protocol::ChatMessage{.role = message.role, .content = *text});
      continue;
    }
    const auto& blocks = std::get<std::vector<ContentBlock>>(message.content);
    if (auto added = add_blocks(i, message.role, blocks, decode_image, out); !added) {
      return std::unexpected(std::move(added.error()));
    }
  }
  return out;
}

std::optional<bool> thinking_switch(const std::optional<records::anthropic::ThinkingConfig>& thinking) {
  if (!thinking) return std::nullopt;
  if (thinking->type == "enabled") return true;
  if (thinking->type == "disabled") return false;
  return std::nullopt;
}

bool has_image_block(const records::anthropic::MessagesRequest& request) {
  for (const auto& message : request.messages) {
    const auto* blocks = std::get_if<std::vector<ContentBlock>>(&message.content);
    if (blocks == nullptr) continue;
    for (const auto& block : *blocks) {
      if (block.type == "image") return true;
      if (block.type != "tool_result" || !block.content) continue;
      const auto* inner = std::get_if<std::vector<ToolResultBlock>>(&*block.content);
      if (inner == nullptr) continue;
      for (const auto& part : *inner) {
        if (part.type == "image") return true;
      }
    }
  }
  return false;
}

}  // namespace ardvex::serve
