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

// The length of the character a lead byte starts, or 0 for a byte that
// cannot start a well-formed one (continuation bytes, C0, C1, F5 and up).
size_t character_length(uint8_t lead) {
  if (lead >= 0x01 && lead < 0x80) return 1;
  if (lead >= 0xC2 && lead < 0xE0) return 2;
  if (lead >= 0xE0 && lead < 0xF0) return 3;
  if (lead >= 0xF0 && lead < 0xF5) return 4;
  return 0;
}

// Whether `next` may follow `lead` as its first continuation byte of a
// well-formed character (no overlong form, no surrogate, nothing past U+10FFFF).
bool fits_after(uint8_t lead, uint8_t next) {
  if ((next >> 6) != 2) return false;
  if (lead == 0xE0) return next >= 0xA0;
  if (lead == 0xED) return next < 0xA0;
  if (lead == 0xF0) return next >= 0x90;
  if (lead == 0xF4) return next < 0x90;
  return true;
}

}  // namespace

Utf8Run utf8_run(std::string_view bytes) {
  Utf8Run run;
  size_t i = 0;
  while (i < bytes.size()) {
    const auto lead = static_cast<uint8_t>(bytes[i]);
    const size_t length = character_length(lead);
    if (length == 0) break;
    size_t k = 1;
    for (; k < length && i + k < bytes.size(); ++k) {
      const auto next = static_cast<uint8_t>(bytes[i + k]);
      if (k == 1 ? !fits_after(lead, next) : (next >> 6) != 2) break;
    }
    if (k == length) {
      i += length;
      continue;
    }
    if (i + k == bytes.size()) run.cut = k;
    break;
  }
  run.whole = i;
  return run;
}

TokenPrefixes::TokenPrefixes(const llama_vocab* vocab) {
  const int32_t n = llama_vocab_n_tokens(vocab);
  piece_start_.reserve(static_cast<size_t>(n) + 1);
  for (llama_token t = 0; t < n; ++t) {
    piece_start_.push_back(static_cast<uint32_t>(pieces_.size()));
    pieces_ += token_text(vocab, t);
  }
  piece_start_.push_back(static_cast<uint32_t>(pieces_.size()));

  // Texts that may stand as a prefix: well-formed up to their end, which may
  // cut a character short, and not an end of generation.
  std::vector<uint8_t> ends_generation(static_cast<size_t>(n));
  std::unordered_map<std::string_view, llama_token> prefixes;
  prefixes.reserve(static_cast<size_t>(n));
  for (llama_token t = 0; t < n; ++t) {
    ends_generation[static_cast<size_t>(t)] = llama_vocab_is_eog(vocab, t) ? 1 : 0;
    const std::string_view text = piece(t);
    const Utf8Run run = utf8_run(text);
    if (!ends_generation[static_cast<size_t>(t)] && !text.empty() && run.whole + run.cut == text.size())
      prefixes.emplace(text, t);
  }

  whole_.prefix.assign(static_cast<size_t>(n), -1);
  within_.prefix.assign(static_cast<size_t>(n), -1);
  for (llama_token t = 0; t < n; ++t) {
    if (ends_generation[static_cast<size_t>(t)]) continue;
    const std::string_view text = piece(t);
    const Utf8Run run = utf8_run(text);
    // Character boundaries of the token's well-formed start, to tell where
    // a prefix ends: on one, or inside the character that follows it.
    std::vector<uint8_t> boundary(text.size() + 1, 0);
    for (size_t i = 0; i < run.whole;) {
      boundary[i] = 1;
      i += character_length(static_cast<uint8_t>(text[i]));
    }
    boundary[run.whole] = 1;
    for (size_t length = text.size(); length-- > 1;) {
      auto it = prefixes.find(text.substr(0, length));
      if (it == prefixes.end()) continue;
      // Only where the token's own characters are well-formed up to the end
      // of the one the prefix ends in.
      const bool on_boundary = length <= run.whole && boundary[length];
      const bool inside_whole = length < run.whole && !boundary[length];
      if (within_.prefix[static_cast<size_t>(t)] < 0 && (on_boundary || inside_whole))
        within_.prefix[static_cast<size_t>(t)] = it->second;
      if (on_boundary) {
        whole_.prefix[static_cast<size_t>(t)] = it->second;
        break;
      }
    }
  }
  settle_levels(whole_);
  settle_levels(within_);
}

void TokenPrefixes::settle_levels(Forest& forest) const {
  const int32_t n = size();
  // A prefix's text is shorter, so taking tokens by length settles each
  // prefix's level before the tokens that extend it.
  std::vector<llama_token> by_length(static_cast<size_t>(n));
  for (llama_token t = 0; t < n; ++t) by_length[static_cast<size_t>(t)] = t;
  std::stable_sort(by_length.begin(), by_length.end(),
                   [&](llama_token a, llama_token b) { return piece(a).size() < piece(b).size(); });
  std::vector<uint32_t> depth(static_cast<size_t>(n), 0);
  uint32_t deepest = 0;
  for (const llama_token t : by_length) {
    const llama_token p = forest.prefix[static_cast<size_t>(t)];
    if (p >= 0) depth[static_cast<size_t>(t)] = depth[static_cast<size_t>(p)] + 1;
    deepest = std::max(deepest, depth[static_cast<size_t>(t)]);
  }
  forest.level_start.assign(deepest + 2, 0);
  for (const uint32_t d : depth) ++forest.level_start[d + 1];
  for (size_t l = 1; l < forest.level_start.size(); ++l) forest.level_start[l] += forest.level_start[l - 1];
  forest.by_level.resize(static_cast<size_t>(n));
  std::vector<size_t> next(forest.level_start.begin(), forest.level_start.end() - 1);
  for (llama_token t = 0; t < n; ++t) forest.by_level[next[depth[static_cast<size_t>(t)]]++] = t;
}

std::span<const llama_token> TokenPrefixes::level(size_t level, PrefixKind kind) const {
  const Forest& f = forest(kind);
  return std::span<const llama_token>(f.by_level).subspan(f.level_start[level],
                                                          f.level_start[level + 1] - f.level_start[level]);
}

std::string_view TokenPrefixes::piece(llama_token token) const {
  const auto t = static_cast<size_t>(token);
  return std::string_view(pieces_).substr(piece_start_[t], piece_start_[t + 1] - piece_start_[t]);
}

}  // namespace ardvex::llamacpp
