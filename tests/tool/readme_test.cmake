# Runs the examples of README.md in order, as a reader would: in a scratch
# folder that holds copies of the bundled samples, with the built tool first
# on PATH. Every command must succeed, and the samples must come out as they
# went in. The examples are the ```sh blocks right after a line
# "<!-- example -->".
#
# In: README SAMPLES TOOL_DIR WORK.
cmake_minimum_required(VERSION 3.25)

set(marker "<!-- example -->\n```sh\n")
string(LENGTH "${marker}" marker_length)
file(READ "${README}" text)
set(script "set -e\n[ \"$(command -v tavik)\" = \"${TOOL_DIR}/tavik\" ]\n")
set(blocks 0)
while(TRUE)
  string(FIND "${text}" "${marker}" at)
  if(at LESS 0)
    break()
  endif()
  math(EXPR at "${at} + ${marker_length}")
  string(SUBSTRING "${text}" ${at} -1 text)
  string(FIND "${text}" "```" end)
  if(end LESS 0)
    message(FATAL_ERROR "README.md: an example block is not closed")
  endif()
  string(SUBSTRING "${text}" 0 ${end} block)
  string(APPEND script "${block}")
  string(SUBSTRING "${text}" ${end} -1 text)
  math(EXPR blocks "${blocks} + 1")
endwhile()
if(blocks EQUAL 0)
  message(FATAL_ERROR "README.md has no example blocks")
endif()

file(REMOVE_RECURSE "${WORK}")
file(MAKE_DIRECTORY "${WORK}")
file(GLOB samples RELATIVE "${SAMPLES}" "${SAMPLES}/*")
foreach(sample IN LISTS samples)
  file(COPY "${SAMPLES}/${sample}" DESTINATION "${WORK}")
endforeach()
file(WRITE "${WORK}/examples.sh" "${script}")

set(ENV{PATH} "${TOOL_DIR}:$ENV{PATH}")
execute_process(COMMAND sh -x examples.sh WORKING_DIRECTORY "${WORK}"
                RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE err)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "the README's examples stopped (status ${rc}):\n${out}${err}")
endif()
foreach(sample IN LISTS samples)
  file(SHA256 "${SAMPLES}/${sample}" before)
  file(SHA256 "${WORK}/${sample}" after)
  if(NOT before STREQUAL after)
    message(FATAL_ERROR "the README's examples changed the sample ${sample}:\n${err}")
  endif()
endforeach()
message(STATUS "${blocks} example blocks ran:\n${out}")
file(REMOVE_RECURSE "${WORK}")
