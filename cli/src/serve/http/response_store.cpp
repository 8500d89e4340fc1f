#include "serve/http/response_store.hpp"

namespace ardvex::http {
namespace {

// What the kept answers really hold: every heap block (with the allocator's
// own few bytes per block), every node and handle, not only the text. A
// conversation of many short items holds many times its text.
constexpr std::size_t kBlockOverhead = 16;
// A node of std::map or std::list: links and colour beside the value.
constexpr std::size_t kTreeNodeLinks = 32;
constexpr std::size_t kListNodeLinks = 16;

std::size_t heap_of(const std::string& text) {
  // Short texts live inside the string itself.
  return text.capacity() > std::string().capacity() ? text.capacity() + 1 + kBlockOverhead : 0;
}

std::size_t heap_of(const nlohmann::json& value) {
  switch (value.type()) {
    case nlohmann::json::value_t::object: {
      std::size_t bytes = sizeof(nlohmann::json::object_t) + kBlockOverhead;
      for (const auto& [key, member] : value.get_ref<const nlohmann::json::object_t&>()) {
        bytes += kTreeNodeLinks + sizeof(std::string) + sizeof(nlohmann::json) + kBlockOverhead;
        bytes += heap_of(key) + heap_of(member);
      }
      return bytes;
    }
    case nlohmann::json::value_t::array: {
      const auto& items = value.get_ref<const nlohmann::json::array_t&>();
      std::size_t bytes = sizeof(nlohmann::json::array_t) + kBlockOverhead;
      bytes += items.capacity() * sizeof(nlohmann::json) + kBlockOverhead;
      for (const auto& item : items) bytes += heap_of(item);
      return bytes;
    }
    case nlohmann::json::value_t::string:
      return sizeof(std::string) + kBlockOverhead + heap_of(value.get_ref<const std::string&>());
    case nlohmann::json::value_t::binary:
      return sizeof(nlohmann::json::binary_t) + 2 * kBlockOverhead + value.get_binary().capacity();
    default:
      return 0;
  }
}

std::size_t heap_of(const protocol::ChatMessage& message) {
  std::size_t bytes = heap_of(message.role) + heap_of(message.content) + heap_of(message.tool_call_id);
  if (message.images.capacity() != 0) bytes += message.images.capacity() * sizeof(std::string) + kBlockOverhead;
  for (const auto& image : message.images) bytes += heap_of(image);
  if (message.tool_calls.capacity() != 0)
    bytes += message.tool_calls.capacity() * sizeof(protocol::ParsedToolCall) + kBlockOverhead;
  for (const auto& call : message.tool_calls) bytes += heap_of(call.id) + heap_of(call.name) + heap_of(call.arguments);
  return bytes;
}

std::size_t size_of(const std::string& id, const StoredResponse& response) {
  // The list entry, the index's node and both copies of the id.
  std::size_t bytes = kListNodeLinks + sizeof(std::string) + sizeof(StoredResponse) + sizeof(std::size_t) +
                      kBlockOverhead + kTreeNodeLinks + sizeof(std::string) + sizeof(void*) + kBlockOverhead +
                      2 * heap_of(id);
  bytes += sizeof(nlohmann::json) + heap_of(response.object);
  if (response.conversation.capacity() != 0)
    bytes += response.conversation.capacity() * sizeof(protocol::ChatMessage) + kBlockOverhead;
  for (const auto& message : response.conversation) bytes += heap_of(message);
  return bytes;
}

}  // namespace

ResponseStore::ResponseStore(std::size_t max_count, std::size_t max_bytes)
    : max_count_(max_count), max_bytes_(max_bytes) {}

void ResponseStore::put(const std::string& id, StoredResponse response) {
  // Spare capacity is memory held too.
  response.conversation.shrink_to_fit();
  const std::size_t bytes = size_of(id, response);
  std::lock_guard lock(mu_);
  if (auto it = by_id_.find(id); it != by_id_.end()) {
    bytes_ -= it->second->bytes;
    entries_.erase(it->second);
    by_id_.erase(it);
  }
  if (bytes > max_bytes_ || max_count_ == 0) return;
  while (!entries_.empty() && (entries_.size() >= max_count_ || bytes_ + bytes > max_bytes_)) {
    bytes_ -= entries_.front().bytes;
    by_id_.erase(entries_.front().id);
    entries_.pop_front();
  }
  entries_.push_back(Entry{id, std::move(response), bytes});
  by_id_.emplace(id, std::prev(entries_.end()));
  bytes_ += bytes;
}

std::optional<StoredResponse> ResponseStore::get(std::string_view id) const {
  std::lock_guard lock(mu_);
  const auto it = by_id_.find(id);
  if (it == by_id_.end()) return std::nullopt;
  return it->second->response;
}

bool ResponseStore::erase(std::string_view id) {
  std::lock_guard lock(mu_);
  const auto it = by_id_.find(id);
  if (it == by_id_.end()) return false;
  bytes_ -= it->second->bytes;
  entries_.erase(it->second);
  by_id_.erase(it);
  return true;
}

}  // namespace ardvex::http
