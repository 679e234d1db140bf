// quorvix: the desktop window; with arguments, the command line.
#include <string>
#include <vector>

#include "shell/app_webview.h"
#include "shell/webview_gtk.h"

int main(int argc, char** argv) {
  std::vector<std::string> args(argv + 1, argv + argc);
  webview_gtk::GtkBackend backend;
  return app_webview::main(args, backend, app_webview::program_dir());
}
