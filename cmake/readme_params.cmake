# Keeps the README's parameter reference equal to the generated docs/parameters.md.
#   cmake -DSOURCE_DIR=<root> -DMODE=check|update -P cmake/readme_params.cmake
# The README holds the document without its title line, its section headings one level down,
# between the two marker lines.
set(begin_marker "<!-- parameter-reference:begin -->")
set(end_marker "<!-- parameter-reference:end -->")
file(READ ${SOURCE_DIR}/docs/parameters.md doc)
file(READ ${SOURCE_DIR}/README.md readme)

string(FIND "${doc}" "\n" first_newline)
math(EXPR body_start "${first_newline} + 1")
string(SUBSTRING "${doc}" ${body_start} -1 body)
string(REGEX REPLACE "(^|\n)## " "\\1### " body "${body}")
string(STRIP "${body}" body)
set(section "${begin_marker}\n${body}\n${end_marker}")

string(FIND "${readme}" "${begin_marker}" b)
string(FIND "${readme}" "${end_marker}" e)
if(b LESS 0 OR e LESS b)
  message(FATAL_ERROR "README.md lacks the parameter-reference markers")
endif()
string(LENGTH "${end_marker}" end_len)
math(EXPR after "${e} + ${end_len}")
string(SUBSTRING "${readme}" 0 ${b} head)
string(SUBSTRING "${readme}" ${after} -1 tail)
set(wanted "${head}${section}${tail}")

if(MODE STREQUAL "update")
  if(NOT wanted STREQUAL readme)
    file(WRITE ${SOURCE_DIR}/README.md "${wanted}")
    message(STATUS "README.md parameter reference updated")
  endif()
elseif(NOT wanted STREQUAL readme)
  message(FATAL_ERROR "README.md's parameter reference differs from docs/parameters.md; run "
                      "cmake -DSOURCE_DIR=. -DMODE=update -P cmake/readme_params.cmake")
endif()
