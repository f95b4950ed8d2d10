# {fmt}, the library's formatting dependency: the target ULED_FMT_TARGET.
#
# A native build uses the installed package (Debian: libfmt-dev), fmt::fmt.
# A cross build for Windows has no {fmt} for its target (Debian's mingw-w64
# ships none) and uses it header-only, FMT_HEADER_ONLY, from the host's
# headers. Those sit in /usr/include beside every other header of the host,
# which must stay off the cross compiler's path: the build copies the fmt/
# directory alone into a directory of its own and puts that on the path.
if(NOT CMAKE_CROSSCOMPILING)
  find_package(fmt REQUIRED)
  set(ULED_FMT_TARGET fmt::fmt)
  return()
endif()

find_package(fmt QUIET)
if(TARGET fmt::fmt-header-only)
  set(ULED_FMT_TARGET fmt::fmt-header-only)
  return()
endif()

set(ULED_FMT_HEADERS /usr/include/fmt CACHE PATH
    "The {fmt} headers (a directory fmt/) for a cross build that has no {fmt} package")
if(NOT EXISTS ${ULED_FMT_HEADERS}/format.h)
  message(FATAL_ERROR "No {fmt} headers in ${ULED_FMT_HEADERS} (Debian: libfmt-dev); "
                      "set ULED_FMT_HEADERS to a directory fmt/ that holds them")
endif()
set(ULED_FMT_INCLUDE ${PROJECT_BINARY_DIR}/fmt-include)
file(REMOVE_RECURSE ${ULED_FMT_INCLUDE})
file(COPY ${ULED_FMT_HEADERS}/ DESTINATION ${ULED_FMT_INCLUDE}/fmt)
# Copied again whenever the headers change.
file(GLOB _uled_fmt_headers CONFIGURE_DEPENDS ${ULED_FMT_HEADERS}/*.h)
set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${_uled_fmt_headers})

# Named as {fmt}'s own package names its header-only target.
add_library(fmt::fmt-header-only INTERFACE IMPORTED GLOBAL)
set_target_properties(fmt::fmt-header-only PROPERTIES
  INTERFACE_INCLUDE_DIRECTORIES ${ULED_FMT_INCLUDE}
  INTERFACE_COMPILE_DEFINITIONS FMT_HEADER_ONLY=1)
set(ULED_FMT_TARGET fmt::fmt-header-only)
