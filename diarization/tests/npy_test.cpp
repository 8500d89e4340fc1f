#include "ardvex/diarization/npy.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include "ardvex/testing/temp_home.hpp"

namespace ardvex::diarization {
namespace {

std::string f64_bytes(const std::vector<double>& values) {
  std::string raw(values.size() * 8, '\0');
  std::memcpy(raw.data(), values.data(), raw.size());
  return raw;
}

std::string f32_bytes(const std::vector<float>& values) {
  std::string raw(values.size() * 4, '\0');
  std::memcpy(raw.data(), values.data(), raw.size());
  return raw;
}

// A version 1 file; the dictionary is padded with spaces and a newline to a
// 64-byte boundary as numpy does.
std::string npy_v1(const std::string& dict, const std::string& data) {
  std::string header = dict;
  while ((10 + header.size() + 1) % 64 != 0) header += ' ';
  header += '\n';
  std::string file = "\x93NUMPY";
  file += '\x01';
  file += '\x00';
  file += static_cast<char>(header.size() & 0xff);
  file += static_cast<char>(header.size() >> 8);
  return file + header + data;
}

std::string npy_v2(const std::string& dict, const std::string& data) {
  std::string header = dict + "\n";
  std::string file = "\x93NUMPY";
  file += '\x02';
  file += '\x00';
  const auto length = static_cast<std::uint32_t>(header.size());
  for (int i = 0; i < 4; ++i) file += static_cast<char>((length >> (8 * i)) & 0xff);
  return file + header + data;
}

class DiarizationNpy : public ::testing::Test {
 protected:
  std::filesystem::path write(const std::string& bytes) {
    const auto path = dir_.path() / ("a" + std::to_string(counter_++) + ".npy");
    std::ofstream(path, std::ios::binary) << bytes;
    return path;
  }
  ardvex::testing::TempDir dir_;
  int counter_ = 0;
};

TEST_F(DiarizationNpy, ReadsMatricesOfDoublesAndWidensFloats) {
  const auto doubles = read_npy(write(npy_v1("{'descr': '<f8', 'fortran_order': False, 'shape': (2, 3), }",
                                             f64_bytes({1, 2, 3, 4, 5, 6.5}))));
  ASSERT_TRUE(doubles) << doubles.error().context;
  EXPECT_EQ(doubles->shape, (std::vector<std::size_t>{2, 3}));
  EXPECT_EQ(doubles->values, (std::vector<double>{1, 2, 3, 4, 5, 6.5}));

  const auto floats = read_npy(
      write(npy_v2("{'shape': (3,), 'fortran_order': False, 'descr': '<f4'}", f32_bytes({0.1f, -2, 3}))));
  ASSERT_TRUE(floats) << floats.error().context;
  EXPECT_EQ(floats->shape, (std::vector<std::size_t>{3}));
  EXPECT_EQ(floats->values, (std::vector<double>{static_cast<double>(0.1f), -2, 3}));
}

TEST_F(DiarizationNpy, RefusesDamagedOrUnsupportedFilesBeforeAllocating) {
  struct Case {
    const char* what;
    std::string bytes;
    NpyErrc kind;
    const char* says;
  };
  const auto good_dict = std::string("{'descr': '<f8', 'fortran_order': False, 'shape': (2,), }");
  const std::vector<Case> cases = {
      {"bad magic", "\x93NUMPX\x01\x00\x10\x00" + std::string(16, ' '), NpyErrc::Format, "bad magic"},
      {"too short", "\x93NUM", NpyErrc::Format, "too short"},
      {"version 9", std::string("\x93NUMPY\x09\x00\x02\x00{}", 12), NpyErrc::Unsupported, "version"},
      {"header past the end", std::string("\x93NUMPY\x01\x00\xff\x7f{}", 12), NpyErrc::Format,
       "does not fit"},
      {"big-endian", npy_v1("{'descr': '>f8', 'fortran_order': False, 'shape': (2,), }", f64_bytes({1, 2})),
       NpyErrc::Unsupported, "'>f8'"},
      {"integers", npy_v1("{'descr': '<i8', 'fortran_order': False, 'shape': (2,), }", f64_bytes({1, 2})),
       NpyErrc::Unsupported, "'<i8'"},
      {"fortran order", npy_v1("{'descr': '<f8', 'fortran_order': True, 'shape': (2,), }", f64_bytes({1, 2})),
       NpyErrc::Unsupported, "Fortran"},
      {"data short", npy_v1(good_dict, f64_bytes({1})), NpyErrc::Format, "needs 16 bytes"},
      {"data long", npy_v1(good_dict, f64_bytes({1, 2, 3})), NpyErrc::Format, "holds 24"},
      // A shape asking for terabytes is refused from the size check alone.
      {"huge shape",
       npy_v1("{'descr': '<f8', 'fortran_order': False, 'shape': (1000000, 1000000), }", f64_bytes({1, 2})),
       NpyErrc::Format, "needs 8000000000000 bytes"},
      {"overflowing shape",
       npy_v1("{'descr': '<f8', 'fortran_order': False, 'shape': (4294967296, 4294967296, 16), }", ""),
       NpyErrc::Format, "overflows"},
      {"negative dimension",
       npy_v1("{'descr': '<f8', 'fortran_order': False, 'shape': (-2,), }", f64_bytes({1, 2})),
       NpyErrc::Format, "non-negative"},
      {"unknown key",
       npy_v1("{'descr': '<f8', 'fortran_order': False, 'shape': (2,), 'x': 1}", f64_bytes({1, 2})),
       NpyErrc::Format, "unknown header key"},
      {"missing shape", npy_v1("{'descr': '<f8', 'fortran_order': False}", f64_bytes({1, 2})),
       NpyErrc::Format, "lacks"},
      {"not a dictionary", npy_v1("[1, 2]", f64_bytes({1, 2})), NpyErrc::Format, "not a dictionary"},
  };
  for (const auto& c : cases) {
    const auto result = read_npy(write(c.bytes));
    ASSERT_FALSE(result) << c.what;
    EXPECT_EQ(result.error().kind, c.kind) << c.what << ": " << result.error().context;
    EXPECT_NE(result.error().context.find(c.says), std::string::npos)
        << c.what << ": " << result.error().context;
  }
}

TEST_F(DiarizationNpy, MissingFileIsAnIoErrorNamingThePath) {
  const auto result = read_npy(dir_.path() / "plda_psi.npy");
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().kind, NpyErrc::Io);
  EXPECT_NE(result.error().context.find("plda_psi.npy"), std::string::npos);
}

TEST_F(DiarizationNpy, EmptyArrayAndScalarShapes) {
  const auto empty =
      read_npy(write(npy_v1("{'descr': '<f8', 'fortran_order': False, 'shape': (0, 4), }", "")));
  ASSERT_TRUE(empty) << empty.error().context;
  EXPECT_TRUE(empty->values.empty());
  const auto scalar =
      read_npy(write(npy_v1("{'descr': '<f8', 'fortran_order': False, 'shape': (), }", f64_bytes({7}))));
  ASSERT_TRUE(scalar) << scalar.error().context;
  EXPECT_EQ(scalar->values, std::vector<double>{7});
}

}  // namespace
}  // namespace ardvex::diarization
