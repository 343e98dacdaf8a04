cmake_minimum_required(VERSION 3.25)
# Writes OUT, the header naming the version and the commit the program is built from. Run at every build
# (cmake -DSOURCE_DIR=... -DVERSION=... -DOUT=... -P BuildInfo.cmake); the header is rewritten only when
# its text changes, so an unchanged checkout rebuilds nothing.
set(commit "")
find_package(Git QUIET)
if(GIT_FOUND)
  # Only a checkout of these sources counts: a tarball unpacked inside some other repository is not one.
  execute_process(COMMAND ${GIT_EXECUTABLE} -C ${SOURCE_DIR} rev-parse --show-toplevel
    OUTPUT_VARIABLE top OUTPUT_STRIP_TRAILING_WHITESPACE ERROR_QUIET RESULT_VARIABLE failed)
  file(REAL_PATH "${SOURCE_DIR}" source)
  if(NOT failed AND top)
    file(REAL_PATH "${top}" top)
  endif()
  if(NOT failed AND top STREQUAL source)
    execute_process(COMMAND ${GIT_EXECUTABLE} -C ${SOURCE_DIR} describe --always --dirty --abbrev=12
      OUTPUT_VARIABLE commit OUTPUT_STRIP_TRAILING_WHITESPACE ERROR_QUIET RESULT_VARIABLE failed)
    if(failed)
      set(commit "")
    endif()
  endif()
endif()
file(CONFIGURE OUTPUT ${OUT} CONTENT
"#pragma once
#define HR_BUILD_VERSION \"@VERSION@\"
#define HR_BUILD_COMMIT \"@commit@\"
" @ONLY)
