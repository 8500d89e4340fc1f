// PNG and JPEG files of the test pages, written with libpng and libjpeg
// directly: OpenCV's image codecs bring in GDAL and a hundred libraries more,
// and every test process of the programs that draw pages paid for loading
// them before its first line ran.
#include <algorithm>
#include <cstdio>  // before jpeglib.h, which uses FILE
#include <cstdlib>
#include <jpeglib.h>
#include <opencv2/core/mat.hpp>
#include <png.h>
#include <stdexcept>
#include <string>
#include <vector>

#include "ocr/render_page.hpp"

namespace ardvex::onnx::ocr_pages {
namespace {

png_uint_32 png_format_of(const cv::Mat& image) {
  if (image.depth() != CV_8U) throw std::runtime_error("a test page must have 8-bit pixels");
  switch (image.channels()) {
    case 1:
      return PNG_FORMAT_GRAY;
    case 3:
      return PNG_FORMAT_BGR;
    case 4:
      return PNG_FORMAT_BGRA;
    default:
      throw std::runtime_error("a test page must have 1, 3 or 4 channels");
  }
}

// libjpeg reports a fault through error_exit, which must not return.
[[noreturn]] void throw_jpeg_error(j_common_ptr info) {
  char message[JMSG_LENGTH_MAX];
  (*info->err->format_message)(info, message);
  throw std::runtime_error(std::string("cannot encode the test page as JPEG: ") + message);
}

struct JpegCompressor {
  jpeg_compress_struct info{};
  jpeg_error_mgr errors{};
  unsigned char* out = nullptr;
  unsigned long out_size = 0;

  JpegCompressor() {
    info.err = jpeg_std_error(&errors);
    errors.error_exit = throw_jpeg_error;
    jpeg_create_compress(&info);
  }
  ~JpegCompressor() {
    jpeg_destroy_compress(&info);
    std::free(out);
  }
  JpegCompressor(const JpegCompressor&) = delete;
  JpegCompressor& operator=(const JpegCompressor&) = delete;
};

}  // namespace

std::vector<uint8_t> encode_png(const cv::Mat& image) {
  png_image header{};
  header.version = PNG_IMAGE_VERSION;
  header.width = static_cast<png_uint_32>(image.cols);
  header.height = static_cast<png_uint_32>(image.rows);
  header.format = png_format_of(image);
  // Pages are mostly white: the fast setting keeps them small anyway.
  header.flags = PNG_IMAGE_FLAG_FAST;
  const auto stride = static_cast<png_int_32>(image.step[0]);
  png_alloc_size_t size = 0;
  if (!png_image_write_to_memory(&header, nullptr, &size, 0, image.data, stride, nullptr)) {
    throw std::runtime_error(std::string("cannot encode the test page as PNG: ") + header.message);
  }
  std::vector<uint8_t> bytes(size);
  if (!png_image_write_to_memory(&header, bytes.data(), &size, 0, image.data, stride, nullptr)) {
    throw std::runtime_error(std::string("cannot encode the test page as PNG: ") + header.message);
  }
  bytes.resize(size);
  return bytes;
}

std::vector<uint8_t> encode_jpeg(const cv::Mat& image) {
  if (image.depth() != CV_8U || (image.channels() != 1 && image.channels() != 3)) {
    throw std::runtime_error("a JPEG test page must be grey or BGR with 8-bit pixels");
  }
  JpegCompressor jpeg;
  jpeg_mem_dest(&jpeg.info, &jpeg.out, &jpeg.out_size);
  jpeg.info.image_width = static_cast<JDIMENSION>(image.cols);
  jpeg.info.image_height = static_cast<JDIMENSION>(image.rows);
  const bool colour = image.channels() == 3;
  jpeg.info.input_components = colour ? 3 : 1;
  jpeg.info.in_color_space = colour ? JCS_RGB : JCS_GRAYSCALE;
  jpeg_set_defaults(&jpeg.info);
  jpeg_set_quality(&jpeg.info, 80, TRUE);
  jpeg_start_compress(&jpeg.info, TRUE);
  std::vector<JSAMPLE> row(static_cast<size_t>(image.cols) * (colour ? 3 : 1));
  for (int y = 0; y < image.rows; ++y) {
    const uint8_t* pixels = image.ptr<uint8_t>(y);
    if (colour) {
      for (int x = 0; x < image.cols; ++x) {
        row[3 * x] = pixels[3 * x + 2];
        row[3 * x + 1] = pixels[3 * x + 1];
        row[3 * x + 2] = pixels[3 * x];
      }
    } else {
      std::copy(pixels, pixels + image.cols, row.begin());
    }
    JSAMPROW rows[] = {row.data()};
    jpeg_write_scanlines(&jpeg.info, rows, 1);
  }
  jpeg_finish_compress(&jpeg.info);
  return std::vector<uint8_t>(jpeg.out, jpeg.out + jpeg.out_size);
}

}  // namespace ardvex::onnx::ocr_pages
