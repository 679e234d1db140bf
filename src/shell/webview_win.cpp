#include "shell/webview_win.h"

#include <windows.h>
#include <objbase.h>

#include <cctype>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <condition_variable>
#include <deque>
#include <filesystem>
#include <fstream>
#include <functional>
#include <future>
#include <mutex>
#include <optional>
#include <thread>

#include <nlohmann/json.hpp>

#include "shell/win_shell.h"

namespace webview_win {

namespace {

using webview_t = void*;
// The webview C library's functions, as its header and webview-bun's ffi.ts declare them. The
// library's functions return an error code from 0.11 on; older ones return nothing, and on x64
// reading a return value a function did not set is harmless, so the code is not relied on.
using fn_create = webview_t (*)(int debug, void* window);
using fn_w = int (*)(webview_t);
using fn_get_window = void* (*)(webview_t);
using fn_text = int (*)(webview_t, const char*);
using fn_set_size = int (*)(webview_t, int width, int height, int hints);
using bind_cb = void (*)(const char* id, const char* req, void* arg);
using fn_bind = int (*)(webview_t, const char* name, bind_cb fn, void* arg);
using fn_return = int (*)(webview_t, const char* id, int status, const char* result);
using dispatch_cb = void (*)(webview_t, void* arg);
using fn_dispatch = int (*)(webview_t, dispatch_cb fn, void* arg);

constexpr int HINT_NONE = 0;
constexpr int HINT_MIN = 1;

// The function the page's bridge posts to: the bridge's script posts to
// window.webkit.messageHandlers.quorvix as WebKit offers it, which this shim provides on top of
// the library's binding.
constexpr const char* POST = "__quorvix_post";

// Above this size a page goes through a file: WebView2 takes at most 2 MB through
// NavigateToString, and a large journal's report is longer.
constexpr size_t HTML_INLINE_MAX = 1500 * 1000;

std::string shim_script() {
  return std::string(
             "(function(){\n"
             "  if (!window.webkit) {\n"
             "    var post = function(body) { return window.") +
         POST +
         "(body); };\n"
         "    window.webkit = {messageHandlers: {" + webview::HANDLER +
         ": {postMessage: post}}};\n"
         "  }\n"
         "  // The program's pages never leave themselves: a link to elsewhere is not followed and no\n"
         "  // second window opens.\n"
         "  window.open = function() { return null; };\n"
         "  document.addEventListener('click', function(e) {\n"
         "    var a = e.target && e.target.closest ? e.target.closest('a[href]') : null;\n"
         "    if (!a) return;\n"
         "    var h = a.getAttribute('href') || '';\n"
         "    if (h.charAt(0) === '#') return;\n"
         "    e.preventDefault();\n"
         "  }, true);\n"
         "})();\n";
}

std::string last_error_text(DWORD code) {
  wchar_t* buf = nullptr;
  ::FormatMessageW(FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr,
                   code, 0, reinterpret_cast<wchar_t*>(&buf), 0, nullptr);
  std::string s = win_shell::utf8(buf);
  if (buf) ::LocalFree(buf);
  while (!s.empty() && (s.back() == '\n' || s.back() == '\r' || s.back() == ' ')) s.pop_back();
  return s + " (" + std::to_string(code) + ")";
}

}  // namespace

bool webview2_installed() {
  static const wchar_t* const CLIENT = L"Microsoft\\EdgeUpdate\\Clients\\{F3017226-FE2A-4295-8BDF-00C3A9A7E4C5}";
  struct Where {
    HKEY root;
    std::wstring key;
  };
  const Where places[] = {
      {HKEY_LOCAL_MACHINE, std::wstring(L"SOFTWARE\\WOW6432Node\\") + CLIENT},
      {HKEY_LOCAL_MACHINE, std::wstring(L"SOFTWARE\\") + CLIENT},
      {HKEY_CURRENT_USER, std::wstring(L"Software\\") + CLIENT},
  };
  for (const auto& w : places) {
    wchar_t value[64] = {};
    DWORD size = sizeof value;
    if (::RegGetValueW(w.root, w.key.c_str(), L"pv", RRF_RT_REG_SZ, nullptr, value, &size) != ERROR_SUCCESS) continue;
    const std::wstring pv = value;
    if (!pv.empty() && pv != L"0.0.0.0") return true;
  }
  return false;
}

struct WebBackend::Impl {
  std::string dll_dir;
  HMODULE dll = nullptr;
  fn_create create = nullptr;
  fn_w destroy = nullptr, run = nullptr, terminate = nullptr;
  fn_get_window get_window = nullptr;
  fn_text set_title = nullptr, set_html = nullptr, navigate = nullptr, init = nullptr, eval = nullptr;
  fn_set_size set_size = nullptr;
  fn_bind bind = nullptr;
  fn_return ret = nullptr;
  fn_dispatch dispatch = nullptr;

