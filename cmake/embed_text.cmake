# Turns one file into a C++ source that holds its bytes, run at build time:
#   cmake -DINPUT=<file> -DOUTPUT=<source.cpp> -DNAME=<function> -P embed_text.cmake
# The source defines corvane::prompts::<NAME>(), which returns the file's
# bytes exactly as stored (no terminator added, no line ends changed), so a
# digest over the returned text is the digest of the file a reviewer reads.
file(READ "${INPUT}" hex HEX)
string(LENGTH "${hex}" hex_length)
math(EXPR size "${hex_length} / 2")
string(REGEX REPLACE "([0-9a-f][0-9a-f])" "0x\\1," bytes "${hex}")
file(WRITE "${OUTPUT}.tmp"
"// Generated from ${INPUT}; do not edit.
#include <cstddef>
#include <string_view>

namespace corvane::prompts {
namespace {
// One extra zero byte keeps the array non-empty for an empty file.
constexpr unsigned char bytes[] = {
    ${bytes}0x00};
constexpr std::size_t size = ${size};
}  // namespace

std::string_view ${NAME}() { return std::string_view(reinterpret_cast<const char*>(bytes), size); }

}  // namespace corvane::prompts
")
# Replacing only on change keeps an unchanged text from rebuilding its users.
file(COPY_FILE "${OUTPUT}.tmp" "${OUTPUT}" ONLY_IF_DIFFERENT)
file(REMOVE "${OUTPUT}.tmp")
