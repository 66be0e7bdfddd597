# Checks the manual pages against what they document, and renders them:
# - man --warnings -l renders each page without a warning;
# - tavik.1 names every option that `tavik --help` lists, every format the
#   tool knows and every command;
# - tavik.3 lists every result code of taviktyp.h with its value, and its
#   synopsis declares every export of src/exports.list once, in a form that
#   compiles next to tavik.h (so each prototype matches the header's).
#
# In: TOOL MAN1 MAN3 INCLUDE_DIR EXPORTS CC WORK.
cmake_minimum_required(VERSION 3.25)

set(failures "")
macro(fail text)
  string(APPEND failures "\n  ${text}")
endmacro()

# ----- Rendering -------------------------------------------------------------
set(ENV{MANWIDTH} 80)
set(ENV{LC_ALL} C.UTF-8)
foreach(page "${MAN1}" "${MAN3}")
  execute_process(COMMAND man --warnings -E UTF-8 -P cat -l "${page}"
                  RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE err)
  if(NOT rc EQUAL 0 OR NOT err STREQUAL "" OR NOT out MATCHES "NAME")
    fail("man -l ${page}: status ${rc}, warnings:\n${err}")
  endif()
endforeach()

# A page's text as the reader sees it (no fonts, no line breaks inside
# no-fill blocks).
function(render page out)
  execute_process(COMMAND groff -man -Tascii -P-cbou "${page}"
                  RESULT_VARIABLE rc OUTPUT_VARIABLE text ERROR_VARIABLE err)
  if(NOT rc EQUAL 0)
    message(FATAL_ERROR "groff ${page}: ${rc}\n${err}")
  endif()
  set(${out} "${text}" PARENT_SCOPE)
endfunction()

# A page's source with the escapes of names taken out (\- is -, fonts go),
# so that an option split by filling still shows whole.
function(source_words page out)
  file(READ "${page}" text)
  string(REPLACE "\\-" "-" text "${text}")
  string(REGEX REPLACE "\\\\f[BIRP]" "" text "${text}")
  string(REPLACE "\\&" "" text "${text}")
  set(${out} "${text}" PARENT_SCOPE)
endfunction()

# Whether WORD (letters, digits and hyphens) stands in TEXT as a word of its
# own, not inside a longer option or name.
function(has_word text word out)
  if(text MATCHES "(^|[^A-Za-z0-9_-])${word}([^A-Za-z0-9_-]|$)")
    set(${out} TRUE PARENT_SCOPE)
  else()
    set(${out} FALSE PARENT_SCOPE)
  endif()
endfunction()

# ----- tavik(1) against the tool -------------------------------------------
source_words("${MAN1}" man1)
execute_process(COMMAND "${TOOL}" --help RESULT_VARIABLE rc OUTPUT_VARIABLE help ERROR_VARIABLE err)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "tavik --help: ${rc}\n${err}")
endif()
# Square brackets would keep CMake from splitting the lists below.
string(REGEX REPLACE "[][]" " " help "${help}")
# Options: each "-x" or "--name" that the help shows after a space, a comma
# or a bracket.
string(REGEX MATCHALL "[ \t,(]--?[A-Za-z][A-Za-z0-9-]*" options "${help}")
list(TRANSFORM options REPLACE "^[ \t,(]" "")
list(REMOVE_DUPLICATES options)
list(LENGTH options count)
if(count LESS 10)
  message(FATAL_ERROR "found only ${count} options in tavik --help:\n${help}")
endif()
foreach(option IN LISTS options)
  has_word("${man1}" "${option}" found)
  if(NOT found)
    fail("tavik.1 does not describe ${option}, which tavik --help lists")
  endif()
endforeach()

# Commands: the usage lines "tavik NAME [OPTION]...".
string(REGEX MATCHALL "tavik [a-z]+  OPTION" commands "${help}")
list(TRANSFORM commands REPLACE "^tavik ([a-z]+)  OPTION$" "\\1")
foreach(command IN LISTS commands)
  if(NOT man1 MATCHES "\n\\.SS \"tavik ${command} ")
    fail("tavik.1 has no section for the command ${command}")
  endif()
