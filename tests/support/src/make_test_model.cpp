// Command-line front of the tiny model writer, used by the build to generate
// the test models and by the benchmarks to make a larger one.
//   ardvex_make_test_model --vocab V.gguf --out M.gguf [--arch qwen2|bert]
//       [--width N] [--layers N] [--heads N] [--kv-heads N] [--ff N] [--f16] [--seed N]
//       [--always-token TEXT [--then-token TEXT]] [--chat-template FILE]
//   ardvex_make_test_model --projector --out P.gguf [--text-width N] [--seed N]
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>
#include <string_view>

#include "ardvex/testing/tiny_model.hpp"

int main(int argc, char** argv) {
  ardvex::testing::TinyModelSpec spec;
  ardvex::testing::TinyProjectorSpec projector;
  bool make_projector = false;
  std::string out;
  for (int i = 1; i < argc; ++i) {
    const std::string_view arg = argv[i];
    auto value = [&]() -> std::string {
      if (i + 1 >= argc) {
        std::fprintf(stderr, "missing value after %s\n", argv[i]);
        std::exit(2);
      }
      return argv[++i];
    };
    if (arg == "--vocab")
      spec.vocab = value();
    else if (arg == "--out")
      out = value();
    else if (arg == "--arch")
      spec.architecture = value();
    else if (arg == "--name")
      spec.name = value();
    else if (arg == "--width")
      spec.width = std::stoi(value());
    else if (arg == "--layers")
      spec.layers = std::stoi(value());
    else if (arg == "--heads")
      spec.heads = std::stoi(value());
    else if (arg == "--kv-heads")
      spec.kv_heads = std::stoi(value());
    else if (arg == "--ff")
      spec.feed_forward = std::stoi(value());
    else if (arg == "--ctx")
      spec.context_length = std::stoi(value());
    else if (arg == "--seed")
      spec.seed = projector.seed = static_cast<uint32_t>(std::stoul(value()));
    else if (arg == "--projector")
      make_projector = true;
    else if (arg == "--text-width")
      projector.text_width = std::stoi(value());
    else if (arg == "--f16")
      spec.f16 = true;
    else if (arg == "--always-token")
      spec.always_token = value();
    else if (arg == "--then-token")
      spec.then_token = value();
    else if (arg == "--chat-template") {
      std::ifstream in(value(), std::ios::binary);
      spec.chat_template.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
      if (spec.chat_template.empty()) {
        std::fprintf(stderr, "cannot read the chat template %s\n", argv[i]);
        return 2;
      }
    }
    else {
      std::fprintf(stderr, "unknown argument %s\n", argv[i]);
      return 2;
    }
  }
  if (make_projector && !out.empty()) {
    projector.name = spec.name;
    if (const std::string err = ardvex::testing::write_tiny_projector(projector, out); !err.empty()) {
      std::fprintf(stderr, "ardvex_make_test_model: %s\n", err.c_str());
      return 1;
    }
    return 0;
  }
  if (spec.vocab.empty() || out.empty()) {
    std::fprintf(stderr, "usage: ardvex_make_test_model --vocab V.gguf --out M.gguf [options]\n");
    return 2;
  }
  if (const std::string err = ardvex::testing::write_tiny_model(spec, out); !err.empty()) {
    std::fprintf(stderr, "ardvex_make_test_model: %s\n", err.c_str());
    return 1;
  }
  return 0;
}
