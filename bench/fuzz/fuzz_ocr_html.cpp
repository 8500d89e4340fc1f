// libFuzzer target for parse_html_tables; run by bench/fuzz_ocr_parsers.sh.
#include "ardvex/protocol/ocr_parsers.hpp"
#include "ocr_fuzz_checks.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace ardvex::protocol;
  fuzz::check_blocks(parse_html_tables(fuzz::as_text(data, size)));
  return 0;
}
