# Writes a C++ source holding the bytes of one file, after checking them
# against the pinned SHA-256. Run as a build step:
#   cmake -DINPUT=… -DOUTPUT=… -DSYMBOL=… -DSHA256=… -P embed_file.cmake
# Defines, in namespace ardvex::embedded, `const unsigned char SYMBOL[]`,
# `const std::size_t SYMBOL_size` and `const char SYMBOL_sha256[]`.
foreach(arg INPUT OUTPUT SYMBOL SHA256)
  if(NOT DEFINED ${arg})
    message(FATAL_ERROR "embed_file.cmake needs -D${arg}=…")
  endif()
endforeach()
file(SHA256 "${INPUT}" actual)
if(NOT actual STREQUAL SHA256)
  message(FATAL_ERROR "${INPUT} has SHA-256 ${actual}, but ${SHA256} is pinned. "
                      "A changed benchmark material needs a new material version and the new digest pinned.")
endif()
file(READ "${INPUT}" hex HEX)
string(LENGTH "${hex}" hex_length)
math(EXPR size "${hex_length} / 2")
# Twenty bytes to a line keeps the source readable for tools that show it.
string(REGEX REPLACE "([0-9a-f][0-9a-f])" "0x\\1," bytes "${hex}")
# (CMake's expressions have no {n} repetition, so the pattern is spelled out.)
string(REPEAT "0x[0-9a-f][0-9a-f]," 20 line)
string(REGEX REPLACE "(${line})" "\\1\n" bytes "${bytes}")
file(WRITE "${OUTPUT}.tmp"
  "// Generated from ${INPUT} by embed_file.cmake; do not edit.\n"
  "#include <cstddef>\n"
  "namespace ardvex::embedded {\n"
  "extern const unsigned char ${SYMBOL}[] = {\n${bytes}\n};\n"
  "extern const std::size_t ${SYMBOL}_size = ${size};\n"
  "extern const char ${SYMBOL}_sha256[] = \"${actual}\";\n"
  "}  // namespace ardvex::embedded\n")
file(RENAME "${OUTPUT}.tmp" "${OUTPUT}")
