// libFuzzer target for the dialect dispatch: the first byte picks the model
// kind (255 for automatic detection), the rest is the model's output.
#include "ardvex/protocol/ocr_output.hpp"
#include "ocr_fuzz_checks.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace ardvex::protocol;
  if (size == 0) return 0;
  const auto raw = fuzz::as_text(data + 1, size - 1);
  if (data[0] == 255) {
    fuzz::check_blocks(postprocess_ocr_output_auto(raw));
  } else {
    fuzz::check_blocks(postprocess_ocr_output(raw, static_cast<OcrModelKind>(data[0] % 5)));
  }
  return 0;
}
