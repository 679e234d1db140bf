# The Windows (MinGW-w64) build of the command line, cross-compiled with
# cmake/mingw-w64-x86_64.cmake against the static libraries of scripts/build-windows.sh.

# Static libraries: their headers must not expect a DLL, and the libraries they use themselves
# are only in the private part of their pkg-config data.
set_property(TARGET PkgConfig::PCRE2 APPEND PROPERTY INTERFACE_COMPILE_DEFINITIONS PCRE2_STATIC)
set_property(TARGET PkgConfig::LIBZIP APPEND PROPERTY INTERFACE_COMPILE_DEFINITIONS ZIP_STATIC)
set_property(TARGET PkgConfig::EXPAT APPEND PROPERTY INTERFACE_COMPILE_DEFINITIONS XML_STATIC)
# pkg-config's "-lz" is looked up as MinGW's import library first: the archive beside it is the
# one wanted, or the .exe would need zlib1.dll.
foreach(lib PCRE2 LIBZIP EXPAT XLSXWRITER)
  get_target_property(_libs PkgConfig::${lib} INTERFACE_LINK_LIBRARIES)
  list(TRANSFORM _libs REPLACE "\\.dll\\.a$" ".a")
  set_property(TARGET PkgConfig::${lib} PROPERTY INTERFACE_LINK_LIBRARIES ${_libs})
endforeach()
set_property(TARGET PkgConfig::LIBZIP APPEND PROPERTY INTERFACE_LINK_LIBRARIES z bcrypt advapi32)
set_property(TARGET PkgConfig::XLSXWRITER APPEND PROPERTY INTERFACE_LINK_LIBRARIES z)

set(QUORVIX_WIN_MANIFEST ${CMAKE_CURRENT_LIST_DIR}/windows/utf8.rc)

if(TARGET quorvix-cli)
  target_sources(quorvix-cli PRIVATE ${QUORVIX_WIN_MANIFEST})
  # CommandLineToArgvW and ShellExecuteW.
  target_link_libraries(quorvix-cli PRIVATE shell32)
endif()

# The mark removal without the desktop window, which this build leaves out.
if(NOT TARGET quorvix-unblock)
  quorvix_module(rd_unblock shell)
  add_executable(quorvix-unblock ${CMAKE_SOURCE_DIR}/src/shell/main_unblock.cpp ${QUORVIX_WIN_MANIFEST})
  target_link_libraries(quorvix-unblock PRIVATE rd_unblock shell32)
endif()

# localtime_r and the other POSIX *_r calls are declared by MinGW's headers only on request.
foreach(m ${QUORVIX_MODULES})
  target_compile_definitions(${m} PRIVATE _POSIX_THREAD_SAFE_FUNCTIONS)
endforeach()
