// The toolkit-free parts of the web-view layer: call messages, settlement scripts, the page policy,
// navigation rules and the call runner (threads, allow-list, no overlap).
#include <gtest/gtest.h>

#include <atomic>
#include <deque>
#include <future>
#include <stdexcept>

#include "shell/webview.h"

using nlohmann::json;

namespace {

bool contains(const std::string& hay, const std::string& needle) { return hay.find(needle) != std::string::npos; }

}  // namespace

// parse_call yields a value only for a JSON object with a positive integer id and a string method.
// If args is present, it must be an array.
TEST(Webview, ParseCallAcceptsOnlyPositiveIdsAndTextMethods) {
  struct Case {
    const char* body;
    std::optional<long long> id;
    const char* method;
  };
  const Case cases[] = {
      {R"({"id":1,"method":"pick_folder"})", 1, "pick_folder"},
      {R"({"method":"go_home","id":42,"extra":true})", 42, "go_home"},
      {R"({"id":7,"method":"anything"})", 7, "anything"},  // the runner checks the name
      {R"({"id":0,"method":"go_home"})", std::nullopt, ""},
      {R"({"id":-3,"method":"go_home"})", std::nullopt, ""},
      {R"({"id":"1","method":"go_home"})", std::nullopt, ""},
      {R"({"id":1.5,"method":"go_home"})", std::nullopt, ""},
      {R"({"id":1,"method":["go_home"]})", std::nullopt, ""},
      {R"({"id":1})", std::nullopt, ""},
      {R"({"method":"go_home"})", std::nullopt, ""},
      {R"([1,"go_home"])", std::nullopt, ""},
      {R"("go_home")", std::nullopt, ""},
      {R"({"id":1,"method":"go_home")", std::nullopt, ""},
      {"", std::nullopt, ""},
      // the page's arguments come as an array
      {R"({"id":5,"method":"drop_paths","args":[["/a b","/c"]]})", 5, "drop_paths"},
      {R"({"id":5,"method":"drop_paths","args":"/a"})", std::nullopt, ""},
  };
  for (const auto& c : cases) {
    auto call = webview::parse_call(c.body);
    // Whether a call comes back must match whether the case expects an id.
    ASSERT_EQ(call.has_value(), c.id.has_value()) << c.body;
    if (!call) continue;
    EXPECT_EQ(call->id, *c.id) << c.body;
    EXPECT_EQ(call->method, c.method) << c.body;
  }
  // A call without args gets an empty array.
  EXPECT_EQ(webview::parse_call(R"({"id":1,"method":"go_home"})")->args, json::array());
  // Args are kept as sent: one element that is itself an array of two paths.
  EXPECT_EQ(webview::parse_call(R"({"id":5,"method":"drop_paths","args":[["/a b","/c"]]})")->args,
            json::array({json::array({"/a b", "/c"})}));
}

TEST(Webview, SettleScriptCarriesIdOutcomeAndEscapedPayload) {
  // The script calls window.__quorvix_settle with the id, the outcome and the payload as JSON.
  std::string resolved = webview::settle_script(12, true, json{{"dir", "导出"}, {"count", 3}});
  EXPECT_TRUE(contains(resolved, "window.__quorvix_settle(12, true, {")) << resolved;
  EXPECT_TRUE(contains(resolved, R"("count":3)")) << resolved;
  EXPECT_TRUE(contains(resolved, R"("dir":"\u5bfc\u51fa")")) << resolved;

  // A string payload becomes a JSON string literal whose inner quote is escaped.
  std::string rejected = webview::settle_script(5, false, "读取失败：x\"</script>");
  EXPECT_TRUE(contains(rejected, "window.__quorvix_settle(5, false, \"")) << rejected;
  EXPECT_TRUE(contains(rejected, R"(x\"</script>)")) << rejected;
  // Every byte of the script must be below 0x80.
  for (unsigned char c : rejected) EXPECT_LT(c, 0x80) << "non-ASCII byte in " << rejected;

  // A failure text with broken UTF-8 still gives a script instead of throwing.
  std::string broken = webview::settle_script(1, false, std::string("bad \xff\xfe bytes"));
  EXPECT_TRUE(contains(broken, "bad ")) << broken;
}

