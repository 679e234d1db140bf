// The web-view backend on Windows: the system's WebView2 through the webview C library
// (libwebview.dll beside the program, loaded at run time), with the same bridge, pages and
// lock-down as the other backends: a content-security policy in every page that forbids all
// fetches, links and new windows that would leave the program's pages refused in the page.
//
// The library is loaded with LoadLibrary and its functions taken by name, so the program starts
// (and falls back to its native window) where the DLL, the Visual C++ runtime it needs or the
// WebView2 runtime is missing. Threads: the thread that calls run() is the UI thread; a bridge
// call runs on a worker thread, and the window operations it makes are carried out on the UI
// thread (webview_dispatch) while the worker waits.
#pragma once
#include <memory>
#include <stdexcept>
#include <string>

#include "shell/webview.h"

namespace webview_win {

// Why the web view cannot be used; the native window's top line says it with what to install.
enum class Missing {
  Library,  // libwebview.dll is not beside the program
  Runtime,  // the DLL is there, but the Visual C++ runtime it needs is not (or it is damaged)
  WebView2, // the WebView2 runtime is not installed
  Start,    // WebView2 is installed, but the web view could not be created
};

class Unavailable : public std::runtime_error {
 public:
  Unavailable(Missing why, const std::string& what) : std::runtime_error(what), why(why) {}
  Missing why;
};

// The DLL's file name.
inline constexpr const char* DLL_NAME = "libwebview.dll";

class WebBackend : public webview::Backend {
 public:
  // `dll_dir`: the folder that holds libwebview.dll (the program's own folder).
  explicit WebBackend(std::string dll_dir);
  ~WebBackend() override;

  // Loads the DLL and its functions and checks that a WebView2 runtime is installed; throws
  // Unavailable.
  void load() override;
  // Creates the web view's window (hidden until run); throws Unavailable when it cannot.
  webview::Window& create_window(webview::WindowSpec spec) override;
  // Runs the window's loop until it closes; the window carries the program's icon resource.
  void run(const std::string& icon) override;
  void error_box(const std::string& title, const std::string& text) override;

  struct Impl;

 private:
  std::unique_ptr<Impl> impl_;
};

// Whether the WebView2 runtime is registered, as Microsoft documents the check: the "pv" value
// of its client key under EdgeUpdate (machine-wide, 32-bit view, or per user) is a version other
// than 0.0.0.0.
bool webview2_installed();

}  // namespace webview_win
