/*
 * Implements the webview Backend and Window on GTK 3 and WebKitGTK, with one window per backend.
 * create_window only stores the spec and its page. run() starts GTK, records the UI thread,
 * creates the CallRunner, builds the window and runs gtk_main(); after the loop ends it keeps
 * iterating until the runner is idle. Window operations from a bridge worker thread are passed to
 * the UI thread through Impl::on_ui, which waits for their result. The signal handlers share the
 * Impl: page messages go to the runner, navigations are filtered, and destroying the window clears
 * window and view and quits the loop.
 */
#include "shell/webview_gtk.h"

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <future>
#include <iostream>
#include <stdexcept>
#include <thread>
#include <utility>

#include "util/failure.h"

namespace webview_gtk {

namespace {

#ifdef NDEBUG
// Debug builds turn on the developer extras, console messages on stdout and the page's context
// menu; release builds turn all three off.
constexpr bool DEBUG_BUILD = false;
#else
constexpr bool DEBUG_BUILD = true;
#endif

// Takes ownership of a GError and turns it into its message.
std::string take_message(GError* err, const char* fallback) {
  // With no error the fallback is returned and nothing is freed; otherwise the message is copied
  // before g_error_free, so the text outlives the error.
  if (!err) return fallback;
  std::string msg = err->message ? err->message : fallback;
  g_error_free(err);
  return msg;
}

// Called from load, run and error_box, so any of them may be the first; the FALSE passed to
// g_setenv keeps a value the user has already set.
void init_gtk() {
  // The DMA-BUF renderer leaves the view blank on X servers without DRI3 (virtual displays,
  // remote sessions); these pages need no GPU, so use the shared-memory path unless told otherwise.
  g_setenv("WEBKIT_DISABLE_DMABUF_RENDERER", "1", FALSE);
  // The static makes gtk_init_check run once per process; a failed first attempt is remembered, so
  // every later call throws as well.
  static bool ok = gtk_init_check(nullptr, nullptr);
  if (!ok) throw failure::UserError("GTK 无法初始化：没有可用的图形显示");
}

// A locked-down web view on its own ephemeral context.
WebKitWebView* new_view() {
  // An ephemeral context keeps no website data on disk, so nothing from one run reaches the next.
  WebKitWebContext* ctx = webkit_web_context_new_ephemeral();
  webkit_web_context_set_cache_model(ctx, WEBKIT_CACHE_MODEL_DOCUMENT_VIEWER);
  WebKitUserContentManager* ucm = webkit_user_content_manager_new();
  auto* view = WEBKIT_WEB_VIEW(
      g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", ctx, "user-content-manager", ucm, nullptr));
  // Drops the references returned by the two _new calls; from here on the context and content
  // manager are reached only through the view.
  g_object_unref(ucm);
  g_object_unref(ctx);
  if (!view) throw failure::UserError("WebKitWebView 无法创建");
  WebKitSettings* s = webkit_web_view_get_settings(view);
  // JavaScript stays on because the bridge script needs it; popups, file-URL access, storage,
  // media and WebGL are all off.
  g_object_set(s, "enable-developer-extras", DEBUG_BUILD, "enable-javascript", TRUE,
               "javascript-can-open-windows-automatically", FALSE, "allow-file-access-from-file-urls", FALSE,
               "allow-universal-access-from-file-urls", FALSE, "enable-html5-database", FALSE,
               "enable-html5-local-storage", FALSE, "enable-page-cache", FALSE, "enable-webaudio", FALSE,
               "enable-webgl", FALSE, "enable-media", FALSE, "enable-back-forward-navigation-gestures", FALSE,
               "enable-write-console-messages-to-stdout", DEBUG_BUILD, nullptr);
  return view;
}

// An unparseable colour gives opaque white, which matches WindowSpec's default "#FFFFFF". For
// example, "#1E1E1E" parses, while "nonsense" becomes {1,1,1,1}.
GdkRGBA parse_colour(const std::string& text) {
  GdkRGBA c{0, 0, 0, 1};
  if (!gdk_rgba_parse(&c, text.c_str())) c = GdkRGBA{1, 1, 1, 1};
  return c;
}

}  // namespace

// State shared by the backend, its Window and the GTK signal handlers, each of which receives this
// Impl as its user data.
struct GtkBackend::Impl {
  // Starts as the constructing thread; run() resets it to the thread that runs the loop.
  std::thread::id ui_thread = std::this_thread::get_id();
  std::optional<webview::WindowSpec> spec;
  std::unique_ptr<webview::Window> ops;
  // Exists only from run() until the loop has drained; on_script_message drops messages while it
  // is null.
  std::unique_ptr<webview::CallRunner> runner;
  GtkWidget* window = nullptr;  // null before run() and after the window closed
  WebKitWebView* view = nullptr;
  std::string html;             // the page to show (kept when set before run())
  // Called on every finished load, including each reload made by load_html.
  std::function<void()> page_loaded;

