# Checks that the modules under src/ include one another downward only: a module may include its
# own headers and those of the modules before it in LAYERS, never one after it. A piece that two
# modules share belongs in the lower one (or below both), not in the higher.
#
#   cmake -DSOURCE_DIR=<project>/src -P module_layering.cmake
cmake_minimum_required(VERSION 3.25)

# Lowest first. "dc" is the channel library under dc/src, which the desktop's code includes as
# "dc/src/...". One header is a layer apart from its folder: api/web_dist.h, the page's file
# table, is a target of its own (knb_web_dist) below the desktop layer, which serves the page
# from it as the API does.
set(LAYERS util yaml model web_dist platform dc store settings artifact run_output runner notify push_size
    going_away scheduler api tray commands chan cli main)

file(GLOB_RECURSE files RELATIVE ${SOURCE_DIR} ${SOURCE_DIR}/*.h ${SOURCE_DIR}/*.cc)
set(violations "")
foreach(file IN LISTS files)
  string(REGEX MATCH "^[^/]+" module "${file}")
  list(FIND LAYERS ${module} rank)
  if(rank EQUAL -1)
    string(APPEND violations "  ${file}: the module ${module} is not in the list of layers\n")
    continue()
  endif()
  file(STRINGS ${SOURCE_DIR}/${file} includes REGEX "^#include \"[a-z_]+/")
  foreach(line IN LISTS includes)
    string(REGEX REPLACE "^#include \"([^\"]+)\".*" "\\1" header "${line}")
    string(REGEX MATCH "^[^/]+" used "${header}")
    if(header STREQUAL "api/web_dist.h")
      set(used web_dist)
    endif()
    list(FIND LAYERS ${used} used_rank)
    if(used_rank GREATER rank)
      string(APPEND violations "  ${file} includes ${header}: ${used} stands above ${module}\n")
    endif()
  endforeach()
endforeach()

if(violations)
  message(FATAL_ERROR "includes that point upward:\n${violations}")
endif()