  webview_t w = nullptr;
  webview::WindowSpec spec;
  std::unique_ptr<webview::Window> window;
  std::unique_ptr<webview::CallRunner> runner;
  DWORD ui_thread = 0;

  // Tasks for the UI thread; each dispatch drains the queue. Closed once the loop has ended:
  // later tasks are dropped and a worker waiting for one is let go.
  std::mutex mu;
  std::deque<std::function<void()>> tasks;
  bool closed = false;
  std::condition_variable settled;

  template <class F>
  F take(const char* name) {
    FARPROC p = ::GetProcAddress(dll, name);
    if (!p) throw Unavailable(Missing::Runtime, std::string(DLL_NAME) + " 里没有 " + name + "：版本不对或文件已损坏");
    return reinterpret_cast<F>(reinterpret_cast<void*>(p));
  }

  HWND hwnd() const { return w ? static_cast<HWND>(get_window(w)) : nullptr; }

  static void drain(webview_t, void* arg) {
    auto* self = static_cast<Impl*>(arg);
    for (;;) {
      std::function<void()> task;
      {
        std::lock_guard<std::mutex> lock(self->mu);
        if (self->tasks.empty()) return;
        task = std::move(self->tasks.front());
        self->tasks.pop_front();
      }
      task();
    }
  }

  void post(std::function<void()> task) {
    {
      std::lock_guard<std::mutex> lock(mu);
      if (closed || !w) return;
      tasks.push_back(std::move(task));
    }
    dispatch(w, &Impl::drain, this);
  }

  // Runs `fn` on the UI thread and waits for its value; on the UI thread itself it runs at once.
  // After the loop ended the value is T's default (a dialog then counts as cancelled).
  template <class Fn>
  auto on_ui(Fn fn) -> decltype(fn()) {
    using T = decltype(fn());
    if (::GetCurrentThreadId() == ui_thread) return fn();
    auto state = std::make_shared<std::packaged_task<T()>>(std::move(fn));
    std::future<T> done = state->get_future();
    post([state] { (*state)(); });
    while (done.wait_for(std::chrono::milliseconds(100)) != std::future_status::ready) {
      std::lock_guard<std::mutex> lock(mu);
      if (closed) {
        if constexpr (std::is_void_v<T>) return;
        else return T{};
      }
    }
    return done.get();
  }

  void show_html(const std::string& html) {
    const std::string page = webview::with_policy(html);
    if (page.size() <= HTML_INLINE_MAX) {
      set_html(w, page.c_str());
      return;
    }
    // One file per window, replaced by each large page; the policy inside it still forbids
    // every fetch.
    wchar_t tmp[MAX_PATH + 1] = {};
    ::GetTempPathW(MAX_PATH, tmp);
    std::filesystem::path dir = std::filesystem::path(tmp) / L"Quorvix";
    std::error_code ec;
    std::filesystem::create_directories(dir, ec);
    const std::filesystem::path file = dir / (L"page-" + std::to_wstring(::GetCurrentProcessId()) + L".html");
    {
      std::ofstream out(file, std::ios::binary | std::ios::trunc);
      out << page;
    }
    std::string uri = "file:///";
    for (char c : win_shell::utf8(file.wstring())) {
      const unsigned char u = static_cast<unsigned char>(c);
      if (c == '\\') uri += '/';
      else if (u < 0x80 && (std::isalnum(u) || std::strchr("/-_.~:", c))) uri += c;
      else {
        char hex[4];
        std::snprintf(hex, sizeof hex, "%%%02X", u);
        uri += hex;
      }
    }
    navigate(w, uri.c_str());
  }

