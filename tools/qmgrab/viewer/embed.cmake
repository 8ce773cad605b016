# Writes a C++ source holding the viewer page's files as byte arrays (run by the build with
# -DOUT=file.cpp -DFILES="a;b;..." -DROOT=folder of the files).
set(body "")
set(table "")
set(index 0)
foreach(file IN LISTS FILES)
  file(READ "${ROOT}/${file}" hex HEX)
  string(REGEX REPLACE "([0-9a-f][0-9a-f])" "0x\\1," bytes "${hex}")
  string(REGEX REPLACE "(0x..,0x..,0x..,0x..,0x..,0x..,0x..,0x..,0x..,0x..,0x..,0x..,0x..,0x..,0x..,0x..,)" "\\1\n" bytes "${bytes}")
  get_filename_component(ext "${file}" LAST_EXT)
  if(ext STREQUAL ".html")
    set(type "text/html; charset=utf-8")
  elseif(ext STREQUAL ".js")
    set(type "text/javascript; charset=utf-8")
  elseif(ext STREQUAL ".css")
    set(type "text/css; charset=utf-8")
  elseif(ext STREQUAL ".svg")
    set(type "image/svg+xml")
  else()
    message(FATAL_ERROR "embed.cmake: no content type for ${file}")
  endif()
  string(APPEND body "const unsigned char kFile${index}[] = {\n${bytes}0x00};\n")
  string(APPEND table "    {\"/${file}\", \"${type}\", kFile${index}, sizeof kFile${index} - 1},\n")
  math(EXPR index "${index} + 1")
endforeach()
file(WRITE "${OUT}.tmp" "// Generated from tools/qmgrab/viewer/ by embed.cmake; do not edit.
#include \"tools/qmgrab/view_files.h\"

#include <cstring>

namespace qmgrab {

namespace {

${body}
const ViewFile kFiles[] = {
${table}};

}  // namespace

const ViewFile* FindViewFile(const std::string& path) {
  const std::string wanted = path == \"/\" ? \"/index.html\" : path;
  for (const ViewFile& file : kFiles) {
    if (wanted == file.path) return &file;
  }
  return nullptr;
}

}  // namespace qmgrab
")
file(COPY_FILE "${OUT}.tmp" "${OUT}" ONLY_IF_DIFFERENT)
file(REMOVE "${OUT}.tmp")
