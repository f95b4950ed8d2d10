# Install rules: the library with its public headers, a CMake package
# (find_package(uled) gives the target uled::uled), a pkg-config file, the
# ledlog writer, the ledtail follower and LedDemo with its help file.
# Included from the top-level CMakeLists after every target has been defined.
include(CMakePackageConfigHelpers)

set(ULED_CMAKE_DIR "${CMAKE_INSTALL_LIBDIR}/cmake/uled")

# The headers a user of the library includes, as <uled/NAME.h>. The others in
# logging/ are the library's own (platform layer, parsers, formatting helpers)
# and stay out.
set(ULED_PUBLIC_HEADERS
  uLed.h
  config_check.h
  deferred.h
  output_stats.h
  error_handler.h
  errors.h
  capture.h
  fields.h
  format_item.h
  ledger.h
  log.h
  log_config.h
  log_def.h
  log_def_list.h
  log_follower.h
  name_list.h
  rotate_mode.h
  version.h
)
list(TRANSFORM ULED_PUBLIC_HEADERS PREPEND "${PROJECT_SOURCE_DIR}/logging/include/uled/")

set_target_properties(uled PROPERTIES
  VERSION ${PROJECT_VERSION}
  SOVERSION ${PROJECT_VERSION_MAJOR}
  EXPORT_NAME uled)

install(TARGETS uled EXPORT uledTargets
  ARCHIVE DESTINATION ${CMAKE_INSTALL_LIBDIR} COMPONENT Development
  LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR} COMPONENT Runtime NAMELINK_COMPONENT Development
  RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR} COMPONENT Runtime)
install(FILES ${ULED_PUBLIC_HEADERS}
  DESTINATION ${CMAKE_INSTALL_INCLUDEDIR}/uled COMPONENT Development)

install(EXPORT uledTargets
  NAMESPACE uled::
  FILE uledTargets.cmake
  DESTINATION ${ULED_CMAKE_DIR} COMPONENT Development)
configure_package_config_file(
  ${PROJECT_SOURCE_DIR}/cmake/uledConfig.cmake.in
  ${PROJECT_BINARY_DIR}/uledConfig.cmake
  INSTALL_DESTINATION ${ULED_CMAKE_DIR}
  PATH_VARS CMAKE_INSTALL_INCLUDEDIR)
write_basic_package_version_file(
  ${PROJECT_BINARY_DIR}/uledConfigVersion.cmake
  VERSION ${PROJECT_VERSION}
  COMPATIBILITY SameMajorVersion)
install(FILES
  ${PROJECT_BINARY_DIR}/uledConfig.cmake
  ${PROJECT_BINARY_DIR}/uledConfigVersion.cmake
  DESTINATION ${ULED_CMAKE_DIR} COMPONENT Development)

# uled.pc finds its prefix relative to its own directory.
file(RELATIVE_PATH ULED_PC_PREFIX_FROM_PCDIR
  "/prefix/${CMAKE_INSTALL_LIBDIR}/pkgconfig" "/prefix")
string(REGEX REPLACE "/$" "" ULED_PC_PREFIX_FROM_PCDIR "${ULED_PC_PREFIX_FROM_PCDIR}")
# The collector outputs' TLS: OpenSSL, on every build but Windows. A program
# linked against the static libuled.a needs OpenSSL's libraries itself, and
# `pkg-config --libs uled` without --static must give them: they go under
# Requires (with the threads flag in Libs). A shared libuled.so brings them
# along, so for it they stay private.
set(ULED_PC_REQUIRES "fmt")
set(ULED_PC_REQUIRES_PRIVATE "")
set(ULED_PC_LIBS_EXTRA "")
if(NOT WIN32)
  if(BUILD_SHARED_LIBS)
    set(ULED_PC_REQUIRES_PRIVATE "Requires.private: libssl libcrypto")
  else()
    set(ULED_PC_REQUIRES "fmt libssl libcrypto")
    set(ULED_PC_LIBS_EXTRA " -pthread")
  endif()
endif()
configure_file(${PROJECT_SOURCE_DIR}/cmake/uled.pc.in ${PROJECT_BINARY_DIR}/uled.pc @ONLY)
install(FILES ${PROJECT_BINARY_DIR}/uled.pc
  DESTINATION ${CMAKE_INSTALL_LIBDIR}/pkgconfig COMPONENT Development)

if(TARGET ledlog)
  install(TARGETS ledlog RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR} COMPONENT Tools)
endif()
if(TARGET ledtail)
  install(TARGETS ledtail RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR} COMPONENT Tools)
endif()

# LedDemo opens its help file from its own directory, so the two go together;
# both are installed only when the demo is built and ULED_INSTALL_DEMO is on.
if(ULED_BUILD_DEMO AND ULED_INSTALL_DEMO AND TARGET LedDemo)
  install(TARGETS LedDemo RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR} COMPONENT Demo)
  if(EXISTS ${PROJECT_SOURCE_DIR}/demo/oled.hlp)
    install(FILES ${PROJECT_SOURCE_DIR}/demo/oled.hlp DESTINATION ${CMAKE_INSTALL_BINDIR} COMPONENT Demo)
  endif()
endif()
