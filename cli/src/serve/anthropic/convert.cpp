#include "serve/anthropic/convert.hpp"

#include <fmt/format.h>

#include <variant>

#include "serve/http/attachment.hpp"

namespace ardvex::serve {
namespace {

using records::anthropic::ContentBlock;
using records::anthropic::TextBlock;

std::string join_text_blocks(const std::vector<TextBlock>& blocks) {
  std::string out;
  for (std::size_t i = 0; i < blocks.size(); ++i) {
    if (i > 0) out += '\n';
    out += blocks[i].text;
  }
  return out;
}

template <class Untagged>
std::string untagged_text(const Untagged& value) {
  if (const auto* text = std::get_if<std::string>(&value)) return *text;
  return join_text_blocks(std::get<std::vector<TextBlock>>(value));
}

constexpr std::string_view kDocumentBlock = "document";

// Citations point into the answer's sources, which a local answer never
// quotes by position.
bool asks_for_citations(const ContentBlock& block) {
  if (!block.citations || !block.citations->is_object()) return false;
  const auto enabled = block.citations->find("enabled");
  return enabled != block.citations->end() && enabled->is_boolean() && enabled->get<bool>();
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

// A document's text: a text source as it is, a base64 one when it is plain
// text, a content source's text blocks.
std::expected<std::string, std::string> document_text(const ContentBlock& block) {
  if (asks_for_citations(block)) return std::unexpected(std::string(kCitationsRefusedText));
  if (!block.source) return std::unexpected(http::file_missing_refusal(kDocumentBlock, "source"));
  const auto& source = *block.source;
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

std::expected<void, std::string> add_blocks(const std::string& role, const std::vector<ContentBlock>& blocks,
                                            const http::ImageReader& decode_image,
                                            std::vector<protocol::ChatMessage>& out) {
  Pending pending{protocol::ChatMessage{.role = role}};
  for (const ContentBlock& block : blocks) {
    if (block.type == "text") {
      // Blocks are paragraphs: joined as system blocks and the other routes' parts are.
      http::append_part_text(pending.message.content, block.text);
    } else if (block.type == "image") {
      if (!block.source) return std::unexpected(std::string(kImageWithoutSourceText));
      if (block.source->type != "base64") return std::unexpected(std::string(kImageNotBase64SourceText));
      auto image = decode_image(block.source->data);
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
      if (block.content) result.content = untagged_text(*block.content);
      result.tool_call_id = block.tool_use_id.value_or(std::string());
      out.push_back(std::move(result));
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
    std::string system = untagged_text(*request.system);
    if (!system.empty()) out.push_back(protocol::ChatMessage{.role = "system", .content = std::move(system)});
  }
  for (const auto& message : request.messages) {
    if (const auto* text = std::get_if<std::string>(&message.content)) {
      out.push_back(protocol::ChatMessage{.role = message.role, .content = *text});
      continue;
    }
    const auto& blocks = std::get<std::vector<ContentBlock>>(message.content);
    if (auto added = add_blocks(message.role, blocks, decode_image, out); !added) {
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
    }
  }
  return false;
}

}  // namespace ardvex::serve