TEST(Webview, BridgeScriptDefinesExactlyTheGivenMethods) {
  // The given names are written as one JSON array. Each name becomes a method that posts id, name
  // and arguments to the message handler, and the api object is frozen.
  std::string s = webview::bridge_script({"pick_folder", "go_home"});
  EXPECT_TRUE(contains(s, R"(["pick_folder","go_home"].forEach)")) << s;
  EXPECT_TRUE(contains(s, std::string("window.webkit.messageHandlers.") + webview::HANDLER + ".postMessage"));
  EXPECT_TRUE(contains(s, "'__quorvix_settle'"));
  EXPECT_TRUE(contains(s, "Object.freeze({api: Object.freeze(api)})"));
  EXPECT_TRUE(contains(s, "call(n, Array.prototype.slice.call(arguments))"));
  EXPECT_TRUE(contains(s, "JSON.stringify({id: id, method: name, args: args})"));
  // A name not passed in must not appear in the script at all.
  EXPECT_FALSE(contains(s, "export_files"));
}

TEST(Webview, PolicyGoesFirstIntoTheHead) {
  const std::string meta_start = "<meta http-equiv=\"Content-Security-Policy\"";
  struct Case {
    std::string html;
    std::string before;  // what must precede the policy
    std::string after;   // what must follow it
  };
  // Each case shows where the policy goes. An existing head keeps its attributes and case. Inside
  // html, <header> is not taken for a head, so a new head is made. A page without html gets a head
  // in front.
  const Case cases[] = {
      {"<!doctype html><html><head><title>t</title></head><body></body></html>", "<html><head>", "<title>t</title>"},
      {"<HTML><HEAD lang=\"zh\"><meta charset=\"utf-8\"></HEAD></HTML>", "<HEAD lang=\"zh\">", "<meta charset"},
      {"<html lang=\"zh-CN\"><header>x</header></html>", "<html lang=\"zh-CN\"><head>", "</head><header>"},
      {"<p>bare</p>", "<head>", "</head><p>bare</p>"},
  };
  for (const auto& c : cases) {
    std::string out = webview::with_policy(c.html);
    size_t at = out.find(meta_start);
    ASSERT_NE(at, std::string::npos) << out;
    // The policy must appear exactly once.
    EXPECT_EQ(out.find(meta_start, at + 1), std::string::npos) << "policy twice: " << out;
    // The policy must follow the given text directly, with nothing in between.
    EXPECT_EQ(out.rfind(c.before, at), at - c.before.size()) << out;
    EXPECT_NE(out.find(c.after, at), std::string::npos) << out;
    // The policy text runs from the meta start up to its first '>'.
    std::string policy = out.substr(at, out.find('>', at) - at);
    for (const char* rule : {"default-src 'none'", "form-action 'none'", "base-uri 'none'", "img-src data:"})
      EXPECT_TRUE(contains(policy, rule)) << rule;
  }
}

TEST(Webview, OnlyTheProgramsOwnPageMayBeNavigatedTo) {
  struct Case {
    const char* uri;
    bool allowed;
  };
  const Case cases[] = {
      {"about:blank", true},
      {"about:blank#findings", true},
      {"about:blankx", false},
      {"about:srcdoc", false},
      {"https://example.com/", false},
      {"file:///etc/passwd", false},
      {"data:text/html,hi", false},
      {"javascript:alert(1)", false},
      {"", false},
  };
  // Only about:blank, with or without a fragment, is allowed; longer names such as about:blankx
  // and every other scheme are refused.
  for (const auto& c : cases) EXPECT_EQ(webview::is_allowed_navigation(c.uri), c.allowed) << c.uri;
}

namespace {

// A UI thread stand-in: tasks wait in a queue until the test drains it on its own thread.
struct FakeUi {
  // The mutex guards only the queue, because post is called from worker threads. The scripts and
  // thread-id records are not locked.
  std::mutex mu;
  std::deque<std::function<void()>> tasks;
  std::vector<std::string> scripts;
  std::vector<std::thread::id> eval_threads;

  // A posted task is only queued here and runs when drain is called.
  std::function<void(std::function<void()>)> post() {
    return [this](std::function<void()> t) {
      std::lock_guard<std::mutex> lock(mu);
      tasks.push_back(std::move(t));
    };
  }
  std::function<void(const std::string&)> eval() {
    return [this](const std::string& s) {
      scripts.push_back(s);
      eval_threads.push_back(std::this_thread::get_id());
    };
  }
  // The lock is held only while popping, so a running task can post further tasks without
  // deadlocking.
  void drain() {
    for (;;) {
      std::function<void()> t;
      {
        std::lock_guard<std::mutex> lock(mu);
        if (tasks.empty()) return;
        t = std::move(tasks.front());
        tasks.pop_front();
      }
      t();
    }
  }
};

// The body has no args, so parse_call fills in an empty array.
std::string call(long long id, const std::string& method) {
  return json{{"id", id}, {"method", method}}.dump();
}

}  // namespace

