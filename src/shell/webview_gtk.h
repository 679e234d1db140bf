// The web-view backend on GTK 3 + WebKitGTK 4.1. The view is locked down: an ephemeral web
// context (nothing stored on disk), a content-security policy in every page that forbids all
// fetches, navigation away from the program's own pages refused, no new windows, and developer
// tools and the context menu only in debug builds.
//
// Threads: the thread that calls run() is the UI thread. A bridge call runs on a worker thread;
// the Window operations it makes are carried out on the UI thread while the worker waits.
#pragma once
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "shell/webview.h"

namespace webview_gtk {

class GtkBackend : public webview::Backend {
 public:
  GtkBackend();
  ~GtkBackend() override;

  // gtk_init_check must succeed and a web view must be creatable; throws std::runtime_error.
  void load() override;
  // At most one window per backend; a second call throws std::logic_error.
  webview::Window& create_window(webview::WindowSpec spec) override;
  // Builds and shows the window, then runs the GTK loop until the window closes. A bridge call
  // still running at that point is allowed to finish (its window operations become no-ops).
  void run(const std::string& icon) override;
  void error_box(const std::string& title, const std::string& text) override;

  // ---- Driving the running window (UI thread only, while run() loops): for automation. ----

  // Called after every page of the window has finished loading.
  void on_page_loaded(std::function<void()> fn);
  // Runs `script` in the page; `done` gets the value as JSON text, or nullopt when it failed.
  void evaluate(const std::string& script, std::function<void(std::optional<std::string>)> done);
  // Writes the visible part of the page as a PNG file; `done` tells whether it worked.
  void snapshot(const std::string& png_path, std::function<void(bool)> done);
  // Closes the window, which ends run().
  void close();

  struct Impl;

 private:
  std::unique_ptr<Impl> impl_;
};

}  // namespace webview_gtk
