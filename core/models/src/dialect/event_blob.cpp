#include "event_blob.hpp"

#include <fmt/format.h>

#include <cstdint>
#include <limits>

namespace ardvex::models::dialect {
namespace {

constexpr std::string_view kMagic = "ardvex-yaml-events-1";
constexpr std::uint8_t kPlainFlag = 1;
constexpr std::uint8_t kEmptyFlag = 2;
constexpr std::size_t kMinEventBytes = 8;
constexpr std::size_t kMinDocumentBytes = 2;

// Numbers are written 7 bits a byte, low bits first; most take one byte.
void put_u64(std::string& out, std::uint64_t v) {
  while (v >= 0x80) {
    out.push_back(static_cast<char>((v & 0x7F) | 0x80));
    v >>= 7;
  }
  out.push_back(static_cast<char>(v));
}

void put_text(std::string& out, std::string_view text) {
  put_u64(out, text.size());
  out.append(text);
}

class Cursor {
 public:
  explicit Cursor(std::string_view bytes) : bytes_(bytes) {}

  bool u8(std::uint8_t& out) {
    if (bytes_.empty()) return false;
    out = static_cast<std::uint8_t>(bytes_.front());
    bytes_.remove_prefix(1);
    return true;
  }
  bool u64(std::uint64_t& out) {
    out = 0;
    for (int shift = 0; shift < 64; shift += 7) {
      std::uint8_t byte = 0;
      if (!u8(byte)) return false;
      const std::uint64_t bits = byte & 0x7F;
      if (shift == 63 && bits > 1) return false;  // more than 64 bits
      out |= bits << shift;
      if ((byte & 0x80) == 0) return true;
    }
    return false;
  }
  bool text(std::string& out) {
    std::uint64_t size = 0;
    if (!u64(size) || size > bytes_.size()) return false;
    out.assign(bytes_.substr(0, size));
    bytes_.remove_prefix(size);
    return true;
  }
  bool literal(std::string_view expected) {
    if (!bytes_.starts_with(expected)) return false;
    bytes_.remove_prefix(expected.size());
    return true;
  }
  // A count of items that each take at least `min_bytes`, so a damaged
  // count cannot make the reader reserve more than the blob could hold.
  bool count(std::uint64_t& out, std::size_t min_bytes) {
    return u64(out) && out <= bytes_.size() / min_bytes;
  }
  bool done() const { return bytes_.empty(); }
  std::string_view rest() const { return bytes_; }

 private:
  std::string_view bytes_;
};

template <class T>
bool narrow(std::uint64_t v, T& out) {
  if (v > static_cast<std::uint64_t>(std::numeric_limits<T>::max())) return false;
  out = static_cast<T>(v);
  return true;
}

bool read_event(Cursor& in, Event& ev) {
  std::uint8_t kind = 0, flags = 0;
  std::uint64_t line = 0, column = 0, pos = 0, anchor = 0;
  if (!in.u8(kind) || kind > static_cast<std::uint8_t>(EventKind::map_end) || !in.u8(flags)) return false;
  if (!in.u64(line) || !in.u64(column) || !in.u64(pos) || !in.u64(anchor)) return false;
  ev.kind = static_cast<EventKind>(kind);
  ev.plain = (flags & kPlainFlag) != 0;
  ev.empty = (flags & kEmptyFlag) != 0;
  return narrow(line, ev.line) && narrow(column, ev.column) && narrow(pos, ev.pos) &&
         narrow(anchor, ev.anchor) && in.text(ev.text) && in.text(ev.tag);
}

}  // namespace

std::string write_event_blob(std::span<const YamlDocument> documents) {
  std::string out(kMagic);
  put_u64(out, documents.size());
  for (const YamlDocument& doc : documents) {
    put_u64(out, doc.events.size());
    for (const Event& ev : doc.events) {
      out.push_back(static_cast<char>(ev.kind));
      out.push_back(static_cast<char>((ev.plain ? kPlainFlag : 0) | (ev.empty ? kEmptyFlag : 0)));
      put_u64(out, static_cast<std::uint64_t>(ev.line));
      put_u64(out, static_cast<std::uint64_t>(ev.column));
      put_u64(out, ev.pos);
      put_u64(out, ev.anchor);
      put_text(out, ev.text);
      put_text(out, ev.tag);
    }
    put_u64(out, doc.anchors.size());
    for (const auto& [anchor, index] : doc.anchors) {
      put_u64(out, anchor);
      put_u64(out, index);
    }
  }
  return out;
}

YamlResult<EventBlobReader> EventBlobReader::open(std::string_view bytes) {
  Cursor in(bytes);
  std::uint64_t count = 0;
  if (!in.literal(kMagic) || !in.count(count, kMinDocumentBytes))
    return std::unexpected(std::string("not a YAML event blob"));
  return EventBlobReader(in.rest(), count);
}

YamlResult<void> EventBlobReader::next(YamlDocument& doc) {
  const std::size_t d = read_;
  if (d >= count_) return std::unexpected(std::string("no documents left in the YAML event blob"));
  Cursor in(rest_);
  doc.events.clear();
  doc.anchors.clear();
  std::uint64_t events = 0;
  if (!in.count(events, kMinEventBytes)) return std::unexpected(fmt::format("document {} is cut short", d));
  doc.events.reserve(events);
  for (std::uint64_t e = 0; e < events; ++e) {
    Event& ev = doc.events.emplace_back();
    if (!read_event(in, ev)) return std::unexpected(fmt::format("document {} has a damaged event", d));
  }
  std::uint64_t anchors = 0;
  if (!in.count(anchors, 2)) return std::unexpected(fmt::format("document {} is cut short", d));
  for (std::uint64_t a = 0; a < anchors; ++a) {
    std::uint64_t anchor = 0, index = 0;
    if (!in.u64(anchor) || !in.u64(index) || index >= doc.events.size())
      return std::unexpected(fmt::format("document {} has a damaged anchor", d));
    doc.anchors[anchor] = index;
  }
  rest_ = in.rest();
  if (++read_ == count_ && !in.done())
    return std::unexpected(std::string("YAML event blob has bytes after its documents"));
  return {};
}

YamlResult<std::vector<YamlDocument>> read_event_blob(std::string_view bytes) {
  auto reader = EventBlobReader::open(bytes);
  if (!reader) return std::unexpected(reader.error());
  std::vector<YamlDocument> documents(reader->size());
  for (YamlDocument& doc : documents) {
    if (auto read = reader->next(doc); !read) return std::unexpected(read.error());
  }
  return documents;
}

}  // namespace ardvex::models::dialect
