// Reader of one DSML tool-call block. Any malformed part discards the whole
// block, so a caller never acts on half of a model's calls.
#include "ardvex/protocol/dsml.hpp"

#include <nlohmann/json.hpp>

#include "ardvex/protocol/tool_calls.hpp"
#include "parsers/json_text.hpp"
#include "text/utf8_text.hpp"

namespace ardvex::protocol {
namespace {

// Escapes of the closing parameter marker inside string values always use the
// fullest spelling, whatever spelling the block uses.
constexpr std::string_view kEscapedClose = "&lt;/｜DSML｜parameter>";
constexpr std::string_view kDoublyEscapedClose = "&amp;lt;/｜DSML｜parameter>";

void replace_all(std::string& s, std::string_view from, std::string_view to) {
  for (auto at = s.find(from); at != std::string::npos; at = s.find(from, at + to.size())) {
    s.replace(at, from.size(), to);
  }
}

std::string unescape_attribute(std::string_view raw) {
  static constexpr std::pair<std::string_view, char> kEntities[] = {
      {"&amp;", '&'}, {"&lt;", '<'}, {"&gt;", '>'}, {"&quot;", '"'}, {"&apos;", '\''}};
  std::string out;
  for (std::size_t i = 0; i < raw.size();) {
    bool replaced = false;
    if (raw[i] == '&') {
      for (auto [entity, ch] : kEntities) {
        if (raw.substr(i, entity.size()) == entity) {
          out.push_back(ch);
          i += entity.size();
          replaced = true;
          break;
        }
      }
    }
    if (!replaced) out.push_back(raw[i++]);
  }
  return out;
}

// A cursor over the block; every read either advances or reports failure.
class BlockReader {
 public:
  BlockReader(std::string_view text, std::size_t pos, const DsmlDialect& dialect)
      : text_(text), pos_(pos), d_(dialect) {}

  std::optional<std::vector<ParsedToolCall>> read(std::size_t first_id) {
    std::vector<ParsedToolCall> calls;
    while (true) {
      skip_space();
      if (consume(d_.calls_close)) return calls;
      auto attributes = open_tag(d_.invoke_open);
      if (!attributes) return std::nullopt;
      auto name = dsml_attribute(*attributes, "name");
      if (!name || name->empty()) return std::nullopt;
      auto arguments = read_parameters();
      if (!arguments) return std::nullopt;
      calls.push_back(
          {make_tool_call_id(first_id + calls.size()), std::move(*name), parsers::compact_json(*arguments)});
    }
  }

 private:
  std::optional<nlohmann::json> read_parameters() {
    nlohmann::json arguments = nlohmann::json::object();
    while (true) {
      skip_space();
      if (consume(d_.invoke_close)) return arguments;
      auto attributes = open_tag(d_.parameter_open);
      if (!attributes) return std::nullopt;
      auto name = dsml_attribute(*attributes, "name");
      if (!name) return std::nullopt;
      bool is_string = dsml_attribute(*attributes, "string") != "false";
      auto close = text_.find(d_.parameter_close, pos_);
      if (close == std::string_view::npos) return std::nullopt;
      auto raw = text_.substr(pos_, close - pos_);
      pos_ = close + d_.parameter_close.size();
      if (is_string) {
        std::string value(raw);
        replace_all(value, kEscapedClose, "</｜DSML｜parameter>");
        replace_all(value, kDoublyEscapedClose, kEscapedClose);
        arguments[*name] = std::move(value);
      } else {
        arguments[*name] = parsers::parse_json_value(text::trim(raw)).value_or(nullptr);
      }
    }
  }

  // Reads `marker`, then the attributes up to ">"; leaves the cursor after ">".
  std::optional<std::string_view> open_tag(std::string_view marker) {
    if (!text::starts_with(text_.substr(pos_), marker)) return std::nullopt;
    auto start = pos_ + marker.size();
    auto end = text_.find('>', start);
    if (end == std::string_view::npos) return std::nullopt;
    pos_ = end + 1;
    return text_.substr(start, end - start);
  }

  bool consume(std::string_view marker) {
    if (!text::starts_with(text_.substr(pos_), marker)) return false;
    pos_ += marker.size();
    return true;
  }

  void skip_space() { pos_ = text_.size() - text::trim_start(text_.substr(pos_)).size(); }

  std::string_view text_;
  std::size_t pos_;
  const DsmlDialect& d_;
};

}  // namespace

std::optional<DsmlBlockStart> find_dsml_dialect(std::string_view text) {
  for (const auto& dialect : kDsmlDialects) {
    if (auto at = text.find(dialect.calls_open); at != std::string_view::npos) {
      return DsmlBlockStart{at, dialect.calls_close};
    }
  }
  return std::nullopt;
}

std::optional<std::string> dsml_attribute(std::string_view attributes, std::string_view key) {
  std::string needle = std::string(key) + "=\"";
  for (auto at = attributes.find(needle); at != std::string_view::npos;
       at = attributes.find(needle, at + 1)) {
    if (at != 0 && attributes[at - 1] != ' ' && attributes[at - 1] != '\t') continue;
    auto start = at + needle.size();
    auto end = attributes.find('"', start);
    if (end == std::string_view::npos) return std::nullopt;
    return unescape_attribute(attributes.substr(start, end - start));
  }
  return std::nullopt;
}

std::optional<std::vector<ParsedToolCall>> parse_dsml_tool_calls(std::string_view text,
                                                                 std::size_t first_id) {
  for (const auto& dialect : kDsmlDialects) {
    auto at = text.find(dialect.calls_open);
    if (at == std::string_view::npos) continue;
    return BlockReader(text, at + dialect.calls_open.size(), dialect).read(first_id);
  }
  return std::nullopt;
}

}  // namespace ardvex::protocol
