# Writes OUT: a C++ source that holds every file of DIR as a byte array under
# the name "static/<file>"; a file of the same name in GENERATED (optional) is
# taken instead. Run with cmake -DDIR=... [-DGENERATED=...] -DOUT=... -P embed.cmake.
file(GLOB names RELATIVE ${DIR} ${DIR}/*)
list(SORT names)
set(arrays "")
set(entries "")
set(index 0)
foreach(name IN LISTS names)
  if(IS_DIRECTORY ${DIR}/${name})
    continue()
  endif()
  set(path ${DIR}/${name})
  if(GENERATED AND EXISTS ${GENERATED}/${name})
    set(path ${GENERATED}/${name})
  endif()
  file(READ ${path} hex HEX)
  string(LENGTH "${hex}" hexlen)
  math(EXPR size "${hexlen} / 2")
  # One trailing zero keeps an empty file's array legal; the size excludes it.
  string(REGEX REPLACE "([0-9a-f][0-9a-f])" "0x\\1," bytes "${hex}")
  string(APPEND arrays "const unsigned char f${index}[] = {${bytes}0x00};\n")
  string(APPEND entries "      {\"static/${name}\", std::string_view(reinterpret_cast<const char*>(f${index}), ${size})},\n")
  math(EXPR index "${index} + 1")
endforeach()
set(text "// Generated from src/web/static (and the build's generated files) by embed.cmake; do not edit.
#include <map>
#include <string>
#include <string_view>

namespace qv::web {
namespace {
${arrays}}  // namespace

const std::map<std::string, std::string_view>& staticFiles() {
  static const std::map<std::string, std::string_view> files = {
${entries}  };
  return files;
}

}  // namespace qv::web
")
file(WRITE ${OUT}.tmp "${text}")
file(COPY_FILE ${OUT}.tmp ${OUT} ONLY_IF_DIFFERENT)
file(REMOVE ${OUT}.tmp)
