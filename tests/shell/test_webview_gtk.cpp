// The real window on a display: the home page's buttons through the page, the bridge, the report
// page with its bar, an export onto disk, the way back home, a batch of clients with its roll-up
// and client reports, and the self-test of the program.
// Without a display the test starts its own Xvfb; when there is none to start, it skips.
#include <gtest/gtest.h>

#include <glib.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <deque>
#include <filesystem>
#include <future>
#include <mutex>
#include <set>

#include "shell/app_webview.h"
#include "pipeline/rd_router.h"
#include "test_support.h"
#include "shell/webview_gtk.h"

namespace fs = std::filesystem;
using test_support::TempDir;

namespace {

// A display for the whole test program: the one given, else a private Xvfb started here.
class Display : public ::testing::Environment {
 public:
  // An existing non-empty DISPLAY is used as is. Otherwise Xvfb is started with -displayfd, so
  // that the server picks a free display and writes its number and a newline onto the pipe. If
  // anything fails, ok_ stays false and every test that uses NEED_DISPLAY skips.
  void SetUp() override {
    if (const char* d = std::getenv("DISPLAY"); d && *d) {
      ok_ = true;
      return;
    }
    std::string xvfb = find_xvfb();
    // No Xvfb on PATH: nothing is started and ok_ stays false.
    if (xvfb.empty()) return;
    int fds[2];
    if (pipe(fds) != 0) return;
    // pid_ is kept for TearDown. If fork fails it is -1, and the parent still closes the write end
    // below, so the read sees end of file at once.
    pid_ = fork();
    // The child keeps only the write end and hands its number to -displayfd. execl returns only on
    // failure, and _exit(127) then ends the child without running the parent's exit handlers.
    if (pid_ == 0) {
      close(fds[0]);
      std::string fd = std::to_string(fds[1]);
      execl(xvfb.c_str(), "Xvfb", "-displayfd", fd.c_str(), "-screen", "0", "1280x900x24", "-nolisten", "tcp",
            static_cast<char*>(nullptr));
      _exit(127);
    }
    // The parent must drop its copy of the write end, or the read below would never see end of
    // file if Xvfb died without writing.
    close(fds[1]);
    std::string number;
    char c;
    while (read(fds[0], &c, 1) == 1 && c != '\n') number += c;
    close(fds[0]);
    // A failed fork or a server that never wrote leaves number empty, so DISPLAY is left alone.
    if (pid_ > 0 && !number.empty()) {
      // setenv overwrites, so GTK initialised later in this process uses the private server.
      setenv("DISPLAY", (":" + number).c_str(), 1);
      ok_ = true;
    }
  }
  // This only stops a server started here. When DISPLAY was given, pid_ stays -1. waitpid reaps
  // the child so no zombie is left.
  void TearDown() override {
    if (pid_ > 0) {
      kill(pid_, SIGTERM);
      waitpid(pid_, nullptr, 0);
    }
  }
  static bool ok() { return ok_; }

 private:
  // Splits PATH on ':' and returns the first executable Xvfb it finds. With "/usr/bin:/bin" it
  // tries "/usr/bin/Xvfb" and then "/bin/Xvfb". Because the loop runs while start <= size, a
  // trailing or empty entry yields a bare "Xvfb", which access checks against the working
  // directory.
  static std::string find_xvfb() {
    const char* path = std::getenv("PATH");
    std::string dirs = path ? path : "/usr/bin:/bin";
    size_t start = 0;
    while (start <= dirs.size()) {
      size_t end = dirs.find(':', start);
      if (end == std::string::npos) end = dirs.size();
      fs::path candidate = fs::path(dirs.substr(start, end - start)) / "Xvfb";
      if (access(candidate.c_str(), X_OK) == 0) return candidate.string();
      start = end + 1;
    }
    return "";
  }
  // -1 means no server was started by this process.
  pid_t pid_ = -1;
  // ok_ is static so the static ok() can read it from the skip macro without the instance; inline
  // lets it be defined inside the class.
  static inline bool ok_ = false;
};

// Registration happens at static initialisation. gtest takes ownership of the environment, calls
// SetUp before the first test and TearDown after the last.
const auto* const display_env = ::testing::AddGlobalTestEnvironment(new Display);

// GTEST_SKIP returns from the test body, so the macro must come before any window is created.
#define NEED_DISPLAY() \
  if (!Display::ok()) GTEST_SKIP() << "no display and no Xvfb to start"

// A window whose file manager is replaced by a record of the folders it would have opened.
struct RecordsOpenedFolders : webview::Window {
  // Guards opened here; in ScriptedWindow it also guards titles, answers and dialogs, since the
  // Driver polls from the GTK loop while a bridge call may be blocked in a dialog.
  std::mutex mu;
  std::vector<std::string> opened;
  void open_folder(const std::string& path) override {
    std::lock_guard<std::mutex> lock(mu);
    opened.push_back(path);
  }
  // Polled by Driver::until to learn when a link in the page has asked for a folder.
  size_t opened_count() {
    std::lock_guard<std::mutex> lock(mu);
    return opened.size();
  }
};

// The real window's operations, with the dialogs answered by the test and the file manager
// replaced by a record of what would have opened.
struct ScriptedWindow : RecordsOpenedFolders {
  // real is held by reference, not owned. The backend that created it must outlive this wrapper.
  explicit ScriptedWindow(webview::Window& real) : real_(real) {}
  // Consumed front first, one per dialog of either kind. std::nullopt plays a cancelled dialog,
  // and once the queue is empty every dialog answers std::nullopt.
  std::deque<webview::Paths> answers;
  // Counts every dialog asked for, including those answered from an empty queue.
  int dialogs = 0;

