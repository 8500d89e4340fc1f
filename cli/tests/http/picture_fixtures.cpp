#include "picture_fixtures.hpp"

#include <tiffio.h>
#include <unistd.h>
#include <webp/encode.h>
#include <zlib.h>

#include <algorithm>
#include <array>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>

namespace ardvex::http::test {
namespace {

void put_u32(std::string& out, uint32_t v) {
  for (int s : {24, 16, 8, 0}) out.push_back(static_cast<char>(v >> s));
}

uint32_t get_u32(std::string_view in, size_t at) {
  uint32_t v = 0;
  for (size_t i = 0; i < 4; ++i) v = v << 8 | static_cast<uint8_t>(in[at + i]);
  return v;
}

void put_chunk(std::string& out, std::string_view type, std::string_view data) {
  put_u32(out, static_cast<uint32_t>(data.size()));
  std::string body(type);
  body.append(data);
  out += body;
  put_u32(out, static_cast<uint32_t>(
                   crc32(0L, reinterpret_cast<const Bytef*>(body.data()), static_cast<uInt>(body.size()))));
}

constexpr std::array<int, 5> kColorType = {-1, 0, 4, 2, 6};  // by channel count

}  // namespace

std::string encode_base64(std::string_view bytes) {
  static constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string out;
  size_t i = 0;
  for (; i + 2 < bytes.size(); i += 3) {
    const uint32_t n = static_cast<uint8_t>(bytes[i]) << 16 | static_cast<uint8_t>(bytes[i + 1]) << 8 |
                       static_cast<uint8_t>(bytes[i + 2]);
    for (int s : {18, 12, 6, 0}) out.push_back(kAlphabet[(n >> s) & 63]);
  }
  if (i + 1 == bytes.size()) {
    const uint32_t n = static_cast<uint8_t>(bytes[i]) << 16;
    out += {kAlphabet[(n >> 18) & 63], kAlphabet[(n >> 12) & 63], '=', '='};
  } else if (i + 2 == bytes.size()) {
    const uint32_t n = static_cast<uint8_t>(bytes[i]) << 16 | static_cast<uint8_t>(bytes[i + 1]) << 8;
    out += {kAlphabet[(n >> 18) & 63], kAlphabet[(n >> 12) & 63], kAlphabet[(n >> 6) & 63], '='};
  }
  return out;
}

std::string png_data_url(std::string_view bytes) {
  return "data:image/png;base64," + encode_base64(bytes);
}

std::string png_bomb(uint32_t w, uint32_t h, int channels) {
  std::string png("\x89PNG\r\n\x1a\n", 8);
  std::string ihdr;
  put_u32(ihdr, w);
  put_u32(ihdr, h);
  ihdr += {8, static_cast<char>(kColorType.at(static_cast<size_t>(channels))), 0, 0, 0};
  put_chunk(png, "IHDR", ihdr);
  z_stream z{};
  deflateInit(&z, Z_BEST_COMPRESSION);
  const std::vector<Bytef> zeros(1 << 20, 0);
  std::vector<Bytef> out(1 << 16);
  std::string packed;
  uint64_t left = (static_cast<uint64_t>(w) * static_cast<uint64_t>(channels) + 1) * h;
  int rc = Z_OK;
  while (rc != Z_STREAM_END) {
    const auto slice = static_cast<uInt>(std::min<uint64_t>(left, zeros.size()));
    z.next_in = const_cast<Bytef*>(zeros.data());
    z.avail_in = slice;
    left -= slice;
    const int flush = left == 0 ? Z_FINISH : Z_NO_FLUSH;
    do {
      z.next_out = out.data();
      z.avail_out = static_cast<uInt>(out.size());
      rc = deflate(&z, flush);
      packed.append(reinterpret_cast<const char*>(out.data()), out.size() - z.avail_out);
    } while (z.avail_out == 0);
  }
  deflateEnd(&z);
  put_chunk(png, "IDAT", packed);
  put_chunk(png, "IEND", "");
  return png;
}

std::optional<Pixels> read_unfiltered_png(std::string_view png) {
  if (png.size() < 33 || png.substr(0, 8) != std::string_view("\x89PNG\r\n\x1a\n", 8)) return std::nullopt;
  Pixels p;
  std::string packed;
  for (size_t at = 8; at + 12 <= png.size();) {
    const uint32_t len = get_u32(png, at);
    const std::string_view type = png.substr(at + 4, 4);
    const std::string_view data = png.substr(at + 8, len);
    if (type == "IHDR") {
      p.width = get_u32(data, 0);
      p.height = get_u32(data, 4);
      const auto* found = std::find(kColorType.begin(), kColorType.end(), static_cast<uint8_t>(data[9]));
      if (data[8] != 8 || found == kColorType.end() || data[12] != 0) return std::nullopt;
      p.channels = static_cast<int>(found - kColorType.begin());
    } else if (type == "IDAT") {
      packed.append(data);
    }
    at += 12 + len;
  }
  const size_t stride = static_cast<size_t>(p.width) * static_cast<size_t>(p.channels);
  std::vector<uint8_t> raw((stride + 1) * p.height);
  uLongf raw_len = static_cast<uLongf>(raw.size());
  if (uncompress(raw.data(), &raw_len, reinterpret_cast<const Bytef*>(packed.data()),
                 static_cast<uLong>(packed.size())) != Z_OK ||
      raw_len != raw.size()) {
    return std::nullopt;
  }
  for (uint32_t y = 0; y < p.height; ++y) {
    const uint8_t* row = raw.data() + y * (stride + 1);
    if (row[0] != 0) return std::nullopt;
    p.data.insert(p.data.end(), row + 1, row + 1 + stride);
  }
  return p;
}

std::string encode_webp(const std::vector<uint8_t>& pixels, uint32_t w, uint32_t h, int channels) {
  uint8_t* out = nullptr;
  const int stride = static_cast<int>(w) * channels;
  const size_t n =
      channels == 4
          ? WebPEncodeLosslessRGBA(pixels.data(), static_cast<int>(w), static_cast<int>(h), stride, &out)
          : WebPEncodeLosslessRGB(pixels.data(), static_cast<int>(w), static_cast<int>(h), stride, &out);
  std::string webp(reinterpret_cast<const char*>(out), n);
  WebPFree(out);
  return webp;
}

std::string encode_tiff(const std::vector<uint8_t>& pixels, uint32_t w, uint32_t h, int channels) {
  const auto path =
      std::filesystem::temp_directory_path() / ("ardvex-picture-" + std::to_string(::getpid()) + "-" +
                                                std::to_string(w) + "x" + std::to_string(h) + ".tif");
  TIFF* tif = TIFFOpen(path.c_str(), "w");
  if (tif == nullptr) return {};
  TIFFSetField(tif, TIFFTAG_IMAGEWIDTH, w);
  TIFFSetField(tif, TIFFTAG_IMAGELENGTH, h);
  TIFFSetField(tif, TIFFTAG_SAMPLESPERPIXEL, channels);
  TIFFSetField(tif, TIFFTAG_BITSPERSAMPLE, 8);
  TIFFSetField(tif, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_RGB);
  TIFFSetField(tif, TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG);
  TIFFSetField(tif, TIFFTAG_COMPRESSION, COMPRESSION_DEFLATE);
  TIFFSetField(tif, TIFFTAG_ROWSPERSTRIP, 16);
  if (channels == 4) {
    const uint16_t alpha = EXTRASAMPLE_UNASSALPHA;
    TIFFSetField(tif, TIFFTAG_EXTRASAMPLES, 1, &alpha);
  }
  const size_t stride = static_cast<size_t>(w) * static_cast<size_t>(channels);
  std::vector<uint8_t> row(stride);
  bool ok = true;
  for (uint32_t y = 0; y < h && ok; ++y) {
    std::copy_n(pixels.begin() + static_cast<std::ptrdiff_t>(y * stride), stride, row.begin());
    ok = TIFFWriteScanline(tif, row.data(), y, 0) == 1;
  }
  TIFFClose(tif);
  std::ifstream in(path, std::ios::binary);
  std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  std::filesystem::remove(path);
  return ok ? bytes : std::string();
}

}  // namespace ardvex::http::test