  static void on_post(const char* id, const char* req, void* arg) {
    auto* self = static_cast<Impl*>(arg);
    // The request is the JSON array of the page's arguments: the one message body.
    const nlohmann::json args = nlohmann::json::parse(req ? req : "", nullptr, false);
    self->ret(self->w, id, 0, "null");
    if (self->runner && args.is_array() && !args.empty() && args[0].is_string())
      self->runner->on_message(args[0].get<std::string>());
  }
};

namespace {

class WinWindow : public webview::Window {
 public:
  explicit WinWindow(WebBackend::Impl* impl) : impl_(impl) {}
  void load_html(const std::string& html) override {
    impl_->on_ui([&] { impl_->show_html(html); });
  }
  webview::Paths folder_dialog(const std::string& title, const std::string& start) override {
    return impl_->on_ui([&]() -> webview::Paths { return win_shell::folder_dialog(impl_->hwnd(), title, start); });
  }
  webview::Paths open_files_dialog(const std::string& title, const std::vector<webview::FileFilter>& filters,
                                   const std::string& start) override {
    return impl_->on_ui(
        [&]() -> webview::Paths { return win_shell::files_dialog(impl_->hwnd(), title, filters, start); });
  }
  void run_script(const std::string& script) override {
    // Progress only: the worker does not wait for it.
    impl_->post([impl = impl_, script] { impl->eval(impl->w, script.c_str()); });
  }
  // The shell's verbs want an apartment: the UI thread's, not the worker's.
  void open_folder(const std::string& path) override {
    impl_->on_ui([&] { win_shell::shell_open(path); });
  }
  std::optional<std::string> ask_text(const std::string& title, const std::string& prompt,
                                      const std::string& initial) override {
    return impl_->on_ui([&] { return win_shell::ask_text(impl_->hwnd(), title, prompt, initial); });
  }

