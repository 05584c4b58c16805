# Writes the C++ table of file extensions and their media types from the system's MIME list.
#
#   cmake -DINPUT=/etc/mime.types -DOUTPUT=mime_table.inc -P GenerateMimeTable.cmake
#
# Each line of the list is a media type followed by its extensions. Extensions are lower-cased;
# when two types claim one extension, the first line wins. The output holds the entries as
# `{"ext", "type"},` lines sorted by extension in byte order, for a binary search.
if(NOT EXISTS "${INPUT}")
  message(FATAL_ERROR "the MIME list ${INPUT} is missing (Debian package media-types)")
endif()

file(STRINGS "${INPUT}" lines)
set(seen "")
set(entries "")
foreach(line IN LISTS lines)
  string(REGEX REPLACE "#.*$" "" line "${line}")
  string(STRIP "${line}" line)
  if(line STREQUAL "")
    continue()
  endif()
  string(REGEX REPLACE "[ \t]+" ";" words "${line}")
  list(POP_FRONT words type)
  foreach(ext IN LISTS words)
    string(TOLOWER "${ext}" ext)
    if(NOT ext MATCHES "^[a-z0-9._+-]+$" OR NOT type MATCHES "^[A-Za-z0-9.+/_-]+$")
      continue()
    endif()
    list(FIND seen "${ext}" found)
    if(found EQUAL -1)
      list(APPEND seen "${ext}")
      # A blank sorts before every character an extension may hold, so sorting "ext type"
      # sorts by extension.
      list(APPEND entries "${ext} ${type}")
    endif()
  endforeach()
endforeach()
list(SORT entries COMPARE STRING CASE SENSITIVE)

set(body "// Generated from ${INPUT} by GenerateMimeTable.cmake; do not edit.\n")
foreach(entry IN LISTS entries)
  string(REPLACE " " "\", \"" pair "${entry}")
  string(APPEND body "{\"${pair}\"},\n")
endforeach()
file(CONFIGURE OUTPUT "${OUTPUT}" CONTENT "${body}" @ONLY)