endforeach()

# Formats: the list that a usage error over an unknown format prints.
execute_process(COMMAND "${TOOL}" -t no-such-format in out RESULT_VARIABLE rc OUTPUT_QUIET ERROR_VARIABLE err)
if(NOT err MATCHES "formats: ([a-z0-9, ]+)")
  message(FATAL_ERROR "tavik -t no-such-format did not list the formats: ${err}")
endif()
string(REPLACE ", " ";" formats "${CMAKE_MATCH_1}")
foreach(format IN LISTS formats)
  if(NOT man1 MATCHES "\n\\.BR ${format} ")
    fail("tavik.1 has no entry for the format ${format}")
  endif()
endforeach()
list(LENGTH formats format_count)
message(STATUS "tavik.1: ${count} options, ${format_count} formats")

# ----- tavik(3) against the headers and the export list ---------------------
render("${MAN3}" man3)
file(READ "${INCLUDE_DIR}/taviktyp.h" header)
string(REGEX MATCHALL "X\\(TAVIK_[A-Z0-9_]+, 0x[0-9A-F]+," codes "${header}")
list(LENGTH codes code_count)
if(code_count LESS 2)
  message(FATAL_ERROR "found no result codes in taviktyp.h")
endif()
foreach(code IN LISTS codes)
  string(REGEX REPLACE "^X\\((TAVIK_[A-Z0-9_]+), 0x([0-9A-F]+),$" "\\1;\\2" code "${code}")
  list(GET code 0 symbol)
  list(GET code 1 value)
  if(value STREQUAL "0000")
    set(shown "${symbol} (0)")
  else()
    set(shown "${symbol} (0x${value})")
  endif()
  string(FIND "${man3}" "${shown}" at)
  if(at LESS 0)
    fail("tavik.3 does not list ${shown}")
  endif()
endforeach()

string(FIND "${man3}" "\nSYNOPSIS\n" from)
string(FIND "${man3}" "\nDESCRIPTION\n" to)
if(from LESS 0 OR to LESS from)
  message(FATAL_ERROR "tavik.3 has no SYNOPSIS before its DESCRIPTION")
endif()
math(EXPR from "${from} + 10")
math(EXPR length "${to} - ${from}")
string(SUBSTRING "${man3}" ${from} ${length} synopsis)
string(SUBSTRING "${man3}" ${to} -1 description)
file(STRINGS "${EXPORTS}" exports)
list(LENGTH exports export_count)
string(REGEX MATCHALL "Tavik[A-Za-z0-9]+\\(" declared "${synopsis}")
list(LENGTH declared declared_count)
if(NOT declared_count EQUAL export_count)
  fail("the synopsis of tavik.3 declares ${declared_count} functions; src/exports.list has ${export_count}")
endif()
foreach(name IN LISTS exports)
  string(FIND "${synopsis}" "${name}(" at)
  has_word("${description}" "${name}" described)
  if(at LESS 0)
    fail("the synopsis of tavik.3 does not declare ${name}")
  elseif(NOT described)
    fail("tavik.3 declares ${name} but does not describe it")
  endif()
endforeach()
# A prototype that differs from the header's is a conflicting declaration.
file(MAKE_DIRECTORY "${WORK}")
file(WRITE "${WORK}/synopsis.c" "${synopsis}")
execute_process(COMMAND "${CC}" -std=c99 -fsyntax-only -Werror -I "${INCLUDE_DIR}" "${WORK}/synopsis.c"
                RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE err)
if(NOT rc EQUAL 0)
  fail("the synopsis of tavik.3 does not compile against tavik.h:\n${out}${err}")
endif()
message(STATUS "tavik.3: ${code_count} result codes, ${export_count} functions")

if(NOT failures STREQUAL "")
  message(FATAL_ERROR "the manual pages do not match:${failures}")
endif()
file(REMOVE_RECURSE "${WORK}")