  void load_html(const std::string& html) override { real_.load_html(html); }
  // The first dialog waits until the test lets it go, so the test can use the window while a
  // bridge call is in progress.
  std::promise<void> release;
  // Set only when the two-minute wait for release runs out; the test expects it to stay empty.
  std::string hold_failure;
  // Holds folder dialog titles only. File dialogs leave no entry, which is why the import test
  // expects three titles against four dialogs.
  std::vector<std::string> titles;
  // Records the title under the lock, then blocks the first call only, until the test sets
  // release. After that it answers from the queue.
  webview::Paths folder_dialog(const std::string& title, const std::string&) override {
    {
      std::lock_guard<std::mutex> lock(mu);
      titles.push_back(title);
    }
    if (!held_) {
      held_ = true;
      // A promise gives out its future once, and a second get_future would throw. held_ makes sure
      // only the first dialog takes it.
      if (release.get_future().wait_for(std::chrono::minutes(2)) != std::future_status::ready)
        hold_failure = "the window did not respond while a bridge call was running";
    }
    return next();
  }
  webview::Paths open_files_dialog(const std::string&, const std::vector<webview::FileFilter>&,
                                   const std::string&) override {
    return next();
  }
  void run_script(const std::string& script) override { real_.run_script(script); }

 private:
  // Takes the next answer and counts the dialog under the same lock.
  webview::Paths next() {
    std::lock_guard<std::mutex> lock(mu);
    ++dialogs;
    if (answers.empty()) return std::nullopt;
    auto a = answers.front();
    answers.pop_front();
    return a;
  }
  webview::Window& real_;
  bool held_ = false;
};

// Wraps a single path as a one-element dialog answer.
webview::Paths one(const std::string& p) { return webview::Paths{std::vector<std::string>{p}}; }

// Drives the page step by step from the UI thread; every wait polls a condition with a bound.
struct Driver {
  webview_gtk::GtkBackend& gtk;
  std::vector<std::string> failures;

  // A failed evaluation becomes "<failed>", so a condition compares false instead of ending the
  // chain. Results come back JSON-encoded, which is why strings in the expectations keep their
  // quotes.
  void eval(const std::string& js, std::function<void(std::string)> then) {
    gtk.evaluate(js, [then](std::optional<std::string> r) { then(r.value_or("<failed>")); });
  }
  // Waits until `test` holds, polling every 100 ms, at most `tries` times.
  void until(std::function<void(std::function<void(bool)>)> test, std::function<void()> then, const std::string& what,
             int tries = 1200) {
    test([this, test, then, what, tries](bool yes) {
      if (yes) return then();
      // Running out of tries records the reason and closes the window, so gtk.run returns and the
      // failure is reported rather than hanging.
      if (tries <= 0) return abort("gave up waiting for " + what);
      auto* again = new std::function<void()>([this, test, then, what, tries] { until(test, then, what, tries - 1); });
      g_timeout_add_full(
          G_PRIORITY_DEFAULT, 100,
          [](gpointer p) -> gboolean {
            (*static_cast<std::function<void()>*>(p))();
            return G_SOURCE_REMOVE;
          },
          again, [](gpointer p) { delete static_cast<std::function<void()>*>(p); });
    });
  }
  // Wrapping the expression in !!( ) turns any truthy value into true, so an element found reads
  // "true" and null reads "false". The expression text also names the wait in a timeout message.
  void until_js(const std::string& js, std::function<void()> then) {
    until([this, js](std::function<void(bool)> k) {
            std::string test = "!!(";
            test += js;
            test += ")";
            eval(test, [k](const std::string& r) { k(r == "true"); });
          },
          then, js);
  }
  // A failed snapshot is recorded, but the chain goes on so the later steps still run.
  void shot(const std::string& path, std::function<void()> then) {
    gtk.snapshot(path, [this, path, then](bool ok) {
      if (!ok) failures.push_back("snapshot failed: " + path);
      then();
    });
  }
  // Closing ends gtk.run; the test body then turns failures into gtest failures.
  void abort(const std::string& why) {
    failures.push_back(why);
    gtk.close();
  }
};

}  // namespace

