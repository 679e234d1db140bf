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

# The icon, drawn from the program's SVG by a committed script (rsvg-convert renders it).
find_package(Python3 REQUIRED COMPONENTS Interpreter)
find_program(RSVG_CONVERT rsvg-convert REQUIRED)
set(QUORVIX_ICO ${CMAKE_BINARY_DIR}/quorvix.ico)
add_custom_command(OUTPUT ${QUORVIX_ICO}
  COMMAND ${Python3_EXECUTABLE} ${CMAKE_SOURCE_DIR}/scripts/make_icon.py ${CMAKE_SOURCE_DIR}/src/shell/data/quorvix.svg
    ${QUORVIX_ICO}
  DEPENDS ${CMAKE_SOURCE_DIR}/scripts/make_icon.py ${CMAKE_SOURCE_DIR}/src/shell/data/quorvix.svg VERBATIM)
add_custom_target(quorvix_ico DEPENDS ${QUORVIX_ICO})

# Every executable carries the icon, its manifest and its version information.
function(quorvix_win_resources target description manifest)
  set(QRC_NAME ${target})
  set(QRC_DESCRIPTION ${description})
  set(QRC_ICON ${QUORVIX_ICO})
  set(QRC_MANIFEST ${CMAKE_SOURCE_DIR}/cmake/windows/${manifest})
  set(rc ${CMAKE_BINARY_DIR}/generated/${target}.rc)
  configure_file(${CMAKE_SOURCE_DIR}/cmake/windows/app.rc.in ${rc} @ONLY)
  set_source_files_properties(${rc} PROPERTIES OBJECT_DEPENDS "${QUORVIX_ICO};${QRC_MANIFEST}")
  target_sources(${target} PRIVATE ${rc})
  add_dependencies(${target} quorvix_ico)
endfunction()

if(TARGET quorvix-cli)
  quorvix_win_resources(quorvix-cli "Quorvix 命令行" utf8.manifest)
  # CommandLineToArgvW and ShellExecuteW.
  target_link_libraries(quorvix-cli PRIVATE shell32)
endif()

# The mark removal without the desktop window, which this build leaves out.
if(NOT TARGET quorvix-unblock)
  quorvix_module(rd_unblock shell)
  add_executable(quorvix-unblock ${CMAKE_SOURCE_DIR}/src/shell/main_unblock.cpp)
  quorvix_win_resources(quorvix-unblock "Quorvix 解除网络来源标记" utf8.manifest)
  target_link_libraries(quorvix-unblock PRIVATE rd_unblock shell32)
endif()

# localtime_r and the other POSIX *_r calls are declared by MinGW's headers only on request.
foreach(m ${QUORVIX_MODULES})
  target_compile_definitions(${m} PRIVATE _POSIX_THREAD_SAFE_FUNCTIONS)
endforeach()
