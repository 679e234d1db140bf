# The desktop program: the web-view layer, its GTK 3 + WebKitGTK 4.1 backend (on Windows: the
# WebView2 backend through libwebview.dll and the native window), the application and the mark
# removal. Included by the top CMakeLists when the GUI is wanted.
if(WIN32)
  quorvix_module(webview shell nlohmann_json::nlohmann_json Threads::Threads)
  quorvix_module(win_shell shell webview)
  quorvix_module(webview_win shell webview win_shell nlohmann_json::nlohmann_json)
  quorvix_module(app_webview shell webview rd_unblock native_view rd_router rd_batch rd_report rd_decide regex settings text
    failure nlohmann_json::nlohmann_json)
  quorvix_module(win_native shell win_shell native_view app_webview rd_router rd_batch progress failure text money)
  # The system's own libraries (not modules).
  target_link_libraries(win_shell PUBLIC ole32 shell32 uuid user32 gdi32)
  target_link_libraries(webview_win PUBLIC advapi32)
  target_link_libraries(win_native PUBLIC comctl32 gdi32)
  foreach(m webview win_shell webview_win app_webview win_native)
    target_compile_definitions(${m} PRIVATE _POSIX_THREAD_SAFE_FUNCTIONS UNICODE _UNICODE)
  endforeach()
  # A program of the windows subsystem: no console opens behind the window.
  add_executable(quorvix WIN32 ${CMAKE_CURRENT_LIST_DIR}/main_win.cpp)
  quorvix_win_resources(quorvix "Quorvix 研发费用归集与辅助账" quorvix.manifest)
  target_link_libraries(quorvix PRIVATE webview_win win_native app_webview rd_cli shell32)
  target_compile_definitions(quorvix PRIVATE UNICODE _UNICODE)
  return()
endif()

pkg_check_modules(GTK3 REQUIRED IMPORTED_TARGET gtk+-3.0)
pkg_check_modules(WEBKITGTK REQUIRED IMPORTED_TARGET webkit2gtk-4.1)
find_package(Threads REQUIRED)

quorvix_module(webview shell nlohmann_json::nlohmann_json Threads::Threads)
quorvix_module(webview_gtk shell webview failure PkgConfig::GTK3 PkgConfig::WEBKITGTK)
quorvix_module(rd_unblock shell)
quorvix_module(app_webview shell webview rd_unblock native_view rd_router rd_batch rd_report rd_decide regex settings text failure
  nlohmann_json::nlohmann_json)

add_executable(quorvix ${CMAKE_CURRENT_LIST_DIR}/main.cpp)
target_link_libraries(quorvix PRIVATE app_webview webview_gtk rd_cli)
# Maintenance command: removes the internet-zone marks and says how many.
add_executable(quorvix-unblock ${CMAKE_CURRENT_LIST_DIR}/main_unblock.cpp)
target_link_libraries(quorvix-unblock PRIVATE rd_unblock)

# The icon is drawn as SVG; the window and the menu also get a 256 px PNG, rendered here and
# put beside the program, where the window looks for it first.
find_program(RSVG_CONVERT rsvg-convert REQUIRED)
set(QUORVIX_ICON_SVG ${CMAKE_CURRENT_LIST_DIR}/data/quorvix.svg)
set(QUORVIX_ICON_PNG ${CMAKE_BINARY_DIR}/quorvix.png)
add_custom_command(OUTPUT ${QUORVIX_ICON_PNG}
  COMMAND ${RSVG_CONVERT} -w 256 -h 256 ${QUORVIX_ICON_SVG} -o ${QUORVIX_ICON_PNG}
  DEPENDS ${QUORVIX_ICON_SVG} VERBATIM)
add_custom_target(quorvix_icon ALL DEPENDS ${QUORVIX_ICON_PNG})
add_dependencies(quorvix quorvix_icon)

# The Debian package: both programs, the menu entry and the icons.
include(GNUInstallDirs)
install(TARGETS quorvix quorvix-cli RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
install(FILES ${CMAKE_CURRENT_LIST_DIR}/data/quorvix.desktop DESTINATION ${CMAKE_INSTALL_DATADIR}/applications)
install(FILES ${QUORVIX_ICON_SVG} DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor/scalable/apps)
install(FILES ${QUORVIX_ICON_PNG} DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor/256x256/apps)

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME quorvix)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "研发费用加计扣除申报资料生成工具（本机运行）")
set(CPACK_PACKAGE_CONTACT "Quorvix <support@quorvix.invalid>")
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)  # quorvix_<version>_amd64.deb
set(CPACK_DEBIAN_PACKAGE_SECTION misc)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
# The libraries come from the programs' links; the CJK font is what the pages are set in.
set(CPACK_DEBIAN_PACKAGE_DEPENDS "fonts-noto-cjk")
set(CPACK_STRIP_FILES ON)
# Packing installs what the package holds, not every test program of the tree.
set(CMAKE_SKIP_INSTALL_ALL_DEPENDENCY TRUE)
include(CPack)

# The window test drives the real application, and the start-up test runs the program: both
# test programs exist only after the test section below the include, hence the deferred call.
function(_quorvix_shell_tests)
  if(TARGET test_webview_gtk AND TARGET app_webview)
    target_link_libraries(test_webview_gtk PRIVATE app_webview)
  endif()
  # The start-up tests hand the window the real command line, as main.cpp does.
  if(TARGET test_app_webview AND TARGET rd_cli)
    target_link_libraries(test_app_webview PRIVATE rd_cli)
  endif()
  foreach(t test_app_webview test_webview_gtk)
    if(TARGET ${t} AND TARGET quorvix)
      # The package test installs both programs and the icon from this build tree.
      add_dependencies(${t} quorvix quorvix-cli quorvix_icon)
      target_compile_definitions(${t} PRIVATE QUORVIX_GUI_EXE="$<TARGET_FILE:quorvix>")
    endif()
  endforeach()
endfunction()
cmake_language(DEFER CALL _quorvix_shell_tests)
