# What `cmake --install` puts where (GNU layout under the prefix, DESTDIR honoured), the manual page made
# from the program's own help, and the Debian package `cpack -G DEB` builds from it.
include(GNUInstallDirs)

# The installed program looks for its assets at <its folder>/../share/hourglass-road/assets, so the two
# folders must keep that relation whatever the prefix.
file(RELATIVE_PATH HR_DATA_FROM_BIN ${CMAKE_INSTALL_FULL_BINDIR} ${CMAKE_INSTALL_FULL_DATADIR})
if(NOT HR_DATA_FROM_BIN STREQUAL "../share")
  message(FATAL_ERROR "hourglass-road finds its assets in ../share beside its bin folder, but CMAKE_INSTALL_BINDIR "
    "(${CMAKE_INSTALL_FULL_BINDIR}) and CMAKE_INSTALL_DATADIR (${CMAKE_INSTALL_FULL_DATADIR}) are not laid out so")
endif()

install(TARGETS hourglass-road RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
install(DIRECTORY ${CMAKE_SOURCE_DIR}/assets/ DESTINATION ${CMAKE_INSTALL_DATADIR}/hourglass-road/assets)
install(FILES ${CMAKE_SOURCE_DIR}/dist/hourglass-road.desktop DESTINATION ${CMAKE_INSTALL_DATADIR}/applications)
install(FILES ${CMAKE_SOURCE_DIR}/dist/example.hourglass_road.HourglassRoad.metainfo.xml
  DESTINATION ${CMAKE_INSTALL_DATADIR}/metainfo)
foreach(size 64 128 256)
  install(FILES ${CMAKE_SOURCE_DIR}/dist/icons/hourglass-road-${size}.png
    DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor/${size}x${size}/apps RENAME hourglass-road.png)
endforeach()

# The manual page, made by help2man from --help, each subcommand's --help and --version at every build of
# the program, so it says what the program does.
find_program(HR_HELP2MAN help2man)
find_program(HR_GZIP gzip)
if(HR_HELP2MAN AND HR_GZIP)
  set(HR_MAN_PAGE ${CMAKE_BINARY_DIR}/hourglass-road.6.gz)
  add_custom_command(OUTPUT ${HR_MAN_PAGE}
    COMMAND ${CMAKE_COMMAND} -DPROGRAM=$<TARGET_FILE:hourglass-road> -DHELP2MAN=${HR_HELP2MAN}
      -DGZIP=${HR_GZIP} -DEXTRA=${CMAKE_SOURCE_DIR}/dist/hourglass-road.h2m -DOUT=${HR_MAN_PAGE}
      -P ${CMAKE_SOURCE_DIR}/cmake/ManPage.cmake
    DEPENDS hourglass-road ${CMAKE_SOURCE_DIR}/cmake/ManPage.cmake ${CMAKE_SOURCE_DIR}/dist/hourglass-road.h2m
    COMMENT "Writing the manual page from --help" VERBATIM)
  add_custom_target(hr_man_page ALL DEPENDS ${HR_MAN_PAGE})
  install(FILES ${HR_MAN_PAGE} DESTINATION ${CMAKE_INSTALL_MANDIR}/man6)
else()
  message(WARNING "help2man or gzip not found: no manual page is built or installed (scripts/setup installs them)")
endif()

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME hourglass-road)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "casual 3D runner where time is what you spend")
set(CPACK_PACKAGE_DESCRIPTION "Your character walks the road by itself; drag sideways to steer. \
Hourglasses add years, obstacles drain them, and the age decides which of seven forms you show.")
set(CPACK_PACKAGE_CONTACT "Hourglass Road developers <dev@hourglass-road.example>")
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES ON)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION games)
# The libraries it links, read from the binary by dpkg-shlibdeps; then what it opens at run time: Mesa's
# EGL and GL drivers behind the GLES and EGL dispatch libraries, the DejaVu fonts the renderer loads by
# path, and cairo, which the balance report loads when it runs.
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_DEPENDS "libegl-mesa0, libgl1-mesa-dri, fonts-dejavu-core, libcairo2")
include(CPack)

if(HR_BUILD_TESTS)
  add_test(NAME Install.RelocatedRun COMMAND ${CMAKE_SOURCE_DIR}/tests/install/relocated-install
    ${CMAKE_COMMAND} ${CMAKE_BINARY_DIR} ${PROJECT_VERSION})
  set_tests_properties(Install.RelocatedRun PROPERTIES TIMEOUT 300)
  add_test(NAME Install.BuildInfo COMMAND ${CMAKE_SOURCE_DIR}/tests/install/build-info ${CMAKE_COMMAND}
    ${CMAKE_SOURCE_DIR})
endif()