// Loading the backend must not throw. When the build defines the GUI executable, its self-test
// flag must also exit 0 with that exact line.
TEST(GtkWindow, SelftestLoadsTheBackend) {
  NEED_DISPLAY();
  webview_gtk::GtkBackend gtk;
  EXPECT_NO_THROW(gtk.load());
#ifdef QUORVIX_GUI_EXE
  auto r = test_support::run(QUORVIX_GUI_EXE, {"--selftest-gui"});
  EXPECT_EQ(r.code, 0) << r.err;
  EXPECT_EQ(r.out, "gui backend ok\n");
#endif
}

// Steps are lambdas defined in reverse order of their run, so each can name the next one it
// starts; all of them run inside gtk.run, which is why capturing locals by reference holds.
TEST(GtkWindow, ImportReportExportAndBackHomeThroughThePage) {
  NEED_DISPLAY();
  const fs::path demo = fs::path(QUORVIX_SOURCE_DIR) / "examples" / "demo-books";
  ASSERT_TRUE(fs::is_directory(demo)) << demo;
  const fs::path shots = fs::path(QUORVIX_BINARY_DIR) / "shell-screens";
  fs::create_directories(shots);
  // Old pictures are removed, so the size check at the end proves this run drew them.
  const char* const pictures[] = {"home.png", "busy.png", "report.png", "exported.png", "home-error.png"};
  for (const char* f : pictures) fs::remove(shots / f);
  // out receives the export; empty is a folder without tables, for the error path.
  TempDir out;
  TempDir empty;

  webview_gtk::GtkBackend gtk;
  app_webview::Api api;
  // Bridge calls go through api.window, so setting it to the wrapper routes dialogs and folder
  // opening to the test.
  ScriptedWindow win(gtk.create_window(app_webview::window_spec(api)));
  api.window = &win;
  // Dialog answers in the order the steps below ask for them.
  win.answers = {one(demo.string()), one(out.str()), std::nullopt, one(empty.str())};

  Driver d{gtk, {}};
  // Three loads are expected, so the refused outside navigation must add none.
  std::vector<std::string> hrefs;  // the address of every page that finished loading
  gtk.on_page_loaded([&] { d.eval("location.href", [&](std::string h) { hrefs.push_back(h); }); });
  std::string blocked, clicked_state, spinning, dragged, first_child, exporting, exported, error_text, year;

  // Last step: bar button home, a cancelled b2, then b1 on the empty folder, whose red status is
  // captured before the window closes.
  auto back_home = [&] {
    d.eval("document.querySelector('#_bar button').click()", [&](std::string) {
      d.until_js("document.getElementById('b2')", [&] {
        // A cancelled file dialog: status emptied, buttons usable again.
        d.eval("document.getElementById('b2').click()", [&](std::string) {
          // After a cancel, the status must be cleared and b1's busy opacity removed.
          d.until_js("document.getElementById('status').textContent === '' && "
                     "document.getElementById('b1').style.opacity === ''",
                     [&] {
                       // A folder without tables: the red text, on the home page.
                       d.eval("document.getElementById('b1').click()", [&](std::string) {
                         d.until_js("document.getElementById('status').className === 'err'", [&] {
                           d.eval("document.getElementById('status').textContent", [&](std::string t) {
                             error_text = t;
                             d.shot((shots / "home-error.png").string(), [&] { gtk.close(); });
                           });
                         });
                       });
                     });
        });
      });
    });
  };
  // The second click must be ignored while the first export runs; the message is read at once to
  // catch the in-progress text.
  auto export_step = [&] {
    d.eval("var eb = document.getElementById('_eb'); eb.click(); eb.click(); "
           "document.getElementById('_msg').textContent",
           [&](std::string t) {
             exporting = t;
             // Waits for either the success or the failure prefix, so a failed export shows in the
             // expectations rather than as a timeout.
             d.until_js("/^(已导出|导出失败)/.test(document.getElementById('_msg').textContent)", [&] {
               d.eval("document.getElementById('_msg').textContent", [&](std::string t2) {
                 exported = t2;
                 d.shot((shots / "exported.png").string(), [&] {
                   // The link inside the message asks for the folder through open_folder; the wait
                   // ends once the wrapper has recorded it.
                   d.eval("document.querySelector('#_msg a').click()", [&](std::string) {
                     d.until([&](std::function<void(bool)> k) { k(win.opened_count() > 0); }, back_home,
                             "open_dir");
                   });
                 });
               });
             });
           });
  };
  // The year is read as soon as the report shows, because the later empty-folder analysis replaces
  // api.result and the export folder name depends on this year.
  auto report_step = [&] {
    d.until_js("document.getElementById('_bar')", [&] {
      // The analysis is complete once its page shows; a later one replaces the result.
      year = api.result ? api.result->year : "";
      d.eval("document.body.firstElementChild.id", [&](std::string id) {
        first_child = id;
        d.shot((shots / "report.png").string(), export_step);
      });
    });
  };
  // dragenter must add the class and cancel the default; drop must remove it and cancel too,
  // giving [true,true,false,true].
  auto home_step = [&] {
    // Drag highlight on the choice area; the default handling is suppressed.
    d.eval("var z = document.getElementById('drop'); var ev = new DragEvent('dragenter', {cancelable: true}); "
           "z.dispatchEvent(ev); var a = [z.classList.contains('hot'), ev.defaultPrevented]; "
           "ev = new DragEvent('drop', {cancelable: true}); z.dispatchEvent(ev); "
           "JSON.stringify(a.concat([z.classList.contains('hot'), ev.defaultPrevented]))",
           [&](std::string r) { dragged = r; });
    // A navigation away from the program's page must be refused.
    d.eval("location.href = 'https://example.invalid/'; 1", [&](std::string) {
      // The trailing 1 gives the script a plain result; the page-load record later shows the
      // navigation was refused.
      d.shot((shots / "home.png").string(), [&] {
        // Two clicks in a row: the busy flag lets only the first through.
        d.eval("var b = document.getElementById('b1'); b.click(); b.click(); "
               "JSON.stringify([document.getElementById('status').textContent, b.style.opacity])",
               [&](std::string s) {
                 clicked_state = s;
                 // The call now waits in its dialog: the page must still answer and draw.
                 d.eval("!!document.querySelector('#status .spin')", [&](std::string spin) {
                   spinning = spin;
                   d.shot((shots / "busy.png").string(), [&] {
                     // Lets the held dialog answer with the demo folder, so the analysis proceeds
                     // to the report.
                     win.release.set_value();
                     report_step();
                   });
                 });
               });
      });
    });
  };
  // The listener stores the violated directive. A fetch that succeeded would store "fetched",
  // while a rejection alone stores nothing, so the wait ends on whichever one sets __csp.
  d.until_js("document.readyState === 'complete' && document.getElementById('b1')", [&] {
    // The page may fetch nothing, not even from this machine.
    d.eval("document.addEventListener('securitypolicyviolation', function (e) { window.__csp = e.violatedDirective; });"
           "fetch('http://127.0.0.1:9/probe').then(function () { window.__csp = 'fetched'; }, function () {}); 1",
           [&](std::string) {
             d.until_js("window.__csp", [&] {
               d.eval("window.__csp", [&](std::string v) {
                 blocked = v;
                 home_step();
               });
             });
           });
  });

  // Blocks in the GTK loop until some step or an abort closes the window.
  gtk.run("");

  for (const auto& f : d.failures) ADD_FAILURE() << f;
  // Doubly encoded: JSON.stringify makes a string, and the evaluation result encodes that string
  // again.
  EXPECT_EQ(clicked_state, R"("[\"正在读表并归集…\",\"0.5\"]")");
  EXPECT_TRUE(blocked == R"("connect-src")" || blocked == R"("default-src")") << blocked;
  EXPECT_EQ(win.hold_failure, "");
  EXPECT_EQ(spinning, "true");
  EXPECT_EQ(dragged, R"("[true,true,false,true]")");
  EXPECT_EQ(first_child, R"("_bar")");
  EXPECT_EQ(exporting, R"("正在生成…")");
  ASSERT_TRUE(api.result.has_value());
  ASSERT_FALSE(year.empty());
  // The export folder is named from the report's year. Every regular file under it is counted, and
  // the message must state that count and the path.
  const fs::path dir = out.path() / rd_router::package_dir_name(year);
  size_t files = 0;
  if (fs::is_directory(dir))
    for (const auto& e : fs::recursive_directory_iterator(dir)) files += e.is_regular_file();
  EXPECT_GT(files, 0u);
  // textContent joins the message and its link text, which here are separated by a no-break space.
  EXPECT_EQ(exported, "\"已导出 " + std::to_string(files) + " 个文件到 " + dir.string() + "\u00a0打开文件夹\"");
  EXPECT_EQ(win.opened, std::vector<std::string>{dir.string()});
  EXPECT_EQ(win.dialogs, 4) << "each click asked for exactly one dialog";
  // Import, export, import. The cancelled b2 dialog was a file dialog, so it adds no title.
  EXPECT_EQ(win.titles, (std::vector<std::string>{"选择账套文件夹", "选择导出位置", "选择账套文件夹"}));
  // The red text must be the program's own no-entry message for the last result.
  EXPECT_EQ(error_text, "\"" + app_webview::no_entry_text(*api.result) + "\"");
  EXPECT_TRUE(api.result->rows.empty()) << "the last analysis found nothing and replaced the result";
  EXPECT_EQ(hrefs, std::vector<std::string>(3, "\"about:blank\"")) << "home, report, home and nothing else";
  for (const char* f : pictures)
    EXPECT_GT(fs::exists(shots / f) ? fs::file_size(shots / f) : 0, 0u) << f;
}

// What a file manager drops (a URI list of local paths) starts the analysis like the buttons, and
// the status shows the stage the analysis has reached until the report replaces the page.
struct HeldPages : webview::Window {
  // Holds back the first page handed through this wrapper, so the drop test can read the status
  // stage before the report replaces it. real is referenced, not owned.
  explicit HeldPages(webview::Window& real) : real_(real) {}
  std::promise<void> release;
  // Blocks the calling thread for at most two minutes. The wait's outcome is not checked, so on a
  // timeout the page loads anyway.
  void load_html(const std::string& html) override {
    if (!held_) {
      held_ = true;
      release.get_future().wait_for(std::chrono::minutes(2));
    }
    real_.load_html(html);
  }
  webview::Paths folder_dialog(const std::string& t, const std::string& s) override { return real_.folder_dialog(t, s); }
  webview::Paths open_files_dialog(const std::string& t, const std::vector<webview::FileFilter>& f,
                                   const std::string& s) override {
    return real_.open_files_dialog(t, f, s);
  }
  // Folder opening is ignored in this test.
  void open_folder(const std::string& path) override {}
  void run_script(const std::string& script) override { real_.run_script(script); }

 private:
  webview::Window& real_;
  bool held_ = false;
};

TEST(GtkWindow, DropStartsTheAnalysisAndTheStatusShowsItsStage) {
  NEED_DISPLAY();
  const fs::path demo = fs::path(QUORVIX_SOURCE_DIR) / "examples" / "demo-books";
  TempDir settings;
  webview_gtk::GtkBackend gtk;
  app_webview::Api api;
  // The remembered-folders file points into the temp dir.
  api.folders_file = (settings / "last_folders.json").string();
  HeldPages win(gtk.create_window(app_webview::window_spec(api)));
  api.window = &win;
  Driver d{gtk, {}};
  std::string hint, stage, bar;
  const std::string uri = "file://" + demo.string();
  // json dump quotes the list as a JS string literal. The script dispatches a drop carrying it and
  // returns the status text right after.
  auto drop = [](const std::string& list) {
    return "var t = new DataTransfer(); t.setData('text/uri-list', " + nlohmann::json(list).dump() +
           "); document.getElementById('drop').dispatchEvent(new DragEvent('drop', {cancelable: true, "
           "dataTransfer: t})); document.getElementById('status').textContent";
  };
  d.until_js("document.readyState === 'complete' && document.getElementById('b1')", [&] {
    // A drop without a local path: the hint to use the buttons.
    d.eval(drop("https://example.invalid/a.xlsx"), [&](std::string h) {
      hint = h;
      // In a URI list, lines starting with # are comments and lines end in CRLF, so only the demo
      // folder's file URI should be taken.
      d.eval(drop("# a comment line\r\n" + uri), [&](std::string) {
        // This stage text stays visible only because the report page is held.
        d.until_js("/风险体检 …$/.test(document.getElementById('status').textContent)", [&] {
          d.eval("document.getElementById('status').textContent", [&](std::string s) {
            stage = s;
            win.release.set_value();
            d.until_js("document.getElementById('_bar')", [&] {
              d.eval("document.getElementById('_eb').textContent", [&](std::string b) {
                bar = b;
                gtk.close();
              });
            });
          });
        });
      });
    });
  });
  gtk.run("");
  for (const auto& f : d.failures) ADD_FAILURE() << f;
  EXPECT_EQ(hint, nlohmann::json(app_webview::DROP_HINT).dump());
  EXPECT_EQ(stage, "\"风险体检 …\"");
  EXPECT_EQ(bar, "\"导出标准格式文件\"");
  ASSERT_TRUE(api.result.has_value());
  EXPECT_FALSE(api.result->rows.empty());
}

// The window with its folder dialog answered by the test.
struct ChosenFolder : webview::Window {
  // Every folder dialog answers with folder; file dialogs answer std::nullopt, as if cancelled.
  ChosenFolder(webview::Window& real, std::string folder) : real_(real), folder_(std::move(folder)) {}
  void load_html(const std::string& html) override { real_.load_html(html); }
  webview::Paths folder_dialog(const std::string&, const std::string&) override { return one(folder_); }
  webview::Paths open_files_dialog(const std::string&, const std::vector<webview::FileFilter>&,
                                   const std::string&) override {
    return std::nullopt;
  }
  void open_folder(const std::string&) override {}
  void run_script(const std::string& script) override { real_.run_script(script); }

 private:
  webview::Window& real_;
  std::string folder_;
};

TEST(GtkWindow, ALineSettledThroughThePageChangesTheTotal) {
  NEED_DISPLAY();
  TempDir books, settings;
  // APPDATA and folders_file both point into the temp dir for this run.
  setenv("APPDATA", settings.str().c_str(), 1);
  // 杂项开支 fits no category until the accountant gives it one.
  test_support::write_file(books / "凭证.csv",
                           "日期,凭证号,摘要,科目名称,借方金额,贷方金额,研发项目\n"
                           "2024-03-25,记-1,计提研发人员工资,研发支出-人员人工费用,50000.00,,\n"
                           "2024-04-10,记-2,杂项开支,研发支出,1000.00,,\n");
  webview_gtk::GtkBackend gtk;
  app_webview::Api api;
  api.folders_file = (settings / "last_folders.json").string();
  // b1 takes books, which holds just the voucher CSV.
  ChosenFolder win(gtk.create_window(app_webview::window_spec(api)), books.str());
  api.window = &win;
  Driver d{gtk, {}};
  double before = -1, after = -1;
  std::string state;
  d.until_js("document.readyState === 'complete' && document.getElementById('b1')", [&] {
    d.eval("document.getElementById('b1').click()", [&](std::string) {
      // Only the uncategorised line needs a choice, so its select appearing means the analysis is
      // done.
      d.until_js("document.querySelector('#todo select')", [&] {
        // Before the choice only the salary line counts: 50000. Choosing 'material' for the
        // 1000.00 line should make it 51000.
        before = api.result->total_amount();
        d.eval("var s = document.querySelector('#todo select'); s.value = 'material'; "
               "document.querySelector('#todo .todo-bar button').click(); 1",
               [&](std::string) {
                 // Waits for the row to show it is confirmed, then reads its last cell.
                 d.until_js("/已确认/.test(document.getElementById('todo').textContent)", [&] {
                   d.eval("document.querySelector('#todo tr[data-todo] td:last-child').textContent",
                          [&](std::string s) {
                            state = s;
                            after = api.result->total_amount();
                            gtk.close();
                          });
                 });
               });
      });
    });
  });
  gtk.run("");
  for (const auto& f : d.failures) ADD_FAILURE() << f;
  EXPECT_EQ(before, 50000.0);
  EXPECT_EQ(after, 51000.0);
  EXPECT_NE(state.find("已确认：类别 直接投入费用"), std::string::npos) << state;
  // The decision is expected to be saved beside the books.
  EXPECT_TRUE(fs::exists(books / "quorvix-decisions.json"));
}

// The to-confirm form at the window's smallest size and at a common laptop width: every control
// lies inside the window (and inside its table's box), the page never scrolls sideways, and each
// project choice shows whole, code, name and expenditure type.
TEST(GtkWindow, ToConfirmFormFitsTheWindowAtEveryWidth) {
  // Each width gets its own backend and window, at 900×640 and at 1366×800.
  NEED_DISPLAY();
  TempDir books, settings;
  setenv("APPDATA", settings.str().c_str(), 1);
  test_support::write_file(books / "立项.csv",
                           "项目编号,项目名称,完成情况,支出类型\n"
                           "RD01,伺服驱动器高精度控制算法研发,未结束,费用化\n"
                           "RD01,伺服驱动器高精度控制算法研发,未结束,资本化\n"
                           "RD02,工业网关边缘计算平台研发,已结束,费用化\n");
  test_support::write_file(books / "凭证.csv",
                           "日期,凭证号,摘要,科目名称,借方金额,贷方金额,研发项目\n"
                           "2024-03-01,记-1,计提研发人员工资,研发支出-人员人工费用,50000.00,,RD01\n"
                           "2024-03-02,记-2,购买实验器材一批用于样机测试,研发支出,3000.00,,RD01\n"
                           "2024-03-04,记-4,伺服电机采购,研发支出-直接投入费用,2000.00,,\n");
  const fs::path shots = fs::path(QUORVIX_BINARY_DIR) / "shell-screens";
  fs::create_directories(shots);
  for (int width : {900, 1366}) {
    SCOPED_TRACE(width);
    webview_gtk::GtkBackend gtk;
    app_webview::Api api;
    api.folders_file = (settings / "last_folders.json").string();
    webview::WindowSpec spec = app_webview::window_spec(api);
    spec.width = width;
    spec.height = width == 900 ? 640 : 800;
    ChosenFolder win(gtk.create_window(spec), books.str());
    api.window = &win;
    Driver d{gtk, {}};
    std::string fit;
    const std::string png = (shots / ("todo-form-" + std::to_string(width) + ".png")).string();
    d.until_js("document.readyState === 'complete' && document.getElementById('b1')", [&] {
      d.eval("document.getElementById('b1').click()", [&](std::string) {
        d.until_js("document.querySelector('#todo select')", [&] {
          // Scrolls the form into view with 110 px above it, so the screenshot shows the form.
          d.eval("document.getElementById('todo').scrollIntoView(); window.scrollBy(0, -110); 1", [&](std::string) {
            // vw is the visible width and page the scroll width. Controls are checked against the
            // smaller of vw and the table box's right edge, with 1 px allowed for rounding. A
            // canvas measures each option's text in the select's font against its width, and
            // empty-valued options are left out of the labels.
            d.eval(R"JS((function () {
  var vw = document.documentElement.clientWidth, out = {vw: vw, page: document.documentElement.scrollWidth, outside: [], cut: [], labels: []};
  var box = document.querySelector('#todo .tw') || document.getElementById('todo');
  var right = Math.min(vw, box.getBoundingClientRect().right);
  document.querySelectorAll('#todo select, #todo input, #todo button').forEach(function (c) {
    var r = c.getBoundingClientRect();
    if (r.left < 0 || r.right > right + 1) out.outside.push(c.tagName + ' ' + Math.round(r.left) + '-' + Math.round(r.right));
  });
  var ctx = document.createElement('canvas').getContext('2d');
  document.querySelectorAll('#todo .ctl label.proj select').forEach(function (s) {
    ctx.font = getComputedStyle(s).font;
    Array.prototype.forEach.call(s.options, function (o) {
      if (o.value) out.labels.push(o.textContent);
      if (ctx.measureText(o.textContent).width > s.clientWidth) out.cut.push(o.textContent);
    });
  });
  return JSON.stringify(out);
})())JS",
                   [&](std::string r) {
                     fit = r;
                     d.shot(png, [&] { gtk.close(); });
                   });
          });
        });
      });
    });
    gtk.run("");
    for (const auto& f : d.failures) ADD_FAILURE() << f;
    ASSERT_FALSE(fit.empty());
    // The inner parse undoes the evaluation's encoding of the JSON.stringify string.
    const nlohmann::json j = nlohmann::json::parse(nlohmann::json::parse(fit).get<std::string>());
    // A page wider than its viewport means a sideways scrollbar.
    EXPECT_LE(j["page"].get<int>(), j["vw"].get<int>()) << "the page scrolls sideways: " << fit;
    EXPECT_TRUE(j["outside"].empty()) << fit;
    EXPECT_TRUE(j["cut"].empty()) << fit;
    std::set<std::string> labels;
    for (const auto& l : j["labels"]) labels.insert(l.get<std::string>());
    for (const char* want : {"RD01 伺服驱动器高精度控制算法研发（费用化）", "RD01 伺服驱动器高精度控制算法研发（资本化）",
                             "RD02 工业网关边缘计算平台研发（费用化）"})
      EXPECT_TRUE(labels.count(want)) << want << "\n" << fit;
    EXPECT_TRUE(fs::exists(png));
  }
}