  // Runs `f` on the UI thread and returns its result; from another thread it waits.
  template <class F>
  auto on_ui(F f) -> decltype(f()) {
    using R = decltype(f());
    // On the UI thread `f` runs directly; queueing it and then waiting would block on a task that
    // only this thread could run.
    if (std::this_thread::get_id() == ui_thread) return f();
    // The task lives on this stack frame; that is valid because done.get() does not return until
    // the loop has run it. An exception thrown by `f` is stored in the future and rethrown here by
    // get().
    std::packaged_task<R()> task(std::move(f));
    auto done = task.get_future();
    // Queues the task on the default main context. If no loop iterates that context, the caller
    // blocks, which is why run() keeps iterating while a call is busy.
    g_main_context_invoke(
        nullptr,
        [](gpointer p) -> gboolean {
          (*static_cast<std::packaged_task<R()>*>(p))();
          return G_SOURCE_REMOVE;
        },
        &task);
    return done.get();
  }

  // The page is kept even without a view, so build() can load it later; with a view it is loaded
  // with the policy under BASE_URI.
  void show_html(const std::string& page) {
    html = page;
    if (view) webkit_web_view_load_html(view, webview::with_policy(page).c_str(), webview::BASE_URI);
  }

  webview::Paths run_chooser(GtkFileChooserAction action, const std::string& title, const char* accept,
                             const std::vector<webview::FileFilter>& filters, bool multiple,
                             const std::string& start) {
    // After on_destroy the window is null, so a dialog requested after closing throws instead of
    // opening without a parent.
    if (!window) throw failure::UserError("窗口已关闭");
    GtkFileChooserNative* dlg =
        gtk_file_chooser_native_new(title.c_str(), GTK_WINDOW(window), action, accept, "取消");
    if (!dlg) throw failure::UserError("对话框无法创建");
    GtkFileChooser* chooser = GTK_FILE_CHOOSER(dlg);
    gtk_file_chooser_set_select_multiple(chooser, multiple);
    gtk_file_chooser_set_local_only(chooser, TRUE);
    // Opening on "Recent" leaves a folder dialog with nothing to choose: start at the folder
    // asked for, else at home.
    const bool start_ok = !start.empty() && g_file_test(start.c_str(), G_FILE_TEST_IS_DIR);
    gtk_file_chooser_set_current_folder(chooser, start_ok ? start.c_str() : g_get_home_dir());
    for (const auto& f : filters) {
      GtkFileFilter* ff = gtk_file_filter_new();
      gtk_file_filter_set_name(ff, f.label.c_str());
      for (const auto& p : f.patterns) gtk_file_filter_add_pattern(ff, p.c_str());
      gtk_file_chooser_add_filter(chooser, ff);  // takes the floating reference
    }
    // Blocks inside the dialog's own loop until it is accepted or dismissed.
    gint answer = gtk_native_dialog_run(GTK_NATIVE_DIALOG(dlg));
    webview::Paths out;
    if (answer == GTK_RESPONSE_ACCEPT) {
      std::vector<std::string> paths;
      GSList* files = gtk_file_chooser_get_filenames(chooser);
      for (GSList* it = files; it; it = it->next) {
        // Each name is copied into a std::string before its GLib buffer is freed; the list itself
        // is freed after the loop.
        paths.emplace_back(static_cast<char*>(it->data));
        g_free(it->data);
      }
      g_slist_free(files);
      // Accepting with nothing chosen gives nullopt, the same as cancelling.
      if (!paths.empty()) out = std::move(paths);
    }
    g_object_unref(dlg);
    return out;
  }

