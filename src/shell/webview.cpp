#include "shell/webview.h"

#include <algorithm>
#include <cctype>
#include <exception>
#include <utility>

namespace webview {

namespace {

// The page may run its own inline code and style and show embedded pictures; it may fetch
// nothing, submit nothing and change its base. Navigation itself is refused by the backend.
const char* const POLICY =
    "<meta http-equiv=\"Content-Security-Policy\" content=\"default-src 'none'; "
    "script-src 'unsafe-inline'; style-src 'unsafe-inline'; img-src data:; font-src data:; "
    "form-action 'none'; base-uri 'none'\">";

// Position just after the opening tag `<name ...>` (case ignored), or npos. "<header" is not
// "<head": the name must end at '>' or a blank.
size_t after_open_tag(const std::string& html, std::string_view name) {
  std::string lower(html.size(), '\0');
  std::transform(html.begin(), html.end(), lower.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  std::string open = "<";
  open += name;
  for (size_t at = lower.find(open); at != std::string::npos; at = lower.find(open, at + 1)) {
    size_t end = at + open.size();
    if (end >= lower.size()) return std::string::npos;
    char c = lower[end];
    if (c != '>' && c != ' ' && c != '\t' && c != '\n' && c != '\r' && c != '/') continue;
    size_t close = lower.find('>', end);
    return close == std::string::npos ? std::string::npos : close + 1;
  }
  return std::string::npos;
}

}  // namespace

std::string bridge_script(const std::vector<std::string>& names) {
  nlohmann::json list = names;
  // Frozen objects, so page code cannot swap a method for another; the promise table is private
  // to this closure and only the settle function reaches it.
  return std::string(
             "(function(){\n"
             "  if (window.quorvix) return;\n"
             "  var pending = {}, next = 1;\n"
             "  function call(name, args) {\n"
             "    return new Promise(function(resolve, reject) {\n"
             "      var id = next++;\n"
             "      pending[id] = {resolve: resolve, reject: reject};\n"
             "      try {\n"
             "        window.webkit.messageHandlers.") +
         HANDLER +
         ".postMessage(JSON.stringify({id: id, method: name, args: args}));\n"
         "      } catch (e) { delete pending[id]; reject(e); }\n"
         "    });\n"
         "  }\n"
         "  var api = {};\n"
         "  " + list.dump() + ".forEach(function(n) { api[n] = function() { return call(n, Array.prototype.slice.call(arguments)); }; });\n"
         "  Object.defineProperty(window, 'quorvix', {value: Object.freeze({api: Object.freeze(api)})});\n"
         "  Object.defineProperty(window, '__quorvix_settle', {value: function(id, ok, payload) {\n"
         "    var p = pending[id];\n"
         "    if (!p) return;\n"
         "    delete pending[id];\n"
         "    if (ok) p.resolve(payload); else p.reject(new Error(String(payload)));\n"
         "  }});\n"
         "})();\n";
}

std::optional<Call> parse_call(std::string_view body) {
  nlohmann::json j = nlohmann::json::parse(body, nullptr, false);
  if (j.is_discarded() || !j.is_object()) return std::nullopt;
  auto id = j.find("id");
  auto method = j.find("method");
  if (id == j.end() || method == j.end()) return std::nullopt;
  if (!id->is_number_integer() || !method->is_string()) return std::nullopt;
  long long n = id->get<long long>();
  if (n <= 0) return std::nullopt;
  auto args = j.find("args");
  if (args != j.end() && !args->is_array()) return std::nullopt;
  return Call{n, method->get<std::string>(), args == j.end() ? nlohmann::json::array() : *args};
}

std::string settle_script(long long id, bool ok, const nlohmann::json& answer) {
  // JSON is a JavaScript literal; non-ASCII is escaped so the script survives any transport, and
  // broken UTF-8 in a failure text is replaced rather than thrown on.
  return "window.__quorvix_settle && window.__quorvix_settle(" + std::to_string(id) + ", " +
         (ok ? "true" : "false") + ", " + answer.dump(-1, ' ', true, nlohmann::json::error_handler_t::replace) + ");";
}

std::string with_policy(const std::string& html) {
  size_t at = after_open_tag(html, "head");
  if (at != std::string::npos) return html.substr(0, at) + POLICY + html.substr(at);
  std::string head = std::string("<head>") + POLICY + "</head>";
  at = after_open_tag(html, "html");
  if (at != std::string::npos) return html.substr(0, at) + head + html.substr(at);
  return head + html;
}

bool is_allowed_navigation(std::string_view uri) {
  std::string_view base = BASE_URI;
  if (uri == base) return true;
  // Jumps to an anchor within the page stay on the page.
  return uri.size() > base.size() && uri.substr(0, base.size()) == base && uri[base.size()] == '#';
}

// ---- CallRunner ----

CallRunner::CallRunner(Bridge bridge, std::function<void(std::function<void()>)> post,
                       std::function<void(const std::string&)> eval)
    : bridge_(std::move(bridge)), post_(std::move(post)), eval_(std::move(eval)) {}

CallRunner::~CallRunner() {
  if (worker_.joinable()) worker_.join();
}

std::vector<std::string> CallRunner::names() const {
  std::vector<std::string> out;
  for (const auto& m : bridge_) out.push_back(m.name);
  return out;
}

bool CallRunner::busy() const {
  std::lock_guard<std::mutex> lock(mu_);
  return busy_;
}

void CallRunner::wait_idle() {
  std::unique_lock<std::mutex> lock(mu_);
  idle_.wait(lock, [this] { return !busy_; });
}

void CallRunner::on_message(std::string_view body) {
  auto call = parse_call(body);
  if (!call) return;
  auto method = std::find_if(bridge_.begin(), bridge_.end(),
                             [&](const Method& m) { return m.name == call->method; });
  if (method == bridge_.end()) {
    eval_(settle_script(call->id, false, "没有这个方法：" + call->method));
    return;
  }
  {
    std::lock_guard<std::mutex> lock(mu_);
    if (busy_) {
      eval_(settle_script(call->id, false, BUSY_TEXT));
      return;
    }
    busy_ = true;
  }
  // The previous worker has already cleared busy; it ends at once.
  if (worker_.joinable()) worker_.join();
  long long id = call->id;
  std::function<nlohmann::json()> fn = method->fn;
  std::function<nlohmann::json(const nlohmann::json&)> with_args = method->with_args;
  worker_ = std::thread([this, id, fn, with_args, args = std::move(call->args)] {
    try {
      nlohmann::json answer = with_args ? with_args(args) : fn();
      finish(id, true, std::move(answer));
    } catch (const std::exception& e) {
      finish(id, false, e.what());
    } catch (...) {
      finish(id, false, "未知错误");
    }
  });
}

void CallRunner::finish(long long id, bool ok, nlohmann::json answer) {
  std::string script = settle_script(id, ok, answer);
  // The task may outlive this runner in the UI queue: it holds its own copy of `eval`.
  post_([eval = eval_, script] { eval(script); });
  std::lock_guard<std::mutex> lock(mu_);
  busy_ = false;
  idle_.notify_all();
}

}  // namespace webview