TEST(CallRunner, AnswersFailuresAndUnknownNamesAreSettledOnTheUiThread) {
  FakeUi ui;
  std::thread::id worker;
  // An entry is either a name with a no-argument function or a name, nullptr and a function taking
  // the args array.
  webview::Bridge bridge = {
      {"go_home",
       [&] {
         worker = std::this_thread::get_id();
         return json{{"ok", true}};
       }},
      {"export_files", []() -> json { throw std::runtime_error("磁盘满了"); }},
      {"drop_paths", nullptr, [](const json& args) { return json{{"got", args}}; }},
  };
  webview::CallRunner runner(bridge, ui.post(), ui.eval());
  // names lists the methods in the order the bridge declares them.
  EXPECT_EQ(runner.names(), (std::vector<std::string>{"go_home", "export_files", "drop_paths"}));

  struct Case {
    std::string body;
    std::string settle;  // expected script, "" for none
  };
  // Unknown names, including __proto__, are rejected with the name in the text. A body that does
  // not parse gets no script at all.
  const Case cases[] = {
      {call(1, "go_home"), webview::settle_script(1, true, json{{"ok", true}})},
      {call(2, "export_files"), webview::settle_script(2, false, "磁盘满了")},
      {call(3, "pick_folder"), webview::settle_script(3, false, "没有这个方法：pick_folder")},
      {call(4, "__proto__"), webview::settle_script(4, false, "没有这个方法：__proto__")},
      {R"({"id":6,"method":"drop_paths","args":[["/x"]]})",
       webview::settle_script(6, true, json{{"got", json::array({json::array({"/x"})})}})},
      {"not a call", ""},
  };
  for (const auto& c : cases) {
    ui.scripts.clear();
    ui.eval_threads.clear();
    // The call is dispatched, wait_idle lets the worker finish, and drain then runs the posted
    // settlement on this thread.
    runner.on_message(c.body);
    runner.wait_idle();
    ui.drain();
    if (c.settle.empty()) {
      EXPECT_TRUE(ui.scripts.empty()) << c.body;
      continue;
    }
    ASSERT_EQ(ui.scripts.size(), 1u) << c.body;
    EXPECT_EQ(ui.scripts[0], c.settle);
    // The test thread plays the UI thread, so eval must run here.
    EXPECT_EQ(ui.eval_threads[0], std::this_thread::get_id()) << "settled off the UI thread: " << c.body;
  }
  // go_home recorded its own thread, which must differ from the test thread.
  EXPECT_NE(worker, std::this_thread::get_id()) << "the method ran on the UI thread";
}

TEST(CallRunner, SecondCallWhileOneRunsIsRejectedAndTheFirstStillAnswers) {
  FakeUi ui;
  std::promise<void> started;
  std::promise<void> release;
  std::shared_future<void> gate = release.get_future().share();
  std::atomic<int> runs{0};
  // The method signals that it has started and then blocks on the gate until the test releases it.
  webview::Bridge bridge = {{"pick_folder", [&] {
                               ++runs;
                               started.set_value();
                               gate.wait();
                               return json{{"cancelled", true}};
                             }}};
  webview::CallRunner runner(bridge, ui.post(), ui.eval());

  runner.on_message(call(1, "pick_folder"));
  // Waiting for the start ensures the runner is busy before the second call arrives.
  started.get_future().wait();
  EXPECT_TRUE(runner.busy());
  runner.on_message(call(2, "pick_folder"));
  // The busy rejection is evaluated at once, without drain, so it is already the only script.
  ASSERT_EQ(ui.scripts.size(), 1u);
  EXPECT_EQ(ui.scripts[0], webview::settle_script(2, false, webview::BUSY_TEXT));

  // Opening the gate lets the first call finish; its answer arrives only after drain.
  release.set_value();
  runner.wait_idle();
  EXPECT_FALSE(runner.busy());
  ui.drain();
  ASSERT_EQ(ui.scripts.size(), 2u);
  EXPECT_EQ(ui.scripts[1], webview::settle_script(1, true, json{{"cancelled", true}}));
  // The rejected call never reached the method, so it ran once.
  EXPECT_EQ(runs.load(), 1);
}