  std::optional<std::string> run_prompt(const std::string& title, const std::string& prompt,
                                        const std::string& initial) {
    if (!window) throw failure::UserError("窗口已关闭");
    GtkWidget* dlg = gtk_dialog_new_with_buttons(title.c_str(), GTK_WINDOW(window),
                                                 static_cast<GtkDialogFlags>(GTK_DIALOG_MODAL | GTK_DIALOG_DESTROY_WITH_PARENT),
                                                 "取消", GTK_RESPONSE_CANCEL, "确定", GTK_RESPONSE_ACCEPT, nullptr);
    if (!dlg) throw failure::UserError("对话框无法创建");
    // Together with activates_default on the entry, pressing Enter accepts the dialog.
    gtk_dialog_set_default_response(GTK_DIALOG(dlg), GTK_RESPONSE_ACCEPT);
    GtkWidget* area = gtk_dialog_get_content_area(GTK_DIALOG(dlg));
    gtk_container_set_border_width(GTK_CONTAINER(area), 12);
    gtk_box_set_spacing(GTK_BOX(area), 8);
    GtkWidget* label = gtk_label_new(prompt.c_str());
    gtk_label_set_line_wrap(GTK_LABEL(label), TRUE);
    gtk_label_set_max_width_chars(GTK_LABEL(label), 40);
    gtk_label_set_xalign(GTK_LABEL(label), 0.0f);
    GtkWidget* entry = gtk_entry_new();
    gtk_entry_set_text(GTK_ENTRY(entry), initial.c_str());
    gtk_entry_set_activates_default(GTK_ENTRY(entry), TRUE);
    gtk_container_add(GTK_CONTAINER(area), label);
    gtk_container_add(GTK_CONTAINER(area), entry);
    gtk_widget_show_all(dlg);
    std::optional<std::string> out;
    // The entry's text is copied here because the dialog and its widgets are destroyed on the next
    // line.
    if (gtk_dialog_run(GTK_DIALOG(dlg)) == GTK_RESPONSE_ACCEPT) out = gtk_entry_get_text(GTK_ENTRY(entry));
    gtk_widget_destroy(dlg);
    return out;
  }

  void build(const std::string& icon);
};

namespace {

// Every operation goes through on_ui; the lambdas capture their arguments by reference, which
// holds because on_ui waits until they have run.
class GtkWindowOps : public webview::Window {
 public:
  explicit GtkWindowOps(GtkBackend::Impl* impl) : impl_(impl) {}

  void load_html(const std::string& html) override {
    impl_->on_ui([&] { impl_->show_html(html); });
  }
  webview::Paths folder_dialog(const std::string& title, const std::string& start) override {
    return impl_->on_ui([&] {
      return impl_->run_chooser(GTK_FILE_CHOOSER_ACTION_SELECT_FOLDER, title, "选择", {}, false, start);
    });
  }
  webview::Paths open_files_dialog(const std::string& title, const std::vector<webview::FileFilter>& filters,
                                   const std::string& start) override {
    return impl_->on_ui([&] {
      return impl_->run_chooser(GTK_FILE_CHOOSER_ACTION_OPEN, title, "打开", filters, true, start);
    });
  }
  void run_script(const std::string& script) override {
    impl_->on_ui([&] {
      // Runs the script without waiting for a result; once the window is closed the view is null
      // and the call does nothing.
      if (impl_->view)
        webkit_web_view_evaluate_javascript(impl_->view, script.c_str(), -1, nullptr, nullptr, nullptr, nullptr,
                                            nullptr);
    });
  }
  std::optional<std::string> ask_text(const std::string& title, const std::string& prompt,
                                      const std::string& initial) override {
    return impl_->on_ui([&] { return impl_->run_prompt(title, prompt, initial); });
  }
  void open_folder(const std::string& path) override {
    impl_->on_ui([&] {
      GError* err = nullptr;
      gchar* uri = g_filename_to_uri(path.c_str(), nullptr, &err);
      // When the path cannot be turned into a URI, `err` is already set and no launch is
      // attempted; either failure is only printed.
      if (uri) g_app_info_launch_default_for_uri(uri, nullptr, &err);
      g_free(uri);
      if (err) std::cerr << "quorvix: 无法打开文件夹 " << path << ": " << take_message(err, "") << "\n";
    });
  }

