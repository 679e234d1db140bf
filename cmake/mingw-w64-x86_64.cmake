# Cross-compiles for 64-bit Windows with Debian's MinGW-w64 (posix threads), against the static
# libraries scripts/build-windows.sh builds into build-win/deps/prefix (or $QUORVIX_WIN_PREFIX).
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)
set(_triple x86_64-w64-mingw32)

set(CMAKE_C_COMPILER ${_triple}-gcc-posix)
set(CMAKE_CXX_COMPILER ${_triple}-g++-posix)
set(CMAKE_RC_COMPILER ${_triple}-windres)
set(CMAKE_AR ${_triple}-gcc-ar-posix CACHE FILEPATH "")
set(CMAKE_RANLIB ${_triple}-gcc-ranlib-posix CACHE FILEPATH "")

if(DEFINED ENV{QUORVIX_WIN_PREFIX})
  set(QUORVIX_WIN_PREFIX $ENV{QUORVIX_WIN_PREFIX})
else()
  get_filename_component(QUORVIX_WIN_PREFIX ${CMAKE_CURRENT_LIST_DIR}/../build-win/deps/prefix ABSOLUTE)
endif()

set(CMAKE_FIND_ROOT_PATH ${QUORVIX_WIN_PREFIX} /usr/${_triple})
set(CMAKE_PREFIX_PATH ${QUORVIX_WIN_PREFIX})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# The host pkg-config, reading only the .pc files of the cross-built libraries.
set(ENV{PKG_CONFIG_LIBDIR} ${QUORVIX_WIN_PREFIX}/lib/pkgconfig)
set(ENV{PKG_CONFIG_PATH} "")

# One self-contained .exe: no libstdc++, libgcc or winpthread DLL beside it.
set(CMAKE_EXE_LINKER_FLAGS_INIT "-static -static-libgcc -static-libstdc++")

# Test programs are run through Wine when CTest runs them on Linux.
find_program(QUORVIX_WINE NAMES wine64 wine PATHS /usr/lib/wine NO_CMAKE_FIND_ROOT_PATH)
if(QUORVIX_WINE)
  set(CMAKE_CROSSCOMPILING_EMULATOR ${QUORVIX_WINE})
endif()
