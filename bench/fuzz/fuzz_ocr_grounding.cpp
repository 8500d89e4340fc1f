// libFuzzer target for parse_grounding_output; run by bench/fuzz_ocr_parsers.sh.
#include "ardvex/protocol/ocr_parsers.hpp"
#include "ocr_fuzz_checks.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace ardvex::protocol;
  fuzz::check_blocks(parse_grounding_output(fuzz::as_text(data, size)));
  return 0;
}
