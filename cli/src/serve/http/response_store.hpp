// Answers of the Responses route kept in the runner's memory for a while, so
// that a later request continues the conversation by `previous_response_id`
// and clients can read or delete an answer by id. Nothing is written to
// disk: the answers are gone when the runner ends, and the oldest go first
// once the count or byte bound is reached. The byte bound counts the memory
// an answer holds (its text, and every node and block of its conversation
// and object), not its text alone. Safe to use from many handlers.
#pragma once

#include <cstddef>
#include <list>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "ardvex/protocol/chat_message.hpp"
#include "nlohmann/json.hpp"

namespace ardvex::http {

struct StoredResponse {
  // The conversation up to and including the answer, as the next turn
  // continues it; a request's instructions are its own and not kept.
  std::vector<protocol::ChatMessage> conversation;
  nlohmann::json object;  // the response object as it was answered
};

inline constexpr std::size_t kMaxStoredResponses = 256;
inline constexpr std::size_t kMaxStoredResponseBytes = std::size_t{64} << 20;

class ResponseStore {
 public:
  explicit ResponseStore(std::size_t max_count = kMaxStoredResponses,
                         std::size_t max_bytes = kMaxStoredResponseBytes);

  // Keeps `response` under `id`; one larger than the whole bound is not kept.
  void put(const std::string& id, StoredResponse response);
  std::optional<StoredResponse> get(std::string_view id) const;
  // False when nothing was kept under `id`.
  bool erase(std::string_view id);

 private:
  struct Entry {
    std::string id;
    StoredResponse response;
    std::size_t bytes = 0;
  };

  std::size_t max_count_;
  std::size_t max_bytes_;
  mutable std::mutex mu_;
  std::list<Entry> entries_;  // oldest first
  std::map<std::string, std::list<Entry>::iterator, std::less<>> by_id_;
  std::size_t bytes_ = 0;
};

}  // namespace ardvex::http
