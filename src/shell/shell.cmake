# The desktop program: the web-view layer, its GTK 3 + WebKitGTK 4.1 backend, the application
# and the mark removal. Included by the top CMakeLists when the GUI is wanted.
pkg_check_modules(GTK3 REQUIRED IMPORTED_TARGET gtk+-3.0)
pkg_check_modules(WEBKITGTK REQUIRED IMPORTED_TARGET webkit2gtk-4.1)
find_package(Threads REQUIRED)

quorvix_module(webview shell nlohmann_json::nlohmann_json Threads::Threads)
quorvix_module(webview_gtk shell webview PkgConfig::GTK3 PkgConfig::WEBKITGTK)
quorvix_module(rd_unblock shell)
quorvix_module(app_webview shell webview rd_unblock rd_router rd_cli rd_report settings text
  nlohmann_json::nlohmann_json)

if(TARGET app_webview AND TARGET webview_gtk)
  add_executable(quorvix ${CMAKE_CURRENT_LIST_DIR}/main.cpp)
  target_link_libraries(quorvix PRIVATE app_webview webview_gtk)
  # Maintenance command: removes the internet-zone marks and says how many.
  add_executable(quorvix-unblock ${CMAKE_CURRENT_LIST_DIR}/main_unblock.cpp)
  target_link_libraries(quorvix-unblock PRIVATE rd_unblock)
endif()

# The window test drives the real application, and the start-up test runs the program: both
# test programs exist only after the test section below the include, hence the deferred call.
function(_quorvix_shell_tests)
  if(TARGET test_webview_gtk AND TARGET app_webview)
    target_link_libraries(test_webview_gtk PRIVATE app_webview)
  endif()
  foreach(t test_app_webview test_webview_gtk)
    if(TARGET ${t} AND TARGET quorvix)
      add_dependencies(${t} quorvix)
      target_compile_definitions(${t} PRIVATE QUORVIX_GUI_EXE="$<TARGET_FILE:quorvix>")
    endif()
  endforeach()
endfunction()
cmake_language(DEFER CALL _quorvix_shell_tests)
