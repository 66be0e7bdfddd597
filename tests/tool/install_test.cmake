# Installs the build into a fresh prefix and runs the installed tool, which
# must find the installed library through its own RPATH.
file(REMOVE_RECURSE ${STAGE})
execute_process(COMMAND ${CMAKE_COMMAND} --install ${BUILD_DIR} --prefix ${STAGE}
                RESULT_VARIABLE rc OUTPUT_QUIET)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "cmake --install failed: ${rc}")
endif()
set(ENV{LD_LIBRARY_PATH} "")
execute_process(COMMAND ${STAGE}/${BINDIR}/tavik --version
                RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE err)
if(NOT rc EQUAL 0 OR NOT out MATCHES "^tavik [0-9]")
  message(FATAL_ERROR "the installed tool did not run: ${rc}\n${out}${err}")
endif()
file(REMOVE_RECURSE ${STAGE})