 private:
  WebBackend::Impl* impl_;
};

}  // namespace

WebBackend::WebBackend(std::string dll_dir) : impl_(std::make_unique<Impl>()) { impl_->dll_dir = std::move(dll_dir); }

WebBackend::~WebBackend() {
  if (impl_->w) impl_->destroy(impl_->w);
  impl_->runner.reset();
}

void WebBackend::load() {
  if (impl_->dll) return;
  const std::filesystem::path file = std::filesystem::path(win_shell::wide(impl_->dll_dir)) / DLL_NAME;
  std::error_code ec;
  if (!std::filesystem::is_regular_file(file, ec))
    throw Unavailable(Missing::Library, "程序文件夹里没有 " + std::string(DLL_NAME));
  // Its own folder first for what it imports, so nothing of the same name elsewhere is taken.
  impl_->dll = ::LoadLibraryExW(file.c_str(), nullptr, LOAD_WITH_ALTERED_SEARCH_PATH);
  if (!impl_->dll) {
    const DWORD code = ::GetLastError();
    throw Unavailable(Missing::Runtime, std::string(DLL_NAME) + " 无法载入：" + last_error_text(code));
  }
  impl_->create = impl_->take<fn_create>("webview_create");
  impl_->destroy = impl_->take<fn_w>("webview_destroy");
  impl_->run = impl_->take<fn_w>("webview_run");
  impl_->terminate = impl_->take<fn_w>("webview_terminate");
  impl_->get_window = impl_->take<fn_get_window>("webview_get_window");
  impl_->set_title = impl_->take<fn_text>("webview_set_title");
  impl_->set_size = impl_->take<fn_set_size>("webview_set_size");
  impl_->set_html = impl_->take<fn_text>("webview_set_html");
  impl_->navigate = impl_->take<fn_text>("webview_navigate");
  impl_->init = impl_->take<fn_text>("webview_init");
  impl_->eval = impl_->take<fn_text>("webview_eval");
  impl_->bind = impl_->take<fn_bind>("webview_bind");
  impl_->ret = impl_->take<fn_return>("webview_return");
  impl_->dispatch = impl_->take<fn_dispatch>("webview_dispatch");
  if (!webview2_installed()) throw Unavailable(Missing::WebView2, "没有安装 Microsoft Edge WebView2 运行时");
}

webview::Window& WebBackend::create_window(webview::WindowSpec spec) {
  load();
  if (impl_->w) throw std::logic_error("the web view has a window already");
  // The page's ground shows while WebView2 starts, not a white flash: its documented variable.
  std::string bg = spec.background.size() == 7 ? spec.background.substr(1) : "FFFFFF";
  ::SetEnvironmentVariableW(L"WEBVIEW2_DEFAULT_BACKGROUND_COLOR", win_shell::wide("FF" + bg).c_str());
  // WebView2 keeps its profile (cache, no user data: the pages store nothing) in a folder of its
  // own under %LOCALAPPDATA%\Quorvix, named through its documented variable, instead of beside
  // the program or under the roaming profile.
  if (const char* local = std::getenv("LOCALAPPDATA"); local && *local) {
    const std::filesystem::path data = std::filesystem::path(win_shell::wide(local)) / L"Quorvix" / L"WebView2";
    std::error_code ec;
    std::filesystem::create_directories(data, ec);
    ::SetEnvironmentVariableW(L"WEBVIEW2_USER_DATA_FOLDER", data.c_str());
  }
  ::CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);
  impl_->ui_thread = ::GetCurrentThreadId();
#ifdef NDEBUG
  const int debug = 0;
#else
  const int debug = 1;
#endif
  impl_->w = impl_->create(debug, nullptr);
  if (!impl_->w) throw Unavailable(Missing::Start, "WebView2 网页视图无法创建");
  impl_->spec = std::move(spec);
  const auto& s = impl_->spec;
  impl_->set_title(impl_->w, s.title.c_str());
  if (s.min_width > 0 && s.min_height > 0) impl_->set_size(impl_->w, s.min_width, s.min_height, HINT_MIN);
  impl_->set_size(impl_->w, s.width, s.height, HINT_NONE);
  impl_->window = std::make_unique<WinWindow>(impl_.get());
  Impl* impl = impl_.get();
  impl_->runner = std::make_unique<webview::CallRunner>(
      s.bridge, [impl](std::function<void()> task) { impl->post(std::move(task)); },
      [impl](const std::string& script) { impl->eval(impl->w, script.c_str()); });
  impl_->bind(impl_->w, POST, &Impl::on_post, impl);
  impl_->init(impl_->w, (shim_script() + webview::bridge_script(impl_->runner->names())).c_str());
  impl_->show_html(s.html);
  return *impl_->window;
}

void WebBackend::run(const std::string& icon) {
  if (!impl_->w) throw std::logic_error("no window to run");
  if (HWND h = impl_->hwnd()) {
    HINSTANCE self = ::GetModuleHandleW(nullptr);
    auto big = reinterpret_cast<LPARAM>(::LoadImageW(self, MAKEINTRESOURCEW(1), IMAGE_ICON, ::GetSystemMetrics(SM_CXICON),
                                                     ::GetSystemMetrics(SM_CYICON), LR_DEFAULTCOLOR));
    auto small = reinterpret_cast<LPARAM>(::LoadImageW(self, MAKEINTRESOURCEW(1), IMAGE_ICON,
                                                       ::GetSystemMetrics(SM_CXSMICON), ::GetSystemMetrics(SM_CYSMICON),
                                                       LR_DEFAULTCOLOR));
    if (big) ::SendMessageW(h, WM_SETICON, ICON_BIG, big);
    if (small) ::SendMessageW(h, WM_SETICON, ICON_SMALL, small);
  }
  impl_->run(impl_->w);
  {
    std::lock_guard<std::mutex> lock(impl_->mu);
    impl_->closed = true;
    impl_->tasks.clear();
  }
  // A call still running finishes with its window operations dropped.
  if (impl_->runner) impl_->runner->wait_idle();
}

void WebBackend::error_box(const std::string& title, const std::string& text) {
  win_shell::error_box(nullptr, title, text);
}

}  // namespace webview_win
