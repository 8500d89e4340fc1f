#include "template/generation_tags.hpp"

#include "text/utf8_text.hpp"

namespace ardvex::protocol::detail {

std::string strip_generation_tags(std::string_view source) {
  std::string out;
  out.reserve(source.size());
  std::size_t pos = 0;
  while (true) {
    auto open = source.find("{%", pos);
    auto close = open == std::string_view::npos ? open : source.find("%}", open + 2);
    if (close == std::string_view::npos) {
      out.append(source.substr(pos));
      return out;
    }
    out.append(source.substr(pos, open - pos));
    auto inner = text::trim(source.substr(open + 2, close - open - 2));
    while (!inner.empty() && inner.front() == '-') inner.remove_prefix(1);
    while (!inner.empty() && inner.back() == '-') inner.remove_suffix(1);
    inner = text::trim(inner);
    if (inner != "generation" && inner != "endgeneration") out.append(source.substr(open, close + 2 - open));
    pos = close + 2;
  }
}

}  // namespace ardvex::protocol::detail