// The window with its folder dialog answered by the test and the first page it is given held
// back until the test lets it through, so the page before it can be looked at.
struct HeldBatch : RecordsOpenedFolders {
  // Like HeldPages, but folder dialogs answer with folder and folder opening is recorded for the
  // check.
  HeldBatch(webview::Window& real, std::string folder) : real_(real), folder_(std::move(folder)) {}
  std::promise<void> release;
  void load_html(const std::string& html) override {
    if (!held_) {
      held_ = true;
      release.get_future().wait_for(std::chrono::minutes(2));
    }
    real_.load_html(html);
  }
  webview::Paths folder_dialog(const std::string&, const std::string&) override { return one(folder_); }
  webview::Paths open_files_dialog(const std::string&, const std::vector<webview::FileFilter>&,
                                   const std::string&) override {
    return std::nullopt;
  }
  void run_script(const std::string& script) override { real_.run_script(script); }

 private:
  webview::Window& real_;
  std::string folder_;
  bool held_ = false;
};

TEST(GtkWindow, BatchListsItsClientsThenTheRollupOpensEachReportAndLeadsBack) {
  NEED_DISPLAY();
  TempDir parent, settings;
  // One client gets the demo books and the other an empty folder, so the roll-up has one exported
  // row and one without readable tables.
  fs::copy(fs::path(QUORVIX_SOURCE_DIR) / "examples" / "demo-books", parent / "一号客户", fs::copy_options::recursive);
  fs::create_directories(parent / "二号客户");
  const fs::path shots = fs::path(QUORVIX_BINARY_DIR) / "shell-screens";
  fs::create_directories(shots);
  const char* const pictures[] = {"batch-clients.png", "rollup.png", "client-report.png"};
  for (const char* f : pictures) fs::remove(shots / f);

  webview_gtk::GtkBackend gtk;
  app_webview::Api api;
  api.folders_file = (settings / "last_folders.json").string();
  HeldBatch win(gtk.create_window(app_webview::window_spec(api)), parent.str());
  api.window = &win;
  Driver d{gtk, {}};
  std::vector<std::string> hrefs;
  gtk.on_page_loaded([&] { d.eval("location.href", [&](std::string h) { hrefs.push_back(h); }); });
  std::string buttons, listed, rows, sorted, title, back, home;

  // Last step: the bar's home button must lead back to the home page, whose b3 text is read.
  auto home_step = [&] {
    d.eval("document.querySelector('#_bar ._home').click(); 1", [&](std::string) {
      d.until_js("document.getElementById('b3')", [&] {
        d.eval("document.getElementById('b3').textContent", [&](std::string t) {
          home = t;
          gtk.close();
        });
      });
    });
  };
  auto client_step = [&] {
    // A _pri button with no roll-up table means the client's own report is showing.
    d.until_js("document.querySelector('#_bar ._pri') && !document.getElementById('rollup')", [&] {
      d.eval("document.title", [&](std::string t) {
        title = t;
        d.shot((shots / "client-report.png").string(), [&] {
          // On a client report the primary bar button leads back to the roll-up; its text is read
          // at the moment of the click.
          d.eval("var b = document.querySelector('#_bar ._pri'); b.click(); b.textContent", [&](std::string t2) {
            back = t2;
            d.until_js("document.getElementById('rollup')", home_step);
          });
        });
      });
    });
  };
  auto rollup_step = [&] {
    d.until_js("document.getElementById('rollup') && document.getElementById('_bar')", [&] {
      // Each row gives the first text node of its first cell, its third cell, and whether it has a
      // link; only the exported client should have one.
      d.eval("JSON.stringify(Array.prototype.map.call(document.querySelectorAll('#rollup tbody tr'), function (tr) {"
             "  return tr.cells[0].firstChild.textContent + ' ' + tr.cells[2].textContent + ' ' + !!tr.querySelector('a'); }))",
             [&](std::string r) {
               rows = r;
               d.shot((shots / "rollup.png").string(), [&] {
                 // The second bar button opens the parent folder, which the wrapper records.
                 d.eval("document.querySelectorAll('#_bar button')[1].click(); 1", [&](std::string) {
                   d.until([&](std::function<void(bool)> k) { k(win.opened_count() > 0); }, [&] {
                     // Sorted by name the linked client is no longer first: the link still opens it.
                     d.eval("document.querySelector('#rollup th').click(); "
                            "document.querySelector('#rollup tbody tr').cells[0].firstChild.textContent",
                            [&](std::string first) {
                              sorted = first;
                              d.eval("document.querySelector('#rollup tbody a').click(); 1",
                                     [&](std::string) { client_step(); });
                            });
                   }, "open_parent");
                 });
               });
             });
    });
  };
  d.until_js("document.readyState === 'complete' && document.getElementById('b3')", [&] {
    // Equal offsetTop values mean the three buttons share one row.
    d.eval("JSON.stringify(['b1', 'b2', 'b3'].map(function (id) { return document.getElementById(id).offsetTop; }))",
           [&](std::string tops) {
             buttons = tops;
             // b3 starts the batch; the folder dialog answers with the parent of both clients.
             d.eval("document.getElementById('b3').click(); 1", [&](std::string) {
               // The roll-up is held back: the list shows every client, each one done.
               d.until_js("document.querySelectorAll('#clients li.done').length === 2", [&] {
                 d.eval("JSON.stringify(Array.prototype.map.call(document.querySelectorAll('#clients li'), "
                        "function (li) { return li.textContent; }).concat([document.getElementById('status').textContent]))",
                        [&](std::string l) {
                          listed = l;
                          d.shot((shots / "batch-clients.png").string(), [&] {
                            // Releasing lets the roll-up page load.
                            win.release.set_value();
                            rollup_step();
                          });
                        });
               });
             });
           });
  });
  gtk.run("");
  for (const auto& f : d.failures) ADD_FAILURE() << f;
  const nlohmann::json tops = nlohmann::json::parse(nlohmann::json::parse(buttons).get<std::string>());
  ASSERT_EQ(tops.size(), 3u) << buttons;
  EXPECT_TRUE(tops[0] == tops[1] && tops[1] == tops[2]) << "the three buttons side by side: " << buttons;
  EXPECT_EQ(nlohmann::json::parse(nlohmann::json::parse(listed).get<std::string>()),
            nlohmann::json::array({"客户 1/2：一号客户完成", "客户 2/2：二号客户完成", "正在批量处理：已完成 2 / 2 户"}))
      << listed;
  EXPECT_EQ(nlohmann::json::parse(nlohmann::json::parse(rows).get<std::string>()),
            nlohmann::json::array({"一号客户 已导出 true", "二号客户 无可读表格 false"}))
      << rows;
  EXPECT_EQ(sorted, "\"二号客户\"") << "the sort changed the order";
  ASSERT_TRUE(api.batch.has_value());
  // 7 is the length of "<title>". The report's file is read to get its title text, which the
  // window title must match.
  const std::string report = test_support::read_file(api.batch->clients[0].report);
  const size_t t0 = report.find("<title>") + 7;
  EXPECT_EQ(title, nlohmann::json(report.substr(t0, report.find("</title>") - t0)).dump()) << "the client's own report";
  EXPECT_EQ(back, "\"← 返回客户汇总\"");
  EXPECT_EQ(home, "\"批量处理多个客户\"");
  EXPECT_EQ(win.opened, std::vector<std::string>{parent.str()});
  // Five loads: home, roll-up, client report, roll-up again, and home.
  EXPECT_EQ(hrefs, std::vector<std::string>(5, "\"about:blank\"")) << "home, roll-up, report, roll-up, home";
  for (const char* f : pictures) EXPECT_GT(fs::exists(shots / f) ? fs::file_size(shots / f) : 0, 0u) << f;
}
