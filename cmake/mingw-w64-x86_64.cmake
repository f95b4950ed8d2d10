# Cross build for 64-bit Windows with Debian's mingw-w64 compilers (the posix
# thread model, which std::thread needs), tests run under Wine:
#   cmake -S . -B build-win -G Ninja -DCMAKE_TOOLCHAIN_FILE=cmake/mingw-w64-x86_64.cmake
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)

set(ULED_MINGW_PREFIX x86_64-w64-mingw32)
set(CMAKE_C_COMPILER ${ULED_MINGW_PREFIX}-gcc-posix)
set(CMAKE_CXX_COMPILER ${ULED_MINGW_PREFIX}-g++-posix)
set(CMAKE_RC_COMPILER ${ULED_MINGW_PREFIX}-windres)

set(CMAKE_FIND_ROOT_PATH /usr/${ULED_MINGW_PREFIX})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# Everything linked in, so the programs need no DLLs beside them.
set(CMAKE_EXE_LINKER_FLAGS_INIT "-static -static-libgcc -static-libstdc++")

# Test programs run under Wine, in a prefix of this build's own, quietly and
# without asking to install Mono or Gecko.
find_program(ULED_WINE NAMES wine wine64)
if(ULED_WINE)
  set(CMAKE_CROSSCOMPILING_EMULATOR
      env "WINEPREFIX=${CMAKE_BINARY_DIR}/wineprefix" WINEDEBUG=-all "WINEDLLOVERRIDES=mscoree,mshtml="
          ${ULED_WINE})
endif()