 private:
  GtkBackend::Impl* impl_;
};

void on_script_message(WebKitUserContentManager*, WebKitJavascriptResult* js, gpointer data) {
  auto* impl = static_cast<GtkBackend::Impl*>(data);
  JSCValue* value = webkit_javascript_result_get_js_value(js);
  // Non-string messages are dropped, and so is every message while no runner exists.
  if (!impl->runner || !jsc_value_is_string(value)) return;
  gchar* body = jsc_value_to_string(value);
  // parse_call copies what it keeps out of the body, so the buffer can be freed as soon as
  // on_message returns.
  impl->runner->on_message(body ? body : "");
  g_free(body);
}

gboolean on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type,
                          gpointer) {
  // Requests to open new windows are always refused; navigations go through is_allowed_navigation,
  // and other decision types keep WebKit's default (FALSE).
  if (type == WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION) {
    webkit_policy_decision_ignore(decision);
    return TRUE;
  }
  if (type == WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION) {
    WebKitNavigationAction* action =
        webkit_navigation_policy_decision_get_navigation_action(WEBKIT_NAVIGATION_POLICY_DECISION(decision));
    WebKitURIRequest* request = webkit_navigation_action_get_request(action);
    const gchar* uri = request ? webkit_uri_request_get_uri(request) : nullptr;
    // A navigation with no URI is refused as well.
    if (!uri || !webview::is_allowed_navigation(uri)) {
      webkit_policy_decision_ignore(decision);
      return TRUE;
    }
  }
  return FALSE;
}

gboolean on_context_menu(WebKitWebView*, WebKitContextMenu*, GdkEvent*, WebKitHitTestResult*, gpointer) {
  // TRUE suppresses the context menu, so only debug builds show it.
  return DEBUG_BUILD ? FALSE : TRUE;
}

void on_load_changed(WebKitWebView*, WebKitLoadEvent event, gpointer data) {
  auto* impl = static_cast<GtkBackend::Impl*>(data);
  if (event == WEBKIT_LOAD_FINISHED && impl->page_loaded) impl->page_loaded();
}

void on_destroy(GtkWidget*, gpointer data) {
  auto* impl = static_cast<GtkBackend::Impl*>(data);
  // Clearing these makes later operations see a closed window: dialogs throw, scripts and
  // settlements are dropped, and close and the destructor do not destroy twice.
  impl->window = nullptr;
  impl->view = nullptr;
  gtk_main_quit();
}

}  // namespace

// Precondition: spec is set, which run() checks before calling this.
void GtkBackend::Impl::build(const std::string& icon) {
  const webview::WindowSpec& s = *spec;
  window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_title(GTK_WINDOW(window), s.title.c_str());
  gtk_window_set_default_size(GTK_WINDOW(window), s.width, s.height);
  GdkGeometry geo{};
  geo.min_width = s.min_width;
  geo.min_height = s.min_height;
  gtk_window_set_geometry_hints(GTK_WINDOW(window), nullptr, &geo, GDK_HINT_MIN_SIZE);
  if (!icon.empty()) {
    GError* err = nullptr;
    if (!gtk_window_set_icon_from_file(GTK_WINDOW(window), icon.c_str(), &err))
      std::cerr << "quorvix: 图标无法读取: " << take_message(err, "") << "\n";
  }
  // The window paints the page colour before the first page is drawn.
  GdkRGBA bg = parse_colour(s.background);
  GtkCssProvider* css = gtk_css_provider_new();
  // The CSS uses the background text as given, and a parse error is ignored (null error argument),
  // so an invalid colour only leaves the default window background.
  std::string rule = "window { background-color: " + s.background + "; }";
  gtk_css_provider_load_from_data(css, rule.c_str(), -1, nullptr);
  gtk_style_context_add_provider(gtk_widget_get_style_context(window), GTK_STYLE_PROVIDER(css),
                                 GTK_STYLE_PROVIDER_PRIORITY_APPLICATION);
  // The style context holds its own reference to the provider after add_provider, so the local one
  // is dropped.
  g_object_unref(css);

  view = new_view();
  webkit_web_view_set_background_color(view, &bg);
  WebKitUserContentManager* ucm = webkit_web_view_get_user_content_manager(view);
  std::vector<std::string> names;
  for (const auto& m : s.bridge) names.push_back(m.name);
  // Injected into the top frame at document start, so window.quorvix exists before any code of the
  // page runs; the names follow bridge order, the same order the runner uses.
  WebKitUserScript* script =
      webkit_user_script_new(webview::bridge_script(names).c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                             WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
  webkit_user_content_manager_add_script(ucm, script);
  webkit_user_script_unref(script);
  if (!s.text_select) {
    WebKitUserStyleSheet* sheet = webkit_user_style_sheet_new(
        "* { -webkit-user-select: none; user-select: none; }", WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
        WEBKIT_USER_STYLE_LEVEL_USER, nullptr, nullptr);
    webkit_user_content_manager_add_style_sheet(ucm, sheet);
    webkit_user_style_sheet_unref(sheet);
  }
  std::string signal = std::string("script-message-received::") + webview::HANDLER;
  // The signal detail must equal HANDLER, the name the injected script posts to; otherwise the
  // messages reach no handler.
  g_signal_connect(ucm, signal.c_str(), G_CALLBACK(on_script_message), this);
  webkit_user_content_manager_register_script_message_handler(ucm, webview::HANDLER);
  g_signal_connect(view, "decide-policy", G_CALLBACK(on_decide_policy), this);
  g_signal_connect(view, "context-menu", G_CALLBACK(on_context_menu), this);
  g_signal_connect(view, "load-changed", G_CALLBACK(on_load_changed), this);
  g_signal_connect(window, "destroy", G_CALLBACK(on_destroy), this);

  gtk_container_add(GTK_CONTAINER(window), GTK_WIDGET(view));
  // Loads the page given to create_window, or the one a load_html call replaced it with before
  // run().
  show_html(html);
  gtk_widget_show_all(window);
}

GtkBackend::GtkBackend() : impl_(std::make_unique<Impl>()) {}

GtkBackend::~GtkBackend() {
  // Destroying emits "destroy", so on_destroy clears the pointers and calls gtk_main_quit.
  if (impl_->window) gtk_widget_destroy(impl_->window);
}

// Checks that GTK starts and that a locked-down view can be created, then discards that view;
// new_view throws if it cannot be made.
void GtkBackend::load() {
  init_gtk();
  GtkWidget* view = GTK_WIDGET(new_view());
  // Sinks the floating reference so the view can be destroyed and then released by the unref that
  // follows.
  g_object_ref_sink(view);
  gtk_widget_destroy(view);
  g_object_unref(view);
}

webview::Window& GtkBackend::create_window(webview::WindowSpec spec) {
  // A second create_window throws, because Impl holds exactly one spec, window and view.
  if (impl_->spec) throw std::logic_error("GtkBackend: one window per backend");
  impl_->html = spec.html;
  impl_->spec = std::move(spec);
  impl_->ops = std::make_unique<GtkWindowOps>(impl_.get());
  return *impl_->ops;
}

void GtkBackend::run(const std::string& icon) {
  if (!impl_->spec) throw std::logic_error("GtkBackend: run() before create_window()");
  init_gtk();
  // on_ui compares against this id, so window operations from the loop thread run directly and all
  // others are queued.
  impl_->ui_thread = std::this_thread::get_id();
  Impl* impl = impl_.get();
  impl->runner = std::make_unique<webview::CallRunner>(
      impl->spec->bridge,
      [](std::function<void()> task) {
        // The task is moved to the heap for the idle source; the destroy notify deletes it after
        // it has run, or if the source is removed before it runs.
        auto* heap = new std::function<void()>(std::move(task));
        g_idle_add_full(
            G_PRIORITY_DEFAULT_IDLE,
            [](gpointer p) -> gboolean {
              (*static_cast<std::function<void()>*>(p))();
              return G_SOURCE_REMOVE;
            },
            heap, [](gpointer p) { delete static_cast<std::function<void()>*>(p); });
      },
      [impl](const std::string& script) {
        // The view is checked on every settlement, so answers that arrive after the window has
        // closed are dropped.
        if (impl->view)
          webkit_web_view_evaluate_javascript(impl->view, script.c_str(), -1, nullptr, nullptr, nullptr,
                                              nullptr, nullptr);
      });
  impl->build(icon);
  gtk_main();
  // A call still running may wait for a window operation: keep serving them until it ends.
  while (impl->runner->busy()) g_main_context_iteration(nullptr, TRUE);
  // The CallRunner destructor joins the last worker thread, which is already idle at this point.
  impl->runner.reset();
}

void GtkBackend::error_box(const std::string& title, const std::string& text) {
  init_gtk();
  // The text is passed through "%s" so that a '%' in it is not read as a format directive.
  GtkWidget* dlg = gtk_message_dialog_new(nullptr, GTK_DIALOG_MODAL, GTK_MESSAGE_ERROR, GTK_BUTTONS_OK, "%s",
                                          text.c_str());
  if (!dlg) throw failure::UserError("消息框无法创建");
  gtk_window_set_title(GTK_WINDOW(dlg), title.c_str());
  // GTK 3 message dialogs no longer draw their type's icon by themselves.
  G_GNUC_BEGIN_IGNORE_DEPRECATIONS
  GtkWidget* icon = gtk_image_new_from_icon_name("dialog-error", GTK_ICON_SIZE_DIALOG);
  gtk_message_dialog_set_image(GTK_MESSAGE_DIALOG(dlg), icon);
  gtk_widget_show(icon);
  G_GNUC_END_IGNORE_DEPRECATIONS
  gtk_dialog_run(GTK_DIALOG(dlg));
  gtk_widget_destroy(dlg);
}

void GtkBackend::on_page_loaded(std::function<void()> fn) { impl_->page_loaded = std::move(fn); }

// Calls done with nullopt when there is no view or evaluation fails, "null" for undefined, and
// otherwise the value as JSON text (for example, "1+1" gives "2"); done stays nullopt if the JSON
// conversion yields nothing.
void GtkBackend::evaluate(const std::string& script, std::function<void(std::optional<std::string>)> done) {
  if (!impl_->view) {
    done(std::nullopt);
    return;
  }
  auto* heap = new std::function<void(std::optional<std::string>)>(std::move(done));
  webkit_web_view_evaluate_javascript(
      impl_->view, script.c_str(), -1, nullptr, nullptr, nullptr,
      [](GObject* src, GAsyncResult* res, gpointer p) {
        // The callback takes ownership of the heap function here, so it is freed on every return
        // path.
        std::unique_ptr<std::function<void(std::optional<std::string>)>> cb(
            static_cast<std::function<void(std::optional<std::string>)>*>(p));
        GError* err = nullptr;
        JSCValue* v = webkit_web_view_evaluate_javascript_finish(WEBKIT_WEB_VIEW(src), res, &err);
        if (!v) {
          g_clear_error(&err);
          (*cb)(std::nullopt);
          return;
        }
        std::optional<std::string> out;
        if (jsc_value_is_undefined(v)) {
          out = "null";
        } else if (gchar* json = jsc_value_to_json(v, 0)) {
          out = json;
          g_free(json);
        }
        g_object_unref(v);
        (*cb)(out);
      },
      heap);
}

// Writes the visible region as PNG; done(false) is called when there is no view, no snapshot or
// the write fails.
void GtkBackend::snapshot(const std::string& png_path, std::function<void(bool)> done) {
  if (!impl_->view) {
    done(false);
    return;
  }
  struct Job {
    std::string path;
    std::function<void(bool)> done;
  };
  auto* job = new Job{png_path, std::move(done)};
  webkit_web_view_get_snapshot(
      impl_->view, WEBKIT_SNAPSHOT_REGION_VISIBLE, WEBKIT_SNAPSHOT_OPTIONS_NONE, nullptr,
      [](GObject* src, GAsyncResult* res, gpointer p) {
        // Owns the job from here on, so the path and callback are freed after done has run.
        std::unique_ptr<Job> j(static_cast<Job*>(p));
        GError* err = nullptr;
        cairo_surface_t* surface = webkit_web_view_get_snapshot_finish(WEBKIT_WEB_VIEW(src), res, &err);
        bool ok = false;
        if (surface) {
          ok = cairo_surface_write_to_png(surface, j->path.c_str()) == CAIRO_STATUS_SUCCESS;
          cairo_surface_destroy(surface);
        }
        g_clear_error(&err);
        j->done(ok);
      },
      job);
}

void GtkBackend::close() {
  // Same as closing the window: on_destroy clears the pointers and ends gtk_main, and after that
  // the call does nothing.
  if (impl_->window) gtk_widget_destroy(impl_->window);
}

}  // namespace webview_gtk
