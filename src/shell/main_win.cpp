// quorvix.exe on Windows: the window. The web view (WebView2 through libwebview.dll) when it can
// start, else the native window with one line at its top saying why and what to install. Files or
// folders dropped on the program's icon arrive as its arguments: the window opens and analyses
// them. "--selftest-gui" only loads the web view; "--native" opens the native window;
// "--test-actions FILE [--record FILE] [PATH...]" drives the native window from a file of
// actions (tried after the web view, as a user's start would be; the paths as if dropped on the
// icon). Any other argument runs the command line.
#include <windows.h>
#include <shellapi.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <iterator>
#include <string>
#include <vector>

#include "pipeline/rd_cli.h"
#include "shell/app_webview.h"
#include "shell/native_view.h"
#include "shell/rd_unblock.h"
#include "shell/webview_win.h"
#include "shell/win_native.h"
#include "shell/win_shell.h"
#include "util/failure.h"
#include "util/settings.h"
#include "util/text.h"

namespace {

namespace fs = std::filesystem;

std::vector<std::string> arguments() {
  int n = 0;
  wchar_t** w = ::CommandLineToArgvW(::GetCommandLineW(), &n);
  std::vector<std::string> out;
  for (int i = 1; w && i < n; ++i) out.push_back(win_shell::utf8(w[i]));
  if (w) ::LocalFree(w);
  return out;
}

// A program of the windows subsystem has no console of its own: a command line started from one
// writes to it, and to a pipe or file when its output is redirected.
void attach_console() {
  HANDLE out = ::GetStdHandle(STD_OUTPUT_HANDLE);
  if (out != nullptr && out != INVALID_HANDLE_VALUE) return;
  if (!::AttachConsole(ATTACH_PARENT_PROCESS)) return;
  FILE* f = nullptr;
  freopen_s(&f, "CONOUT$", "w", stdout);
  freopen_s(&f, "CONOUT$", "w", stderr);
  ::SetConsoleOutputCP(CP_UTF8);
}

native_view::Missing missing(webview_win::Missing m) {
  switch (m) {
    case webview_win::Missing::Library: return native_view::Missing::Library;
    case webview_win::Missing::Runtime: return native_view::Missing::Runtime;
    case webview_win::Missing::WebView2: return native_view::Missing::WebView2;
    case webview_win::Missing::Start: return native_view::Missing::Start;
  }
  return native_view::Missing::Start;
}

// The home page that starts analysing `paths` once it has loaded, through the same call a drop
// makes, so its status line, busy flag and errors behave as for a drop.
std::string opening_page(const std::vector<std::string>& paths) {
  std::string page = app_webview::home_page();
  if (paths.empty()) return page;
  const std::string script = "<script>window.addEventListener('load',function(){go('drop_paths',[" +
                             nlohmann::json(paths).dump(-1, ' ', true, nlohmann::json::error_handler_t::replace) +
                             "]);});</script>\n";
  const size_t end = page.rfind("</body>");
  page.insert(end == std::string::npos ? page.size() : end, script);
  return page;
}

// The web-view window; on return `notice` is empty when it ran, else the fallback line.
int web_window(const std::vector<std::string>& paths, std::string& notice, std::string& why) {
  webview_win::WebBackend backend(win_shell::exe_dir());
  try {
    app_webview::Api api;
    webview::WindowSpec spec = app_webview::window_spec(api);
    spec.html = opening_page(paths);
    api.window = &backend.create_window(std::move(spec));
    backend.run("");
    return 0;
  } catch (const webview_win::Unavailable& u) {
    notice = native_view::fallback_line(missing(u.why));
    why = u.what();
  } catch (const std::exception& e) {
    notice = native_view::fallback_line(native_view::Missing::Start);
    why = failure::one_line(failure::describe(e));
  }
  std::cerr << "quorvix: 网页界面不可用，改用简洁窗口：" << why << "\n";
  return -1;
}

int native_window(win_native::Options opt) {
  try {
    return win_native::run(opt);
  } catch (const std::exception& e) {
    const failure::Description d = failure::describe(e);
    std::cerr << "quorvix: 界面启动失败: " << d.detail << "\n";
    win_shell::error_box(nullptr, app_webview::failure_title(),
                         app_webview::failure_text(d.detail, app_webview::interop_components(), settings::vendor().phone));
    return 1;
  }
}

}  // namespace

int main() {
  rd_unblock::unblock();
  const std::vector<std::string> args = arguments();
  const auto exists = [](const std::string& p) {
    std::error_code ec;
    return fs::exists(fs::path(win_shell::wide(p)), ec);
  };
  switch (native_view::start_mode(args, exists, true)) {
    case native_view::Start::SelfTest: {
      attach_console();
      webview_win::WebBackend backend(win_shell::exe_dir());
      try {
        backend.load();
      } catch (const webview_win::Unavailable& u) {
        std::cerr << "quorvix: gui backend: " << u.what() << "\n" << native_view::fallback_line(missing(u.why)) << std::endl;
        return 1;
      }
      std::cout << "gui backend ok" << std::endl;
      return 0;
    }
    case native_view::Start::Native: {
      win_native::Options opt;
      opt.open.assign(args.begin() + 1, args.end());
      return native_window(opt);
    }
    case native_view::Start::Actions: {
      attach_console();
      win_native::Options opt;
      // After the file: "--record FILE", and the paths a drop on the icon would bring.
      for (size_t i = 2; i < args.size(); ++i) {
        if (args[i] == "--record" && i + 1 < args.size()) opt.record = args[++i];
        else opt.open.push_back(args[i]);
      }
      std::ifstream in(fs::path(win_shell::wide(args[1])), std::ios::binary);
      const std::string content((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
      try {
        opt.actions = native_view::parse_actions(content);
      } catch (const std::exception& e) {
        std::cerr << "quorvix: " << e.what() << std::endl;
        return 2;
      }
      if (!opt.record.empty()) std::ofstream(fs::path(win_shell::wide(opt.record)), std::ios::trunc);
      // As a user's start: the web view first. Where it starts, the hook has nothing to drive.
      std::string why;
      webview_win::WebBackend backend(win_shell::exe_dir());
      try {
        backend.load();
        why = "webview available";
      } catch (const webview_win::Unavailable& u) {
        opt.notice = native_view::fallback_line(missing(u.why));
        why = u.what();
      }
      if (!opt.record.empty()) std::ofstream(fs::path(win_shell::wide(opt.record)), std::ios::app) << "webview " << why << "\n";
      return native_window(opt);
    }
    case native_view::Start::Window:
    case native_view::Start::Paths: {
      std::vector<std::string> paths = args;
      std::string notice, why;
      const int code = web_window(paths, notice, why);
      if (notice.empty()) return code;
      win_native::Options opt;
      opt.notice = notice;
      opt.open = paths;
      return native_window(opt);
    }
    case native_view::Start::CommandLine:
      attach_console();
      return rd_cli::main(args, "quorvix");
  }
  return 0;
}
