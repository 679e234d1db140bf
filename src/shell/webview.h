// The web-view layer: what the desktop program needs of a window that shows HTML and lets the
// page call native methods. app_webview talks only to these interfaces, so another backend (a
// different toolkit or platform) is one more implementation of Backend and Window.
//
// The page reaches a bridge method `name` as `window.quorvix.api.<name>()`, which returns a
// promise: it resolves with the method's answer record (a JSON object) or rejects with an Error
// whose message is the failure's text. Only the methods of the bridge are accepted; a call made
// while another still runs is rejected with BUSY_TEXT (calls never overlap).
#pragma once
#include <condition_variable>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

namespace webview {

// One method the page may call: returns the answer record, throws on failure. `fn` takes no
// arguments; a method that needs what the page passes (a JSON array of its arguments) sets
// `with_args` instead.
struct Method {
  std::string name;
  std::function<nlohmann::json()> fn;
  std::function<nlohmann::json(const nlohmann::json& args)> with_args = nullptr;
};
using Bridge = std::vector<Method>;

// One choice of the open-file dialog: its label and the name patterns it admits ("*.xlsx").
struct FileFilter {
  std::string label;
  std::vector<std::string> patterns;
};

// Everything a window is created with.
struct WindowSpec {
  std::string title;
  std::string html;
  Bridge bridge;
  int width = 800;
  int height = 600;
  int min_width = 0;
  int min_height = 0;
  std::string background = "#FFFFFF";  // "#RRGGBB"
  bool text_select = true;
};

// A list of chosen paths, or nullopt when the dialog was cancelled.
using Paths = std::optional<std::vector<std::string>>;

// Operations on one window. A bridge method may call them from the thread it runs on; the
// backend carries them out on its UI thread and waits for them.
class Window {
 public:
  virtual ~Window() = default;
  // Replaces the page with `html` (shown under the backend's private base address).
  virtual void load_html(const std::string& html) = 0;
  // The folder dialog titled `title`: one folder, opening at `start` when that is a folder (else
  // the home folder). Throws std::runtime_error when the dialog cannot open.
  virtual Paths folder_dialog(const std::string& title, const std::string& start) = 0;
  // The open-file dialog titled `title`: several files, the filters in the given order, opening
  // at `start` like above. Throws like above.
  virtual Paths open_files_dialog(const std::string& title, const std::vector<FileFilter>& filters,
                                  const std::string& start) = 0;
  // Runs a script in the page shown (progress while a call runs); a backend without a page
  // ignores it.
  virtual void run_script(const std::string& script) {}
  // Opens a folder in the system's file manager; failures are ignored.
  virtual void open_folder(const std::string& path) = 0;
  // A modal prompt for one line of text, `initial` filled in: the text entered, or nullopt when
  // the user cancelled. A backend without such a prompt answers nullopt, and the caller goes on
  // without the answer.
  virtual std::optional<std::string> ask_text(const std::string& title, const std::string& prompt,
                                              const std::string& initial) {
    return std::nullopt;
  }
};

class Backend {
 public:
  virtual ~Backend() = default;
  // Loads the toolkit and its web view without opening a window; throws when it cannot.
  virtual void load() = 0;
  // Creates the window; it shows once run() starts. The reference stays valid for the backend's life.
  virtual Window& create_window(WindowSpec spec) = 0;
  // Shows the window and runs the loop until it closes; `icon` is a file path or "" for none.
  // Throws when the backend cannot be loaded.
  virtual void run(const std::string& icon) = 0;
  // A modal message box without owner, with the error icon and an OK button. Throws when it
  // cannot be shown.
  virtual void error_box(const std::string& title, const std::string& text) = 0;
};

// ---- Pieces every backend shares (no toolkit involved) ----

// The message handler name the injected script posts to.
inline constexpr const char* HANDLER = "quorvix";
// Rejection text for a call made while another one runs.
inline constexpr const char* BUSY_TEXT = "上一个操作还没有结束";

// The script injected at document start: defines window.quorvix.api with one promise method per
// name and window.__quorvix_settle(id, ok, payload) that resolves or rejects call `id`.
std::string bridge_script(const std::vector<std::string>& names);

// A call posted by the page: {"id": positive integer, "method": text, "args": array}; a
// missing "args" is the empty array.
struct Call {
  long long id = 0;
  std::string method;
  nlohmann::json args = nlohmann::json::array();
};
// Parses the message body; nullopt when it is not such a record. The method is not checked here.
std::optional<Call> parse_call(std::string_view body);

// The script that settles call `id`: resolves with `answer` when ok, else rejects with an Error
// whose message is `answer`'s text.
std::string settle_script(long long id, bool ok, const nlohmann::json& answer);

// The page with a content-security policy put first into its <head> (a head is added when there
// is none): no fetches at all, inline style and script only, images only from data: addresses.
std::string with_policy(const std::string& html);

// The base address of the program's pages; every navigation to another address is refused.
inline constexpr const char* BASE_URI = "about:blank";
bool is_allowed_navigation(std::string_view uri);

// Runs the bridge calls of one window: checks the method name, starts the call on a worker
// thread, and has every settlement carried out on the UI thread through `post`.
class CallRunner {
 public:
  // `post` queues a task for the UI thread; `eval` runs a script in the page (UI thread only).
  CallRunner(Bridge bridge, std::function<void(std::function<void()>)> post,
             std::function<void(const std::string&)> eval);
  ~CallRunner();
  CallRunner(const CallRunner&) = delete;
  CallRunner& operator=(const CallRunner&) = delete;

  // Handles one message of the page (UI thread). A message that is no call is dropped; an
  // unknown method or a call while another runs is rejected at once.
  void on_message(std::string_view body);
  // The method names, in bridge order.
  std::vector<std::string> names() const;
  // True while a call runs (until its settlement has been queued).
  bool busy() const;
  // Blocks until no call runs (the settlement may still wait in the UI queue).
  void wait_idle();

 private:
  void finish(long long id, bool ok, nlohmann::json answer);

  Bridge bridge_;
  std::function<void(std::function<void()>)> post_;
  std::function<void(const std::string&)> eval_;
  mutable std::mutex mu_;
  std::condition_variable idle_;
  bool busy_ = false;
  std::thread worker_;
};

}  // namespace webview
