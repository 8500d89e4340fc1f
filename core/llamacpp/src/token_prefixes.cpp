#include "token_prefixes.hpp"

#include <algorithm>
#include <unordered_map>

namespace ardvex::llamacpp {

namespace {

std::string token_text(const llama_vocab* vocab, llama_token token) {
  std::string out(32, '\0');
  int32_t n = llama_token_to_piece(vocab, token, out.data(), static_cast<int32_t>(out.size()), 0, true);
  if (n < 0) {
    out.resize(static_cast<size_t>(-n));
    n = llama_token_to_piece(vocab, token, out.data(), static_cast<int32_t>(out.size()), 0, true);
  }
  out.resize(static_cast<size_t>(std::max(n, 0)));
  return out;
}

}  // namespace

bool whole_utf8_characters(std::string_view bytes) {
  size_t i = 0;
  while (i < bytes.size()) {
    const auto lead = static_cast<uint8_t>(bytes[i]);
    if (lead == 0) return false;  // the grammar reads a zero byte as the end of the text
    size_t length = 1;
    uint32_t value = lead;
    if (lead >= 0xF8 || (lead >= 0x80 && lead < 0xC0)) return false;
    if (lead >= 0xF0) {
      length = 4;
      value = lead & 0x07u;
    } else if (lead >= 0xE0) {
      length = 3;
      value = lead & 0x0Fu;
    } else if (lead >= 0xC0) {
      length = 2;
      value = lead & 0x1Fu;
    }
    if (i + length > bytes.size()) return false;
    for (size_t k = 1; k < length; ++k) {
      const auto next = static_cast<uint8_t>(bytes[i + k]);
      if ((next >> 6) != 2) return false;
      value = (value << 6) | (next & 0x3Fu);
    }
    static constexpr uint32_t kSmallest[] = {0, 0, 0x80, 0x800, 0x10000};
    if (value < kSmallest[length]) return false;
    i += length;
  }
  return true;
}

TokenPrefixes::TokenPrefixes(const llama_vocab* vocab) {
  const int32_t n = llama_vocab_n_tokens(vocab);
  piece_start_.reserve(static_cast<size_t>(n) + 1);
  for (llama_token t = 0; t < n; ++t) {
    piece_start_.push_back(static_cast<uint32_t>(pieces_.size()));
    pieces_ += token_text(vocab, t);
  }
  piece_start_.push_back(static_cast<uint32_t>(pieces_.size()));

  // Texts that may stand as a prefix: whole characters, not an end of generation.
  std::unordered_map<std::string_view, llama_token> prefixes;
  prefixes.reserve(static_cast<size_t>(n));
  eog_.assign(static_cast<size_t>(n), 0);
  for (llama_token t = 0; t < n; ++t) {
    eog_[static_cast<size_t>(t)] = llama_vocab_is_eog(vocab, t) ? 1 : 0;
    const std::string_view text = piece(t);
    if (!ends_generation(t) && !text.empty() && whole_utf8_characters(text)) prefixes.emplace(text, t);
  }

  prefix_.assign(static_cast<size_t>(n), -1);
  for (llama_token t = 0; t < n; ++t) {
    if (ends_generation(t)) continue;
    const std::string_view text = piece(t);
    for (size_t length = text.size(); length-- > 1;) {
      if (auto it = prefixes.find(text.substr(0, length)); it != prefixes.end()) {
        prefix_[static_cast<size_t>(t)] = it->second;
        break;
      }
    }
  }

  // A prefix's text is shorter, so taking tokens by length settles each
  // prefix's level before the tokens that extend it.
  std::vector<llama_token> by_length(static_cast<size_t>(n));
  for (llama_token t = 0; t < n; ++t) by_length[static_cast<size_t>(t)] = t;
  std::stable_sort(by_length.begin(), by_length.end(),
                   [&](llama_token a, llama_token b) { return piece(a).size() < piece(b).size(); });
  std::vector<uint32_t> depth(static_cast<size_t>(n), 0);
  uint32_t deepest = 0;
  for (const llama_token t : by_length) {
    const llama_token p = prefix_[static_cast<size_t>(t)];
    if (p >= 0) depth[static_cast<size_t>(t)] = depth[static_cast<size_t>(p)] + 1;
    deepest = std::max(deepest, depth[static_cast<size_t>(t)]);
  }
  level_start_.assign(deepest + 2, 0);
  for (const uint32_t d : depth) ++level_start_[d + 1];
  for (size_t l = 1; l < level_start_.size(); ++l) level_start_[l] += level_start_[l - 1];
  by_level_.resize(static_cast<size_t>(n));
  std::vector<size_t> next(level_start_.begin(), level_start_.end() - 1);
  for (llama_token t = 0; t < n; ++t) by_level_[next[depth[static_cast<size_t>(t)]]++] = t;
}

std::span<const llama_token> TokenPrefixes::level(size_t level) const {
  return std::span<const llama_token>(by_level_).subspan(level_start_[level],
                                                         level_start_[level + 1] - level_start_[level]);
}

std::string_view TokenPrefixes::piece(llama_token token) const {
  const auto t = static_cast<size_t>(token);
  return std::string_view(pieces_).substr(piece_start_[t], piece_start_[t + 1] - piece_start_[t]);
}

}  // namespace ardvex::llamacpp
