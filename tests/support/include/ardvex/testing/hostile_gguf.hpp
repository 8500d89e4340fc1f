// Model files an adversary would hand the engine, made from a generated test
// model: string keys whose values are holes of a sparse file, so a header
// can claim gigabytes while the file takes a few kilobytes on disk.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

namespace ardvex::testing {

struct SparseKey {
  std::string key;
  uint64_t length = 0;  // the string value's length in bytes, all of it a hole
};

// Copies the model at `from` to `to` with `keys` put before its own header
// pairs, each value a hole of at least its length (rounded up to keep the
// tensor data aligned), every tensor in place. Returns an empty string on
// success, else what went wrong.
std::string copy_model_with_sparse_keys(const std::filesystem::path& from, const std::filesystem::path& to,
                                        const std::vector<SparseKey>& keys);

// Peak resident memory of the children this process has waited for, in bytes.
uint64_t peak_child_memory();

}  // namespace ardvex::testing
