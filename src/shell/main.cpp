// quorvix: the desktop window; with arguments, the command line.
#include <string>
#include <vector>

#include "pipeline/rd_cli.h"
#include "shell/app_webview.h"
#include "shell/webview_gtk.h"

int main(int argc, char** argv) {
  std::vector<std::string> args(argv + 1, argv + argc);
  webview_gtk::GtkBackend backend;
  return app_webview::main(args, backend, app_webview::program_dir(),
                           [](const std::vector<std::string>& cli_args) { return rd_cli::main(cli_args, "quorvix"); });
}
