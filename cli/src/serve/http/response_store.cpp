#include "serve/http/response_store.hpp"

namespace ardvex::http {
namespace {

std::size_t size_of(const StoredResponse& response) {
  std::size_t bytes = response.object.dump().size();
  for (const auto& message : response.conversation) {
    bytes += message.role.size() + message.content.size() + message.tool_call_id.size();
    for (const auto& image : message.images) bytes += image.size();
    for (const auto& call : message.tool_calls)
      bytes += call.id.size() + call.name.size() + call.arguments.size();
  }
  return bytes;
}

}  // namespace

ResponseStore::ResponseStore(std::size_t max_count, std::size_t max_bytes)
    : max_count_(max_count), max_bytes_(max_bytes) {}

void ResponseStore::put(const std::string& id, StoredResponse response) {
  const std::size_t bytes = size_of(response);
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
