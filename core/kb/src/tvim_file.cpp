// The sidecar format, little-endian: "TVIM", version (3; 2 is read too),
// bit_width u8, dim u32, n_vectors u32, codes, scalars f32[n], then in
// version 3 n_calib u32 (0 or dim) with shift f32[n_calib] and scale
// f32[n_calib], then ids u64[n]. Nothing after the ids is read.
#include <fmt/format.h>

#include <bit>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>

#include "ardvex/common/platform.hpp"
#include "ardvex/kb/vector_index.hpp"

namespace ardvex::kb {
namespace fs = std::filesystem;

static_assert(std::endian::native == std::endian::little,
              "the sidecar is written in the machine's byte order");

namespace {

struct FileCloser {
  void operator()(std::FILE* f) const { std::fclose(f); }
};
using File = std::unique_ptr<std::FILE, FileCloser>;

std::string errno_text(int err) {
  return std::error_code(err, std::generic_category()).message();
}

std::unexpected<Error<TvimErrc>> invalid(std::string text) {
  return fail(TvimErrc::InvalidData, std::move(text));
}

// Reads an array of `count` items, but allocates no more than the bytes the
// file still holds, so a header that claims more cannot make us allocate it.
template <class T>
Result<std::vector<T>, TvimErrc> read_array(std::FILE* f, uint64_t count, uint64_t& remaining) {
  const uint64_t expected = count * sizeof(T);  // count <= 2^32 * 2^16, no overflow
  const uint64_t available = std::min(expected, remaining);
  std::vector<T> out(static_cast<std::size_t>(available / sizeof(T)) + (available % sizeof(T) ? 1 : 0));
  const std::size_t got = std::fread(out.data(), 1, static_cast<std::size_t>(available), f);
  remaining -= got;
  if (got < expected) {
    if (std::ferror(f)) return fail(TvimErrc::Io, errno_text(errno));
    return fail(TvimErrc::UnexpectedEof,
                fmt::format("truncated file: expected {} bytes, got {}", expected, got));
  }
  return out;
}

// Fixed-size header fields: an early end is the plain end-of-file error.
Result<void, TvimErrc> read_exact(std::FILE* f, void* out, std::size_t n, uint64_t& remaining) {
  const std::size_t got = std::fread(out, 1, n, f);
  remaining -= std::min<uint64_t>(got, remaining);
  if (got == n) return {};
  if (std::ferror(f)) return fail(TvimErrc::Io, errno_text(errno));
  return fail(TvimErrc::UnexpectedEof, "unexpected end of file");
}

template <class T>
Result<T, TvimErrc> read_value(std::FILE* f, uint64_t& remaining) {
  T v{};
  if (auto r = read_exact(f, &v, sizeof(T), remaining); !r) return std::unexpected(r.error());
  return v;
}

}  // namespace

Result<QuantizedIndex, TvimErrc> load_vector_index(const fs::path& path) {
  File f(std::fopen(path.c_str(), "rb"));
  if (!f) return fail(TvimErrc::Io, errno_text(errno));
  if (std::fseek(f.get(), 0, SEEK_END) != 0) return fail(TvimErrc::Io, errno_text(errno));
  const long end = std::ftell(f.get());
  if (end < 0 || std::fseek(f.get(), 0, SEEK_SET) != 0) return fail(TvimErrc::Io, errno_text(errno));
  uint64_t remaining = static_cast<uint64_t>(end);

  char magic[4];
  if (auto r = read_exact(f.get(), magic, 4, remaining); !r) return std::unexpected(r.error());
  if (std::memcmp(magic, "TVIM", 4) != 0) return invalid("not a TVIM file: wrong magic");
  auto version = read_value<uint8_t>(f.get(), remaining);
  if (!version) return std::unexpected(version.error());
  if (*version == 1) {
    return invalid(
        "this .tvim file uses format version 1, whose per-vector scalar had another meaning; "
        "rebuild the index from the source vectors (version 1 cannot be converted)");
  }
  if (*version != 2 && *version != 3) {
    return invalid(
        fmt::format("unsupported .tvim format version: {} (this build supports versions 2 and 3)", *version));
  }
  auto bit_width = read_value<uint8_t>(f.get(), remaining);
  if (!bit_width) return std::unexpected(bit_width.error());
  auto dim = read_value<uint32_t>(f.get(), remaining);
  if (!dim) return std::unexpected(dim.error());
  auto n = read_value<uint32_t>(f.get(), remaining);
  if (!n) return std::unexpected(n.error());
  if (*bit_width < 2 || *bit_width > 4)
    return invalid(fmt::format("invalid bit_width {}: must be 2, 3, or 4", *bit_width));
  if (*dim == 0 && *n != 0)
    return invalid(fmt::format("dim 0 (lazy sentinel) requires n_vectors 0, got {}", *n));
  if (*dim % 8 != 0) return invalid(fmt::format("invalid dim {}: must be a multiple of 8", *dim));
  if (*dim > kMaxIndexDim)
    return invalid(fmt::format("invalid dim {}: exceeds maximum {}", *dim, kMaxIndexDim));

  QuantizedParts parts;
  parts.bit_width = *bit_width;
  parts.dim = *dim;
  parts.n_vectors = *n;
  auto codes = read_array<uint8_t>(f.get(), uint64_t{*bit_width} * *n * *dim / 8, remaining);
  if (!codes) return std::unexpected(codes.error());
  parts.codes = std::move(*codes);
  auto scalars = read_array<float>(f.get(), *n, remaining);
  if (!scalars) return std::unexpected(scalars.error());
  parts.scalars = std::move(*scalars);
  if (*version == 3) {
    auto n_calib = read_value<uint32_t>(f.get(), remaining);
    if (!n_calib) return std::unexpected(n_calib.error());
    if (*n_calib != 0 && *n_calib != *dim) {
      return invalid(fmt::format("invalid TQ+ n_calib {}: must be 0 or equal to dim {}", *n_calib, *dim));
    }
    auto shift = read_array<float>(f.get(), *n_calib, remaining);
    if (!shift) return std::unexpected(shift.error());
    auto scale = read_array<float>(f.get(), *n_calib, remaining);
    if (!scale) return std::unexpected(scale.error());
    parts.shift = std::move(*shift);
    parts.scale = std::move(*scale);
  }
  auto ids = read_array<uint64_t>(f.get(), *n, remaining);
  if (!ids) return std::unexpected(ids.error());
  parts.ids = std::move(*ids);
  // Without a calibration the identity is used; it is written out on save.
  if (*n > 0 && parts.shift.empty()) {
    parts.shift.assign(*dim, 0.0f);
    parts.scale.assign(*dim, 1.0f);
  }
  auto index = QuantizedIndex::from_parts(std::move(parts));
  if (!index) return invalid(index.error());
  return std::move(*index);
}

KbResult<void> save_vector_index(const KbVectorIndex& holder) {
  if (!holder.index) return {};
  const QuantizedParts& p = holder.index->parts();
  const fs::path temp = vector_index_temp_path(holder.path, platform::current_pid());
  auto write_fail = [&](int err) {
    return std::unexpected(kb_index_error(fmt::format("write {}: {}", temp.string(), errno_text(err))));
  };
  {
    File f(std::fopen(temp.c_str(), "wb"));
    if (!f) return write_fail(errno);
    std::setvbuf(f.get(), nullptr, _IOFBF, 1 << 20);
    const uint32_t n_calib = static_cast<uint32_t>(p.shift.size());
    const uint32_t n = static_cast<uint32_t>(p.ids.size());
    auto put = [&](const void* data, std::size_t bytes) {
      return bytes == 0 || std::fwrite(data, 1, bytes, f.get()) == bytes;
    };
    const bool ok = put("TVIM", 4) && put(&kTvimVersion, 1) && put(&p.bit_width, 1) && put(&p.dim, 4) &&
                    put(&n, 4) && put(p.codes.data(), p.codes.size()) &&
                    put(p.scalars.data(), p.scalars.size() * 4) && put(&n_calib, 4) &&
                    put(p.shift.data(), p.shift.size() * 4) && put(p.scale.data(), p.scale.size() * 4) &&
                    put(p.ids.data(), p.ids.size() * 8);
    if (!ok) return write_fail(errno);
    if (std::fflush(f.get()) != 0) return write_fail(errno);
    if (std::fclose(f.release()) != 0) return write_fail(errno);
  }
  std::error_code ec;
  fs::rename(temp, holder.path, ec);
  if (ec) return std::unexpected(kb_io_error(holder.path, ec));
  return {};
}

}  // namespace ardvex::kb
