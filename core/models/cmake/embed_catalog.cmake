# Writes a C++ source that holds the built-in catalog files as byte arrays.
# Run in script mode: cmake -DCATALOG_DIR=<dir> -DOUTPUT=<file.cpp> -P embed_catalog.cmake
# The card order comes from cards.txt and the enumerated families from
# enumerated.txt ("<family> <file>" per line), both inside CATALOG_DIR.

function(embed_bytes path var out)
  file(READ "${path}" hex HEX)
  string(REGEX REPLACE "([0-9a-f][0-9a-f])" "0x\\1," bytes "${hex}")
  set(${out} "constexpr unsigned char ${var}[] = {${bytes}0x00};\n" PARENT_SCOPE)
endfunction()

set(body "")
embed_bytes("${CATALOG_DIR}/catalog.yaml" kCatalog text)
string(APPEND body "${text}")

file(STRINGS "${CATALOG_DIR}/cards.txt" cards)
set(card_views "")
set(index 0)
foreach(card IN LISTS cards)
  embed_bytes("${CATALOG_DIR}/cards/${card}" kCard${index} text)
  string(APPEND body "${text}")
  string(APPEND card_views "      text(kCard${index}, sizeof kCard${index}),\n")
  math(EXPR index "${index} + 1")
endforeach()

file(STRINGS "${CATALOG_DIR}/enumerated.txt" families)
set(family_views "")
set(index 0)
foreach(line IN LISTS families)
  string(REPLACE " " ";" parts "${line}")
  list(GET parts 0 family)
  list(GET parts 1 json)
  embed_bytes("${CATALOG_DIR}/enumerated/${json}" kEnumerated${index} text)
  string(APPEND body "${text}")
  string(APPEND family_views "      {\"${family}\", text(kEnumerated${index}, sizeof kEnumerated${index})},\n")
  math(EXPR index "${index} + 1")
endforeach()

set(source "// Generated from core/models/catalog by embed_catalog.cmake; do not edit.
#include \"ardvex/models/builtin_catalog.hpp\"

namespace ardvex::models {
namespace {

${body}
// Each array ends with an extra NUL so that an empty file still makes an array.
std::string_view text(const unsigned char* data, std::size_t size) {
  return {reinterpret_cast<const char*>(data), size - 1};
}

}  // namespace

std::string_view builtin_catalog_document() { return text(kCatalog, sizeof kCatalog); }

std::span<const std::string_view> builtin_model_cards() {
  static const std::string_view cards[] = {
${card_views}  };
  return cards;
}

std::span<const EnumeratedFamilyText> builtin_enumerated_families() {
  static const EnumeratedFamilyText families[] = {
${family_views}  };
  return families;
}

}  // namespace ardvex::models
")

# Only touch the output when it changed, so that dependents do not rebuild.
file(WRITE "${OUTPUT}.tmp" "${source}")
file(COPY_FILE "${OUTPUT}.tmp" "${OUTPUT}" ONLY_IF_DIFFERENT)
file(REMOVE "${OUTPUT}.tmp")
