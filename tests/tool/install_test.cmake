# Installs the build as users and packagers do and checks what they get.
#
#   MODE=prefix     cmake --install --prefix STAGE: the tool finds the library
#                   through its $ORIGIN-relative RUNPATH; the manual pages are
#                   there.
#   MODE=consumers  the same, then a C program built with the flags of
#                   pkg-config and one built with CMake's find_package(tavik)
#                   against STAGE, both run.
#   MODE=system     DESTDIR=STAGE cmake --install --prefix /usr, as a Debian
#                   package is staged: the library lands on the loader's path,
#                   so the tool has no RUNPATH; tavik.pc names /usr; the
#                   host's loader cache is left alone.
#
# In: MODE BUILD_DIR STAGE BINDIR LIBDIR INCLUDEDIR MANDIR, and for consumers CC, CFLAGS,
# LDFLAGS, GENERATOR, MAKE_PROGRAM, CONSUMER (the consumer's source folder).
cmake_minimum_required(VERSION 3.25)

function(run)
  cmake_parse_arguments(PARSE_ARGV 0 arg "" "OUT" "COMMAND")
  execute_process(COMMAND ${arg_COMMAND} RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE err)
  if(NOT rc EQUAL 0)
    list(JOIN arg_COMMAND " " line)
    message(FATAL_ERROR "${line}: ${rc}\n${out}${err}")
  endif()
  if(arg_OUT)
    set(${arg_OUT} "${out}" PARENT_SCOPE)
  endif()
endfunction()

# The RUNPATH (or RPATH) entries of an ELF file, empty if it has none.
function(runpath file out)
  run(COMMAND readelf -d "${file}" OUT dynamic)
  set(found "")
  if(dynamic MATCHES "\\((RUNPATH|RPATH)\\)[^[]*\\[([^]]*)\\]")
    set(found "${CMAKE_MATCH_2}")
  endif()
  set(${out} "${found}" PARENT_SCOPE)
endfunction()

file(REMOVE_RECURSE "${STAGE}")
set(ENV{LD_LIBRARY_PATH} "")

if(MODE STREQUAL "system")
  set(ENV{DESTDIR} "${STAGE}")
  run(COMMAND ${CMAKE_COMMAND} --install "${BUILD_DIR}" --prefix /usr OUT log)
  set(root "${STAGE}/usr")
  runpath("${root}/${BINDIR}/tavik" rp)
  if(NOT rp STREQUAL "")
    message(FATAL_ERROR "the tool installed under /usr carries the runtime path '${rp}'")
  endif()
  if(log MATCHES "ldconfig")
    message(FATAL_ERROR "an install into DESTDIR touched the loader's cache:\n${log}")
  endif()
  file(STRINGS "${root}/${LIBDIR}/pkgconfig/tavik.pc" prefix REGEX "^prefix=")
  if(NOT prefix STREQUAL "prefix=/usr")
    message(FATAL_ERROR "tavik.pc staged for /usr says '${prefix}'")
  endif()
  # Without a RUNPATH it finds the library where the loader is told to look.
  set(ENV{LD_LIBRARY_PATH} "${root}/${LIBDIR}")
  run(COMMAND "${root}/${BINDIR}/tavik" --version OUT version)
  if(NOT version MATCHES "^tavik [0-9]")
    message(FATAL_ERROR "the staged tool printed '${version}'")
  endif()
  file(REMOVE_RECURSE "${STAGE}")
  return()
endif()

run(COMMAND ${CMAKE_COMMAND} --install "${BUILD_DIR}" --prefix "${STAGE}")

if(MODE STREQUAL "prefix")
  run(COMMAND "${STAGE}/${BINDIR}/tavik" --version OUT version)
  if(NOT version MATCHES "^tavik [0-9]")
    message(FATAL_ERROR "the installed tool printed '${version}'")
  endif()
  runpath("${STAGE}/${BINDIR}/tavik" rp)
  if(NOT rp MATCHES "^\\$ORIGIN/")
    message(FATAL_ERROR "the tool installed to a scratch prefix has the runtime path '${rp}', not one from $ORIGIN")
  endif()
  foreach(page man1/tavik.1 man3/tavik.3)
    if(NOT EXISTS "${STAGE}/${MANDIR}/${page}")
      message(FATAL_ERROR "${MANDIR}/${page} was not installed")
    endif()
  endforeach()
  file(REMOVE_RECURSE "${STAGE}")
  return()
endif()

if(NOT MODE STREQUAL "consumers")
  message(FATAL_ERROR "unknown MODE '${MODE}'")
endif()
set(work "${STAGE}.work")
file(REMOVE_RECURSE "${work}")
file(MAKE_DIRECTORY "${work}")
separate_arguments(cflags UNIX_COMMAND "${CFLAGS}")
separate_arguments(ldflags UNIX_COMMAND "${LDFLAGS}")

# pkg-config, told to look in the scratch prefix only.
set(ENV{PKG_CONFIG_LIBDIR} "${STAGE}/${LIBDIR}/pkgconfig")
run(COMMAND pkg-config --cflags --libs tavik OUT flags)
string(STRIP "${flags}" flags)
string(FIND " ${flags} " " -I${STAGE}/${INCLUDEDIR} " include_at)
string(FIND " ${flags} " " -L${STAGE}/${LIBDIR} " lib_at)
if(include_at LESS 0 OR lib_at LESS 0)
  message(FATAL_ERROR "pkg-config --cflags --libs tavik gives '${flags}', not the prefix ${STAGE}")
endif()
separate_arguments(flags UNIX_COMMAND "${flags}")
run(COMMAND "${CC}" ${cflags} "${CONSUMER}/consumer.c" -o "${work}/consumer_pc" ${flags} -lm ${ldflags})
run(COMMAND pkg-config --variable=libdir tavik OUT libdir)
string(STRIP "${libdir}" libdir)
set(ENV{LD_LIBRARY_PATH} "${libdir}")
run(COMMAND "${work}/consumer_pc" OUT out)
message(STATUS "pkg-config: ${out}")
set(ENV{LD_LIBRARY_PATH} "")

# CMake, with the scratch prefix on CMAKE_PREFIX_PATH; the program runs
# through the build RPATH that CMake gives it.
run(COMMAND ${CMAKE_COMMAND} -S "${CONSUMER}" -B "${work}/cmake" -G "${GENERATOR}"
            "-DCMAKE_MAKE_PROGRAM=${MAKE_PROGRAM}" "-DCMAKE_C_COMPILER=${CC}" "-DCMAKE_C_FLAGS=${CFLAGS}"
            "-DCMAKE_EXE_LINKER_FLAGS=${LDFLAGS}" "-DCMAKE_PREFIX_PATH=${STAGE}")
file(STRINGS "${work}/cmake/CMakeCache.txt" found REGEX "^tavik_DIR:")
if(NOT found STREQUAL "tavik_DIR:PATH=${STAGE}/${LIBDIR}/cmake/tavik")
  message(FATAL_ERROR "find_package(tavik) found '${found}', not the scratch prefix")
endif()
run(COMMAND ${CMAKE_COMMAND} --build "${work}/cmake")
run(COMMAND "${work}/cmake/consumer" OUT out)
message(STATUS "CMake: ${out}")

file(REMOVE_RECURSE "${STAGE}" "${work}")
