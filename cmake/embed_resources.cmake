# Generates the table of compiled-in resources for builds without a resource
# compiler: every "<id> BinaryStream "<file>"" line of the .rc file becomes a
# byte array, with the file read relative to the .rc file's folder.
#
#   cmake -DRC_FILE=resources/tovak.rc -DOUTPUT=embedded_resources.cpp -P embed_resources.cmake

if(NOT RC_FILE OR NOT OUTPUT)
  message(FATAL_ERROR "embed_resources: RC_FILE and OUTPUT are required")
endif()

get_filename_component(rc_dir "${RC_FILE}" DIRECTORY)
file(STRINGS "${RC_FILE}" rc_lines)

set(arrays "")
set(entries "")
set(count 0)
foreach(line IN LISTS rc_lines)
  if(line MATCHES "^[ \t]*([0-9]+)[ \t]+([A-Za-z_][A-Za-z0-9_]*)[ \t]+\"([^\"]+)\"")
    set(id "${CMAKE_MATCH_1}")
    set(type "${CMAKE_MATCH_2}")
    set(name "${CMAKE_MATCH_3}")
    if(NOT type STREQUAL "BinaryStream")
      continue()
    endif()
    set(path "${rc_dir}/${name}")
    if(NOT EXISTS "${path}")
      message(FATAL_ERROR "embed_resources: ${path} named by ${RC_FILE} does not exist")
    endif()
    file(READ "${path}" hex HEX)
    string(LENGTH "${hex}" hex_length)
    math(EXPR size "${hex_length} / 2")
    string(REGEX REPLACE "([0-9a-f][0-9a-f])" "0x\\1," bytes "${hex}")
    # Break the array into lines of 16 bytes.
    string(REPEAT "0x[0-9a-f][0-9a-f]," 16 sixteen)
    string(REGEX REPLACE "(${sixteen})" "\\1\n    " bytes "${bytes}")
    string(APPEND arrays "// ${name}\nconst unsigned char kResource${count}[] = {\n    ${bytes}\n};\n\n")
    string(APPEND entries "    {\"${type}\", ${id}, kResource${count}, ${size}},\n")
    math(EXPR count "${count} + 1")
  endif()
endforeach()

if(count EQUAL 0)
  message(FATAL_ERROR "embed_resources: ${RC_FILE} names no BinaryStream resource")
endif()

set(content "// Generated from ${RC_FILE} by cmake/embed_resources.cmake; do not edit.
#include \"platform/posix/embedded_resources.h\"

namespace platform {

namespace {

${arrays}}  // namespace

const EmbeddedResource kEmbeddedResources[] = {
${entries}};

const size_t kEmbeddedResourceCount = ${count};

}  // namespace platform
")

file(WRITE "${OUTPUT}" "${content}")
