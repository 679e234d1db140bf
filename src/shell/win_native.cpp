/*
 * Runs a native Win32 window that takes books (a folder, chosen files, a drop, or a parent folder
 * of client folders), analyses them on a worker thread, and shows progress and results on four
 * pages that share one set of child controls. App owns the window and all run state. The worker
 * reaches the UI only through window messages: WM_STAGE and WM_CLIENT are posted, WM_ON_UI is
 * sent, and WM_DONE is posted last. A generation counter lets the UI drop answers from a cancelled
 * or superseded run. A start method joins the previous worker before it launches a new one, and
 * finish() reads what the worker stored through on_ui. An optional action list drives the same
 * window from a timer, records what happened, and makes run() return 1 when any action failed.
 */
#include "shell/win_native.h"

#include <windows.h>
#include <commctrl.h>
#include <shellapi.h>
#include <objbase.h>

#include <atomic>
#include <chrono>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>

#include "deduction/rd_taxyear.h"
#include "pipeline/rd_batch.h"
#include "pipeline/rd_router.h"
#include "quorvix_version.h"
#include "shell/app_webview.h"
#include "shell/win_shell.h"
#include "util/failure.h"
#include "util/money.h"
#include "util/progress.h"
#include "util/text.h"
#include "util/text_path.h"

namespace win_native {

namespace fs = std::filesystem;
using win_shell::utf8;
using win_shell::wide;

namespace {

// Window class name, registered in run() and passed to CreateWindowExW there.
const wchar_t* const CLASS = L"QuorvixNative";

// Messages from the worker thread to the window.
constexpr UINT WM_STAGE = WM_APP + 1;    // lParam: std::string* of the stage line, wParam: Stage*
constexpr UINT WM_DONE = WM_APP + 2;     // the run has ended; lParam: generation
constexpr UINT WM_ON_UI = WM_APP + 3;    // lParam: std::function<void()>* run on the UI thread (sent)
constexpr UINT WM_CLIENT = WM_APP + 4;   // lParam: std::string* of a batch client's line, wParam: index
// Timer id for the action list: set in run(), handled in WM_TIMER, and skipped by snap() while it
// waits.
constexpr UINT_PTR HOOK_TIMER = 7;

// Child window ids, passed as the HMENU of each control so item() can find them with GetDlgItem;
// they count up from 100 in this order.
enum Id : int {
  ID_NOTICE = 100, ID_TITLE, ID_SUB, ID_FOLDER, ID_FILES, ID_BATCH, ID_HINT, ID_PERIOD_LABEL, ID_PERIOD,
  ID_PREV_LABEL, ID_PREV_PATH, ID_PREV_PICK, ID_PREV_CLEAR, ID_STATUS, ID_DETAIL, ID_VERSION,
  ID_STAGE, ID_ROWS, ID_BAR, ID_CANCEL,
  ID_HEAD, ID_FIGURES, ID_PACKAGE, ID_TODO_LABEL, ID_TODO, ID_REPORT, ID_OPEN_PKG, ID_OPEN_TODO, ID_BACK,
  ID_BATCH_HEAD, ID_CLIENTS, ID_ROLLUP, ID_PARENT, ID_BATCH_BACK,
};

// Which group of controls is visible; show() hides every control of the other pages.
enum class Page { Home, Busy, Result, Batch };

// The choices of the home page that shape a run.
struct Choices {
  rd_taxyear::Period period = rd_taxyear::Period::Year;
  std::string previous;  // the previous package (folder, zip or workbook); "" none
};

// The options a single run and a batch get from the home page's choices. The previous package
// goes to a single run; a batch reads the carry-forward workbook inside each client's folder.
void apply(const Choices& c, rd_router::Options& opt) {
  opt.period = c.period;
  opt.previous = c.previous;
}
void apply(const Choices& c, rd_batch::Options& opt) { opt.period = c.period; }

// One row of CONTROLS. all_pages shows the control on every page, but only while the notice text
// is non-empty.
struct Control {
  int id;
  const wchar_t* cls;
  const wchar_t* text;
  DWORD style;
  Page page;
  bool all_pages = false;
};

// Every control, with the page it belongs to; layout() places them.
const Control CONTROLS[] = {
    {ID_NOTICE, L"STATIC", L"", SS_LEFT, Page::Home, true},
    {ID_TITLE, L"STATIC", L"Quorvix　研发费用归集与辅助账", SS_LEFT, Page::Home},
    {ID_SUB, L"STATIC", L"把账套导进来，出一套研发支出辅助账、A107012 申报表和申报包。全程在本机运行，数据不上传。", SS_LEFT, Page::Home},
    {ID_FOLDER, L"BUTTON", L"选择账套文件夹", BS_DEFPUSHBUTTON | WS_TABSTOP, Page::Home},
    {ID_FILES, L"BUTTON", L"选择文件", BS_PUSHBUTTON | WS_TABSTOP, Page::Home},
    {ID_BATCH, L"BUTTON", L"批量处理多个客户", BS_PUSHBUTTON | WS_TABSTOP, Page::Home},
    {ID_HINT, L"STATIC", L"也可以把账套文件夹或文件直接拖到这个窗口里。批量处理：每个客户的账套各放一个子文件夹，选它们所在的上级文件夹。", SS_LEFT, Page::Home},
    {ID_PERIOD_LABEL, L"STATIC", L"申报期间", SS_LEFT, Page::Home},
    {ID_PERIOD, L"COMBOBOX", L"", CBS_DROPDOWNLIST | WS_TABSTOP | WS_VSCROLL, Page::Home},
    {ID_PREV_LABEL, L"STATIC", L"上年申报包（可选）", SS_LEFT, Page::Home},
    {ID_PREV_PATH, L"STATIC", L"未选择", SS_LEFT | SS_PATHELLIPSIS, Page::Home},
    {ID_PREV_PICK, L"BUTTON", L"选择…", BS_PUSHBUTTON | WS_TABSTOP, Page::Home},
    {ID_PREV_CLEAR, L"BUTTON", L"清除", BS_PUSHBUTTON | WS_TABSTOP, Page::Home},
    {ID_STATUS, L"STATIC", L"", SS_LEFT, Page::Home},
    {ID_DETAIL, L"STATIC", L"", SS_LEFT, Page::Home},
    {ID_VERSION, L"STATIC", L"", SS_LEFT, Page::Home},
    {ID_STAGE, L"STATIC", L"", SS_LEFT, Page::Busy},
    {ID_ROWS, L"STATIC", L"", SS_LEFT | SS_PATHELLIPSIS, Page::Busy},
    {ID_BAR, PROGRESS_CLASSW, L"", 0, Page::Busy},
    {ID_CANCEL, L"BUTTON", L"取消", BS_PUSHBUTTON | WS_TABSTOP, Page::Busy},
    {ID_HEAD, L"STATIC", L"", SS_LEFT, Page::Result},
    {ID_FIGURES, L"STATIC", L"", SS_LEFT, Page::Result},
    {ID_PACKAGE, L"STATIC", L"", SS_LEFT | SS_PATHELLIPSIS, Page::Result},
    {ID_TODO_LABEL, L"STATIC", L"需要处理", SS_LEFT, Page::Result},
    // A read-only edit rather than a list: the lines are sentences and must wrap to be read whole.
    {ID_TODO, L"EDIT", L"", ES_MULTILINE | ES_READONLY | WS_VSCROLL | WS_BORDER | WS_TABSTOP, Page::Result},
    {ID_REPORT, L"BUTTON", L"打开报告", BS_DEFPUSHBUTTON | WS_TABSTOP, Page::Result},
    {ID_OPEN_PKG, L"BUTTON", L"打开申报包文件夹", BS_PUSHBUTTON | WS_TABSTOP, Page::Result},
    {ID_OPEN_TODO, L"BUTTON", L"打开待确认凭证清单", BS_PUSHBUTTON | WS_TABSTOP, Page::Result},
    {ID_BACK, L"BUTTON", L"返回", BS_PUSHBUTTON | WS_TABSTOP, Page::Result},
    {ID_BATCH_HEAD, L"STATIC", L"", SS_LEFT, Page::Batch},
    {ID_CLIENTS, L"LISTBOX", L"", LBS_NOINTEGRALHEIGHT | LBS_NOSEL | WS_VSCROLL | WS_HSCROLL | WS_BORDER, Page::Batch},
    {ID_ROLLUP, L"BUTTON", L"打开客户汇总", BS_DEFPUSHBUTTON | WS_TABSTOP, Page::Batch},
    {ID_PARENT, L"BUTTON", L"打开上级文件夹", BS_PUSHBUTTON | WS_TABSTOP, Page::Batch},
    {ID_BATCH_BACK, L"BUTTON", L"返回", BS_PUSHBUTTON | WS_TABSTOP, Page::Batch},
};

// Thrown from the progress sink when the user cancelled: it ends the analysis at its next stage.
struct Cancelled {};

// Progress numbers carried by WM_STAGE: writing marks the export stage, and k of n sets the
// determinate bar. The sink allocates it on the heap and the WM_STAGE handler frees it.
struct Stage {
  bool writing = false;
  int64_t k = 0, n = 0;
};

// Owns the main window, its fonts and brush, the choices, the worker thread and what the last run
// produced. All members except cancel_ and busy_ are touched only on the UI thread; the worker
// writes results through on_ui.
class App {
 public:
  explicit App(const Options& opt) : opt_(opt) {}
  int run();

 private:
  static LRESULT CALLBACK proc(HWND h, UINT msg, WPARAM wp, LPARAM lp);
  LRESULT handle(UINT msg, WPARAM wp, LPARAM lp);

  // Finds a child control by one of the Id values.
  HWND item(int id) const { return ::GetDlgItem(hwnd_, id); }
  void set_text(int id, const std::string& s) { ::SetWindowTextW(item(id), wide(s).c_str()); }
  // Reads the length first, reserves one more wide char for the terminator, then trims to the
  // length so the UTF-8 result has no trailing NUL.
  std::string text_of(int id) const {
    HWND c = item(id);
    const int n = ::GetWindowTextLengthW(c);
    std::wstring w(static_cast<size_t>(n) + 1, L'\0');
    ::GetWindowTextW(c, w.data(), n + 1);
    w.resize(static_cast<size_t>(n));
    return utf8(w);
  }
  // Scales a 96-dpi design size to the current dpi; at 144 dpi, px(24) = 24 * 144 / 96 = 36.
  int px(int v) const { return ::MulDiv(v, dpi_, 96); }

  void create_controls();
  void make_fonts();
  void layout();
  void show(Page p);
  void say(const std::string& headline, const std::string& detail = "");

  // A dialog of the home page, opening where the same dialog was last used and remembering where
  // it ended; nullopt when cancelled or when it failed (the status line then says why).
  enum class Kind { Folder, Files, Package };
  webview::Paths dialog(const char* which, Kind kind, const std::string& title,
                        const std::vector<webview::FileFilter>& filters = {});
  // The three ways in and the choices.
  void pick_folder();
  void pick_files();
  void pick_batch();
  void pick_previous();
  void on_drop(HDROP drop);

  void analyse(std::vector<std::string> paths);
  void batch(const std::string& parent);
  void finish();
  void cancel();
  std::optional<std::string> ask_year(const std::string& why);
  // Uses SendMessageW, which blocks until the UI thread has run fn. Because of that, the address
  // of this parameter stays valid, and lambdas that capture the worker's locals by reference can
  // assign to them safely.
  void on_ui(std::function<void()> fn) { ::SendMessageW(hwnd_, WM_ON_UI, 0, reinterpret_cast<LPARAM>(&fn)); }

  void show_result();
  void open(const std::string& what, const std::string& path);
  std::string folders_file();

  // The test hook.
  void hook_step();
  bool hook_do(const native_view::Action& a);
  bool snap(const std::string& file);
  void record(const std::string& line);

  Options opt_;
  HWND hwnd_ = nullptr;
  int dpi_ = 96;
  // Made by make_fonts() and remade on a dpi change; deleted at the end of run().
  HFONT font_ = nullptr, bold_ = nullptr, big_ = nullptr, small_ = nullptr;
  // White background brush handed back for static controls in WM_CTLCOLORSTATIC.
  HBRUSH white_ = nullptr;
  Page page_ = Page::Home;
  Choices choices_;
  // Filled lazily by folders_file().
  std::string folders_file_;

  // The running analysis or batch; `generation_` tells a late answer from a cancelled run.
  std::thread worker_;
  // Set by the UI thread; the worker's progress sink reads it.
  std::atomic<bool> cancel_{false};
  // True from analyse() or batch() until finish() or cancel(); blocks a second start.
  std::atomic<bool> busy_{false};
  unsigned generation_ = 0;
  std::vector<std::string> paths_;
  // Fields from here to no_entries_ are written on the UI thread by the worker's on_ui callback
  // and read by finish() and the result page.
  std::optional<rd_result::Result> result_;
  std::string package_;
  std::vector<std::string> written_;
  std::optional<failure::Description> export_failure_;
  std::optional<failure::Description> failed_;
  std::string no_entries_;
  // Picks the batch or single branch in finish() and decides which progress messages (WM_STAGE or
  // WM_CLIENT) are still applied.
  bool batch_run_ = false;
  std::optional<rd_batch::Batch> batch_;
  // The final list rows, kept for the "panel" action.
  std::vector<std::string> client_lines_;

  // The hook.
  size_t next_ = 0;
  // One scripted answer for the year question, used once and then cleared.
  std::optional<std::string> hook_year_;
  std::chrono::steady_clock::time_point wait_until_{};
  bool waiting_ = false;
  // Number of failed actions; a non-zero count makes run() return 1.
  int failures_ = 0;
};

// Registers the class, creates a window whose client area is 880x660 design pixels, builds the
// controls, shows Home and pumps messages until WM_QUIT.
int App::run() {
  ::CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);
  INITCOMMONCONTROLSEX icc{sizeof icc, ICC_PROGRESS_CLASS | ICC_STANDARD_CLASSES};
  ::InitCommonControlsEx(&icc);
  HINSTANCE self = ::GetModuleHandleW(nullptr);
  WNDCLASSEXW wc{sizeof wc};
  wc.lpfnWndProc = proc;
  wc.hInstance = self;
  wc.hCursor = ::LoadCursorW(nullptr, IDC_ARROW);
  wc.hbrBackground = reinterpret_cast<HBRUSH>(COLOR_WINDOW + 1);
  wc.lpszClassName = CLASS;
  wc.hIcon = static_cast<HICON>(::LoadImageW(self, MAKEINTRESOURCEW(1), IMAGE_ICON, ::GetSystemMetrics(SM_CXICON),
                                             ::GetSystemMetrics(SM_CYICON), LR_DEFAULTCOLOR));
  wc.hIconSm = static_cast<HICON>(::LoadImageW(self, MAKEINTRESOURCEW(1), IMAGE_ICON, ::GetSystemMetrics(SM_CXSMICON),
                                               ::GetSystemMetrics(SM_CYSMICON), LR_DEFAULTCOLOR));
  ::RegisterClassExW(&wc);
  white_ = ::CreateSolidBrush(RGB(255, 255, 255));
  // The first dpi comes from the system. It is re-read from the window once it exists, because the
  // window may open on a monitor with another dpi.
  dpi_ = win_shell::dpi_of(nullptr);
  RECT r{0, 0, px(880), px(660)};
  ::AdjustWindowRectEx(&r, WS_OVERLAPPEDWINDOW, FALSE, 0);
  // Passing this as the create parameter lets proc attach the App at WM_NCCREATE.
  hwnd_ = ::CreateWindowExW(WS_EX_ACCEPTFILES, CLASS, wide(app_webview::window_title()).c_str(), WS_OVERLAPPEDWINDOW,
                            CW_USEDEFAULT, CW_USEDEFAULT, r.right - r.left, r.bottom - r.top, nullptr, nullptr, self, this);
  if (!hwnd_) return 1;
  const int window_dpi = win_shell::dpi_of(hwnd_);
  // Resizes to keep 880x660 design pixels at the window's dpi; at 144 dpi the client area becomes
  // 1320x990.
  if (window_dpi != dpi_) {
    dpi_ = window_dpi;
    RECT s{0, 0, px(880), px(660)};
    ::AdjustWindowRectEx(&s, WS_OVERLAPPEDWINDOW, FALSE, 0);
    ::SetWindowPos(hwnd_, nullptr, 0, 0, s.right - s.left, s.bottom - s.top, SWP_NOMOVE | SWP_NOZORDER);
  }
  // Fonts come before the controls because create_controls() sends font_ to each one.
  make_fonts();
  create_controls();
  layout();
  show(Page::Home);
  ::ShowWindow(hwnd_, SW_SHOWNORMAL);
  ::UpdateWindow(hwnd_);
  ::SetForegroundWindow(hwnd_);
  // Paths given at start-up begin a run at once, with the choices as restored by
  // create_controls().
  if (!opt_.open.empty()) analyse(opt_.open);
  // Every 100 ms the timer runs one hook_step.
  if (!opt_.actions.empty()) ::SetTimer(hwnd_, HOOK_TIMER, 100, nullptr);
  MSG msg;
  while (::GetMessageW(&msg, nullptr, 0, 0) > 0) {
    // IsDialogMessageW gives Tab moves between WS_TABSTOP controls and Enter for the default push
    // button.
    if (::IsDialogMessageW(hwnd_, &msg)) continue;
    ::TranslateMessage(&msg);
    ::DispatchMessageW(&msg);
  }
  // A run still going on is asked to stop; its answer goes nowhere.
  cancel_ = true;
  // Cancellation only takes effect at the sink's next Stage event, so this join can wait until the
  // analysis reaches one.
  if (worker_.joinable()) worker_.join();
  for (HFONT f : {font_, bold_, big_, small_})
    if (f) ::DeleteObject(f);
  ::DeleteObject(white_);
  return failures_ > 0 ? 1 : 0;
}

// Deletes the previous fonts before making new ones, so it can be called again on a dpi change;
// the size numbers go with dpi_ to win_shell::ui_font.
void App::make_fonts() {
  for (HFONT f : {font_, bold_, big_, small_})
    if (f) ::DeleteObject(f);
  font_ = win_shell::ui_font(dpi_, 10);
  bold_ = win_shell::ui_font(dpi_, 11, true);
  big_ = win_shell::ui_font(dpi_, 16, true);
  small_ = win_shell::ui_font(dpi_, 9);
}

// Creates every control at 10x10 without WS_VISIBLE; layout() places them and show() reveals one
// page. The default font is then overridden for headings, the title and small print.
void App::create_controls() {
  HINSTANCE self = ::GetModuleHandleW(nullptr);
  for (const Control& c : CONTROLS) {
    HWND h = ::CreateWindowExW(0, c.cls, c.text, WS_CHILD | c.style, 0, 0, 10, 10, hwnd_,
                               reinterpret_cast<HMENU>(static_cast<INT_PTR>(c.id)), self, nullptr);
    ::SendMessageW(h, WM_SETFONT, reinterpret_cast<WPARAM>(font_), FALSE);
  }
  for (int id : {ID_HEAD, ID_BATCH_HEAD, ID_STAGE, ID_TODO_LABEL, ID_STATUS})
    ::SendMessageW(item(id), WM_SETFONT, reinterpret_cast<WPARAM>(bold_), FALSE);
  ::SendMessageW(item(ID_TITLE), WM_SETFONT, reinterpret_cast<WPARAM>(big_), FALSE);
  for (int id : {ID_VERSION, ID_HINT, ID_DETAIL, ID_PACKAGE})
    ::SendMessageW(item(id), WM_SETFONT, reinterpret_cast<WPARAM>(small_), FALSE);
  set_text(ID_NOTICE, opt_.notice);
  set_text(ID_VERSION, std::string("版本 v") + QUORVIX_VERSION);
  // The periods as the tax-year table names them, chosen as last time.
  const std::string period = app_webview::last_folder(folders_file(), "period");
  const auto& periods = rd_taxyear::PERIODS;
  for (const auto& p : periods)
    ::SendMessageW(item(ID_PERIOD), CB_ADDSTRING, 0, reinterpret_cast<LPARAM>(wide(p.choice).c_str()));
  size_t at = 0;
  // The loop keeps the last matching index.
  for (size_t i = 0; i < periods.size(); ++i)
    if (period == periods[i].key) at = i;
  choices_.period = periods[at].period;
  ::SendMessageW(item(ID_PERIOD), CB_SETCURSEL, at, 0);
  ::SendMessageW(item(ID_BAR), PBM_SETRANGE32, 0, 100);
}

// Places the controls of every page at once, hidden ones too, so switching pages never needs a new
// layout. All pages start at top, below the notice.
void App::layout() {
  RECT rc;
  ::GetClientRect(hwnd_, &rc);
  const int W = rc.right, H = rc.bottom;
  const int m = px(24);
  const int w = W - 2 * m;
  auto put = [&](int id, int x, int y, int cw, int ch) { ::MoveWindow(item(id), x, y, cw, ch, TRUE); };
  int y = px(14);
  // A present notice is 40 px tall and pushes the pages down by 48; an absent one gets zero
  // height.
  if (!opt_.notice.empty()) {
    put(ID_NOTICE, m, y, w, px(40));
    y += px(48);
  } else {
    put(ID_NOTICE, m, y, w, 0);
  }
  const int top = y;
  // Home.
  put(ID_TITLE, m, y + px(6), w, px(34));
  put(ID_SUB, m, y + px(46), w, px(40));
  // Three start buttons in one row, 200, 150 and 200 wide with a 14 gap; at 96 dpi the batch
  // button starts at 24+200+14+150+14 = 402.
  const int bw = px(200), bh = px(44), gap = px(14);
  int by = y + px(98);
  put(ID_FOLDER, m, by, bw, bh);
  put(ID_FILES, m + bw + gap, by, px(150), bh);
  put(ID_BATCH, m + bw + gap + px(150) + gap, by, bw, bh);
  put(ID_HINT, m, by + bh + px(10), w, px(40));
  int cy = by + bh + px(64);
  put(ID_PERIOD_LABEL, m, cy + px(4), px(150), px(24));
  // For a drop-down list this height is the opened list; the closed box keeps the control's own
  // height.
  put(ID_PERIOD, m + px(160), cy, px(260), px(200));
  cy += px(40);
  put(ID_PREV_LABEL, m, cy + px(4), px(150), px(24));
  // The path label leaves 190 px on the right for the two buttons, placed at W-m-180 and W-m-86.
  put(ID_PREV_PATH, m + px(160), cy + px(4), w - px(160) - px(190), px(24));
  put(ID_PREV_PICK, W - m - px(180), cy, px(86), px(30));
  put(ID_PREV_CLEAR, W - m - px(86), cy, px(86), px(30));
  cy += px(52);
  put(ID_STATUS, m, cy, w, px(48));
  put(ID_DETAIL, m, cy + px(50), w, px(36));
  // The version line is anchored to the bottom edge rather than flowing with the rest.
  put(ID_VERSION, m, H - px(30), w, px(22));
  // Analysing.
  put(ID_STAGE, m, top + px(60), w, px(30));
  put(ID_ROWS, m, top + px(96), w, px(26));
  put(ID_BAR, m, top + px(134), w, px(22));
  put(ID_CANCEL, m, top + px(176), px(120), px(36));
  // Result.
  put(ID_HEAD, m, top + px(6), w, px(30));
  put(ID_FIGURES, m, top + px(40), w, px(112));
  put(ID_PACKAGE, m, top + px(156), w, px(22));
  put(ID_TODO_LABEL, m, top + px(186), w, px(26));
  // The bottom button row sits 60 px above the bottom edge.
  const int buttons_y = H - px(60);
  put(ID_TODO, m, top + px(214), w, std::max(px(60), buttons_y - px(12) - (top + px(214))));
  int bx = m;
  // Buttons run left to right with their design widths and a 12 px gap between them.
  for (auto [id, width] : {std::pair{ID_REPORT, 130}, {ID_OPEN_PKG, 170}, {ID_OPEN_TODO, 190}, {ID_BACK, 100}}) {
    put(id, bx, buttons_y, px(width), px(38));
    bx += px(width) + px(12);
  }
  // Batch.
  put(ID_BATCH_HEAD, m, top + px(6), w, px(30));
  put(ID_CLIENTS, m, top + px(44), w, std::max(px(60), buttons_y - px(12) - (top + px(44))));
  bx = m;
  for (auto [id, width] : {std::pair{ID_ROLLUP, 150}, {ID_PARENT, 150}, {ID_BATCH_BACK, 100}}) {
    put(id, bx, buttons_y, px(width), px(38));
    bx += px(width) + px(12);
  }
}

// Shows only the controls of page p (plus the notice when there is one), focuses the page's main
// button, and repaints.
void App::show(Page p) {
  page_ = p;
  for (const Control& c : CONTROLS) {
    const bool visible = c.page == p || (c.all_pages && !opt_.notice.empty());
    ::ShowWindow(item(c.id), visible ? SW_SHOW : SW_HIDE);
  }
  const int focus = p == Page::Home ? ID_FOLDER : p == Page::Busy ? ID_CANCEL : p == Page::Result ? ID_REPORT : ID_ROLLUP;
  ::SetFocus(item(focus));
  ::InvalidateRect(hwnd_, nullptr, TRUE);
}

// The headline goes to the bold status line in the danger colour, the detail to the small grey
// line below it; "" clears either one.
void App::say(const std::string& headline, const std::string& detail) {
  set_text(ID_STATUS, headline);
  set_text(ID_DETAIL, detail);
}

// Computed once and cached for the rest of the session.
std::string App::folders_file() {
  if (folders_file_.empty()) folders_file_ = app_webview::default_folders_file();
  return folders_file_;
}

// Both Folder and Package use the folder dialog; only Files uses the file dialog with filters. A
// thrown error goes to the status line and yields nullopt, like a cancelled dialog does.
webview::Paths App::dialog(const char* which, Kind kind, const std::string& title,
                           const std::vector<webview::FileFilter>& filters) {
  webview::Paths chosen;
  const bool folder = kind != Kind::Files;
  try {
    const std::string start = app_webview::last_folder(folders_file(), which);
    chosen = folder ? win_shell::folder_dialog(hwnd_, title, start) : win_shell::files_dialog(hwnd_, title, filters, start);
  } catch (const std::exception& e) {
    say(std::string(folder ? "打开文件夹对话框失败：" : "打开文件对话框失败：") + e.what());
    return std::nullopt;
  }
  if (!chosen) return std::nullopt;
  // The next dialog opens where this one ended: in the chosen folder, or where the chosen files
  // or the chosen package lie.
  const std::string& first = chosen->front();
  // A folder pick remembers the folder itself; files and packages remember their parent, so
  // picking C:\books\a.csv remembers C:\books.
  app_webview::remember_folder(folders_file(), which,
                               kind == Kind::Folder ? first : text::path_str(text::to_path(first).parent_path()));
  return chosen;
}

// Starts nothing while a run is going on; the same applies to the two pickers below.
void App::pick_folder() {
  if (busy_) return;
  if (auto chosen = dialog("import", Kind::Folder, app_webview::IMPORT_FOLDER_TITLE)) analyse({chosen->front()});
}

void App::pick_files() {
  if (busy_) return;
  if (auto chosen = dialog("import", Kind::Files, app_webview::IMPORT_FILES_TITLE, app_webview::file_filters()))
    analyse(*chosen);
}

void App::pick_batch() {
  if (busy_) return;
  if (auto chosen = dialog("batch", Kind::Folder, app_webview::BATCH_TITLE)) batch(chosen->front());
}

// Only sets the choice and clears the status; the next single run uses it through apply().
void App::pick_previous() {
  auto chosen = dialog("previous", Kind::Package, app_webview::PREVIOUS_TITLE);
  if (!chosen) return;
  choices_.previous = chosen->front();
  set_text(ID_PREV_PATH, choices_.previous);
  say("");
}

// Passing 0xFFFFFFFF as the index returns the file count. Each path is sized first, then read into
// a buffer with room for the terminator, then trimmed.
void App::on_drop(HDROP drop) {
  std::vector<std::string> paths;
  const UINT n = ::DragQueryFileW(drop, 0xFFFFFFFF, nullptr, 0);
  for (UINT i = 0; i < n; ++i) {
    const UINT len = ::DragQueryFileW(drop, i, nullptr, 0);
    std::wstring w(len + 1, L'\0');
    ::DragQueryFileW(drop, i, w.data(), len + 1);
    w.resize(len);
    paths.push_back(utf8(w));
  }
  ::DragFinish(drop);
  // DragFinish has already released the drop, so an ignored drop still frees its handle.
  if (busy_ || paths.empty() || page_ == Page::Busy) return;
  analyse(paths);
}

// Resets every single-run field, shows the Busy page with a marquee bar, and starts the worker
// with a new generation.
void App::analyse(std::vector<std::string> paths) {
  if (busy_) return;
  // The old worker must be joined before worker_ is assigned: assigning to a joinable std::thread
  // calls std::terminate.
  if (worker_.joinable()) worker_.join();
  busy_ = true;
  cancel_ = false;
  batch_run_ = false;
  const unsigned gen = ++generation_;
  paths_ = paths;
  result_.reset();
  written_.clear();
  package_.clear();
  export_failure_.reset();
  failed_.reset();
  no_entries_.clear();
  say("");
  set_text(ID_STAGE, "正在读表并归集…");
  set_text(ID_ROWS, "");
  HWND bar = item(ID_BAR);
  ::SetWindowLongPtrW(bar, GWL_STYLE, ::GetWindowLongPtrW(bar, GWL_STYLE) | PBS_MARQUEE);
  ::SendMessageW(bar, PBM_SETMARQUEE, TRUE, 30);
  ::EnableWindow(item(ID_CANCEL), TRUE);
  show(Page::Busy);
  rd_router::Options options;
  apply(choices_, options);
  // Paths and options are copied into the thread; mutable lets the thread set options.year after
  // asking.
  worker_ = std::thread([this, gen, paths, options]() mutable {
    HWND h = hwnd_;
    std::atomic<bool>& cancel = cancel_;
    // Shared, so every copy of the sink sees one time stamp.
    auto last = std::make_shared<std::chrono::steady_clock::time_point>();
    progress::set_sink([h, &cancel, last](const progress::Event& e) {
      // Only Stage events throw, so after a cancel, reading and writing go on until the next stage
      // boundary.
      if (cancel && e.kind == progress::Event::Stage) throw Cancelled{};
      const auto now = std::chrono::steady_clock::now();
      // Reading events with a count above zero pass at most once per 100 ms; the first one (count
      // 0) and every other kind always pass.
      if (e.kind == progress::Event::Reading && e.count > 0 && now - *last < std::chrono::milliseconds(100)) return;
      *last = now;
      // Both heap objects belong to the WM_STAGE handler, which frees them.
      auto* st = new Stage{e.kind == progress::Event::Writing, e.count, e.total};
      ::PostMessageW(h, WM_STAGE, reinterpret_cast<WPARAM>(st), reinterpret_cast<LPARAM>(new std::string(progress::describe(e))));
    });
    std::optional<rd_result::Result> res;
    std::optional<failure::Description> failed, export_failed;
    std::string package;
    std::vector<std::string> written;
    try {
      res.emplace(rd_router::analyze(paths, options));
      // The year question runs on the UI thread; because on_ui sends, the worker waits here for
      // the answer.
      if (res->year_unknown && !cancel) {
        std::optional<std::string> year;
        const std::string why = res->year_reason;
        on_ui([&] { year = ask_year(why); });
        if (!year) {
          // Without a year nothing is computed: the home page says so.
          res.reset();
          failed = failure::Description{"无法确定账套所属年度：" + why +
                                            "。没有填写年度，未生成报告；可以把年份写进文件名（如「凭证明细-2024年.csv」），或重新选择后在询问时填写年度。",
                                        ""};
        } else {
          options.year = *year;
          // The whole analysis runs again with the year now fixed.
          res.emplace(rd_router::analyze(paths, options));
        }
      }
      // Exports only when there are rows and no cancel. The package goes beside the books: inside
      // a chosen folder, or beside a chosen file, so D:\a\books.xlsx puts it under D:\a.
      if (res && !res->rows.empty() && !cancel) {
        // As the command line does: the package beside the books.
        std::error_code ec;
        const fs::path first = text::to_path(paths.front());
        const fs::path base = fs::is_directory(first, ec) ? first : first.parent_path();
        package = text::path_str(base / text::to_path(rd_router::package_dir_name(res->year, res->period)));
        // If the export fails, the result is kept and the package path cleared, so the result page
        // shows the failure in place of the path.
        try {
          written = rd_router::export_package(*res, package);
        } catch (const std::exception& e) {
          export_failed = failure::describe(e, failure::export_into(package));
          package.clear();
        }
      }
    } catch (const Cancelled&) {
      res.reset();
    } catch (const std::exception& e) {
      failed = failure::describe(e, failure::analysis(paths));
    }
    // The sink is cleared before answering, so later progress events are no longer posted for this
    // run.
    progress::set_sink({});
    // Runs on the UI thread. A generation that has moved on, after a cancel or a newer run, drops
    // everything this run found.
    on_ui([&] {
      if (gen != generation_) return;
      if (res) result_ = std::move(res);
      failed_ = failed;
      export_failure_ = export_failed;
      package_ = package;
      written_ = std::move(written);
    });
    ::PostMessageW(h, WM_DONE, 0, static_cast<LPARAM>(gen));
  });
}

// Checks for client folders on the UI thread first; no subfolders or an error only writes the
// status line, and no page switch or worker follows.
void App::batch(const std::string& parent) {
  if (busy_) return;
  try {
    if (rd_batch::client_folders(parent).empty()) {
      say("「" + parent + "」里没有子文件夹。批量处理时每个客户的账套各放一个子文件夹，再选它们所在的上级文件夹。");
      return;
    }
  } catch (const std::exception& e) {
    const failure::Description d = failure::describe(e);
    say("无法批量处理：" + d.headline, d.detail);
    return;
  }
  if (worker_.joinable()) worker_.join();
  busy_ = true;
  cancel_ = false;
  batch_run_ = true;
  const unsigned gen = ++generation_;
  batch_.reset();
  client_lines_.clear();
  failed_.reset();
  ::SendMessageW(item(ID_CLIENTS), LB_RESETCONTENT, 0, 0);
  set_text(ID_BATCH_HEAD, "正在批量处理：" + parent);
  say("");
  show(Page::Batch);
  // The result buttons stay disabled until finish() has the batch.
  for (int id : {ID_ROLLUP, ID_PARENT, ID_BATCH_BACK}) ::EnableWindow(item(id), FALSE);
  rd_batch::Options options;
  apply(choices_, options);
  worker_ = std::thread([this, gen, parent, options]() mutable {
    HWND h = hwnd_;
    auto last = std::make_shared<std::chrono::steady_clock::time_point>();
    // Called for each client; no event means the client is just starting. The wParam is the
    // zero-based list row, so client k = 3 updates row 2.
    options.on_progress = [h, last](const rd_batch::Progress& p) {
      std::string line = "客户 " + std::to_string(p.k) + "/" + std::to_string(p.n) + "：" + p.name;
      if (p.event) {
        const auto now = std::chrono::steady_clock::now();
        if (p.event->kind == progress::Event::Reading && p.event->count > 0 && now - *last < std::chrono::milliseconds(100))
          return;
        *last = now;
        line += "　" + progress::describe(*p.event);
      } else {
        line += "　开始…";
      }
      ::PostMessageW(h, WM_CLIENT, static_cast<WPARAM>(p.k - 1), reinterpret_cast<LPARAM>(new std::string(line)));
    };
    std::optional<rd_batch::Batch> b;
    std::optional<failure::Description> failed;
    try {
      // On a throw, b stays empty and finish() reports failed_ on Home.
      b.emplace(rd_batch::run(parent, options));
    } catch (const std::exception& e) {
      failed = failure::describe(e);
    }
    on_ui([&] {
      if (gen != generation_) return;
      batch_ = std::move(b);
      failed_ = failed;
    });
    ::PostMessageW(h, WM_DONE, 0, static_cast<LPARAM>(gen));
  });
}

// Offers the previous calendar year as the initial answer; a local date in 2025 gives "2024".
std::optional<std::string> App::ask_year(const std::string& why) {
  std::time_t now = std::time(nullptr);
  std::tm tm{};
  localtime_s(&tm, &now);
  return native_view::ask_year(
      [this](const std::string& title, const std::string& prompt, const std::string& initial) -> std::optional<std::string> {
        if (!opt_.actions.empty()) {
          // The hook answers once; a second question is a failure of the action file.
          record("ask " + prompt);
          // A missing scripted answer returns nullopt, so the run ends with the no-year failure.
          std::optional<std::string> a = hook_year_;
          hook_year_.reset();
          return a;
        }
        return win_shell::ask_text(hwnd_, title, prompt, initial);
      },
      std::to_string(tm.tm_year + 1900 - 1), why);
}

// Returns the UI to Home at once and leaves the worker running until its next stage. Bumping the
// generation drops its answers, and a new run joins it before starting.
void App::cancel() {
  if (!busy_) return;
  cancel_ = true;
  ++generation_;  // whatever the worker still answers is dropped
  busy_ = false;
  show(Page::Home);
  say("已取消。");
}

// Ends a run on the UI thread once WM_DONE matches the current generation, choosing the page from
// what was stored.
void App::finish() {
  busy_ = false;
  if (batch_run_) {
    for (int id : {ID_ROLLUP, ID_PARENT, ID_BATCH_BACK}) ::EnableWindow(item(id), TRUE);
    // An empty batch means rd_batch::run threw.
    if (!batch_) {
      show(Page::Home);
      say("无法批量处理：" + (failed_ ? failed_->headline : std::string()), failed_ ? failed_->detail : "");
      return;
    }
    HWND list = item(ID_CLIENTS);
    ::SendMessageW(list, LB_RESETCONTENT, 0, 0);
    client_lines_.clear();
    for (const auto& c : batch_->clients) {
      client_lines_.push_back(native_view::client_line(c));
      ::SendMessageW(list, LB_ADDSTRING, 0, reinterpret_cast<LPARAM>(wide(client_lines_.back()).c_str()));
    }
    // The heading shows the client count and the sum of row 51 over all clients.
    const rd_batch::Client sum = rd_batch::total(batch_->clients);
    std::string head = "批量处理完成：" + std::to_string(batch_->clients.size()) + " 户客户，合计第51行 " +
                       money::fmt(sum.row51);
    if (!batch_->rollup_error.empty()) head += "；客户汇总没有写出：" + batch_->rollup_error;
    set_text(ID_BATCH_HEAD, head);
    ::SendMessageW(list, LB_SETHORIZONTALEXTENT, px(1600), 0);
    ::EnableWindow(item(ID_ROLLUP), batch_->rollup.size() > 1);
    // The roll-up is what the accountant reads next: it opens in the browser at once.
    if (batch_->rollup.size() > 1) open("rollup", batch_->rollup[1]);
    return;
  }
  // The order matters: a failure first, then no result (a cancel), then an empty result with the
  // no-entry text, and only then the result page.
  if (failed_) {
    show(Page::Home);
    say(failed_->headline, failed_->detail);
    return;
  }
  if (!result_) {
    show(Page::Home);
    return;
  }
  if (result_->rows.empty()) {
    show(Page::Home);
    say(app_webview::no_entry_text(*result_));
    return;
  }
  show_result();
}

void App::show_result() {
  const native_view::Panel p = native_view::panel(*result_, package_, written_);
  const std::vector<std::string> lines = native_view::panel_lines(p);
  // "2024 年度", or the prepayment period's title: "2024 年前三季度（10月预缴享受，留存备查）".
  set_text(ID_HEAD, rd_taxyear::period_title(p.year, result_->period) + " 研发费用加计扣除");
  std::string fig = "A107012 第40行　年度研发费用小计　　" + lines[1].substr(lines[1].find(' ') + 1) + " 元\r\n" +
                    "A107012 第51行　本年加计扣除总额　　" + lines[2].substr(lines[2].find(' ') + 1) + " 元\r\n" +
                    "预计减免税额　　　　　　　　　　　" + lines[3].substr(lines[3].find(' ') + 1) + " 元\r\n" +
                    lines[4];
  set_text(ID_FIGURES, fig);
  if (export_failure_)
    set_text(ID_PACKAGE, export_failure_->headline + (export_failure_->detail.empty() ? "" : "（" + export_failure_->detail + "）"));
  else
    set_text(ID_PACKAGE, "申报包：" + p.package);
  set_text(ID_TODO_LABEL, "需要处理（" + std::to_string(p.todo.size()) + " 条）");
  std::string todo;
  // Items are joined with CRLF and their inner newlines become CRLF, since a multiline edit only
  // breaks lines on \r\n.
  for (const auto& t : p.todo) todo += (todo.empty() ? "" : "\r\n") + text::replace_all(t, "\n", "\r\n");
  set_text(ID_TODO, p.todo.empty() ? std::string("没有需要处理的事项。") : todo);
  ::EnableWindow(item(ID_REPORT), !p.report.empty());
  ::EnableWindow(item(ID_OPEN_PKG), !p.package.empty());
  ::EnableWindow(item(ID_OPEN_TODO), !p.todo_list.empty());
  show(Page::Result);
}

// In action mode it only records what would be opened; otherwise the shell opens it, or a message
// box says that no program could.
void App::open(const std::string& what, const std::string& path) {
  if (!opt_.actions.empty()) {
    record("open " + what + " " + path);
    return;
  }
  if (!win_shell::shell_open(path)) win_shell::error_box(hwnd_, "打不开", "Windows 没有能打开「" + path + "」的程序。");
}

// Appends one line to the record file; without a record path it does nothing.
void App::record(const std::string& line) {
  if (opt_.record.empty()) return;
  std::ofstream out(text::to_path(opt_.record), std::ios::binary | std::ios::app);
  out << line << "\n";
}

// Copies the window's screen area into a 32-bit DIB and writes it as a BMP file; returns whether
// the write succeeded.
bool App::snap(const std::string& file) {
  // What the page just changed is drawn first: the pending paints of the window and its controls.
  ::RedrawWindow(hwnd_, nullptr, nullptr, RDW_INVALIDATE | RDW_UPDATENOW | RDW_ALLCHILDREN);
  // Lets pending paints and system messages run for 300 ms before the capture.
  const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(300);
  MSG msg;
  while (std::chrono::steady_clock::now() < until) {
    // The system's messages only: the run's own (its end above all) wait, so the picture shows
    // the page as it was asked for.
    while (::PeekMessageW(&msg, nullptr, 0, WM_APP - 1, PM_REMOVE)) {
      // Swallows the action timer so no next action runs in the middle of a snapshot.
      if (msg.message == WM_TIMER && msg.hwnd == hwnd_ && msg.wParam == HOOK_TIMER) continue;
      ::TranslateMessage(&msg);
      ::DispatchMessageW(&msg);
    }
    ::Sleep(20);
  }
  RECT r;
  ::GetWindowRect(hwnd_, &r);
  const int w = r.right - r.left, h = r.bottom - r.top;
  HDC screen = ::GetDC(nullptr);
  HDC mem = ::CreateCompatibleDC(screen);
  BITMAPINFO bi{};
  bi.bmiHeader.biSize = sizeof bi.bmiHeader;
  bi.bmiHeader.biWidth = w;
  // A negative height makes the DIB top-down, and the header written to the file says the same, so
  // the row order matches.
  bi.bmiHeader.biHeight = -h;
  bi.bmiHeader.biPlanes = 1;
  bi.bmiHeader.biBitCount = 32;
  bi.bmiHeader.biCompression = BI_RGB;
  void* bits = nullptr;
  HBITMAP bmp = ::CreateDIBSection(screen, &bi, DIB_RGB_COLORS, &bits, nullptr, 0);
  HGDIOBJ old = ::SelectObject(mem, bmp);
  // This copies from the screen, so anything covering the window is in the picture; CAPTUREBLT
  // also includes layered windows.
  const bool ok = ::BitBlt(mem, 0, 0, w, h, screen, r.left, r.top, SRCCOPY | CAPTUREBLT) != 0;
  ::SelectObject(mem, old);
  bool written = false;
  if (ok && bits) {
    BITMAPFILEHEADER fh{};
    // Four bytes per pixel with no padding; a 1000x700 window gives 2,800,000 bytes.
    const DWORD size = static_cast<DWORD>(w) * static_cast<DWORD>(h) * 4;
    fh.bfType = 0x4D42;
    // For 32-bit BI_RGB there is no palette, so the pixels start right after the two headers.
    fh.bfOffBits = sizeof fh + sizeof bi.bmiHeader;
    fh.bfSize = fh.bfOffBits + size;
    std::ofstream out(text::to_path(file), std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(&fh), sizeof fh);
    out.write(reinterpret_cast<const char*>(&bi.bmiHeader), sizeof bi.bmiHeader);
    out.write(static_cast<const char*>(bits), size);
    written = static_cast<bool>(out);
  }
  ::DeleteObject(bmp);
  ::DeleteDC(mem);
  ::ReleaseDC(nullptr, screen);
  return written;
}

// One step of the hook, on its timer: the next action, unless a "wait" still waits.
void App::hook_step() {
  // A wait ends when the run is no longer busy or its deadline passes; still busy at the deadline
  // counts as one failure, and the script moves on.
  if (waiting_) {
    if (busy_ && std::chrono::steady_clock::now() < wait_until_) return;
    waiting_ = false;
    if (busy_) {
      record("fail wait: still running");
      ++failures_;
    }
  }
  // After the last action the window is destroyed, which ends the message loop in run().
  if (next_ >= opt_.actions.size()) {
    ::KillTimer(hwnd_, HOOK_TIMER);
    ::DestroyWindow(hwnd_);
    return;
  }
  // next_ moves forward before the action runs, so "close" can set it to the end and the next tick
  // shuts down.
  const native_view::Action& a = opt_.actions[next_++];
  if (!hook_do(a)) {
    ++failures_;
    record("fail line " + std::to_string(a.line) + ": " + a.verb + " " + a.arg);
  }
}

// Runs one scripted action and returns false when it could not be done; verbs it does not know
// return true.
bool App::hook_do(const native_view::Action& a) {
  if (a.verb == "folder") {
    analyse({a.arg});
  } else if (a.verb == "files" || a.verb == "drop") {
    analyse(native_view::split_paths(a.arg));
  } else if (a.verb == "batch") {
    batch(a.arg);
  } else if (a.verb == "period") {
    const auto& periods = rd_taxyear::PERIODS;
    for (size_t i = 0; i < periods.size(); ++i)
      if (a.arg == periods[i].key) {
        ::SendMessageW(item(ID_PERIOD), CB_SETCURSEL, i, 0);
        ::SendMessageW(hwnd_, WM_COMMAND, MAKEWPARAM(ID_PERIOD, CBN_SELCHANGE), reinterpret_cast<LPARAM>(item(ID_PERIOD)));
      }
  } else if (a.verb == "previous") {
    choices_.previous = a.arg;
    set_text(ID_PREV_PATH, a.arg.empty() ? "未选择" : a.arg);
  } else if (a.verb == "year") {
    hook_year_ = a.arg;
  } else if (a.verb == "wait") {
    // No argument waits 600 s; a non-numeric or zero argument gives atoi 0, which max raises to 1
    // s.
    const int seconds = a.arg.empty() ? 600 : std::max(1, std::atoi(a.arg.c_str()));
    wait_until_ = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
    waiting_ = true;
  } else if (a.verb == "panel") {
    std::vector<std::string> lines;
    if (page_ == Page::Result && result_) {
      lines = native_view::panel_lines(native_view::panel(*result_, package_, written_));
    } else if (page_ == Page::Batch && batch_) {
      lines = client_lines_;
    } else {
      lines.push_back("页面 " + text_of(ID_STATUS));
      if (!text_of(ID_DETAIL).empty()) lines.push_back("详情 " + text_of(ID_DETAIL));
    }
    if (!opt_.notice.empty()) lines.insert(lines.begin(), "提示 " + opt_.notice);
    std::ofstream out(text::to_path(a.arg), std::ios::binary | std::ios::trunc);
    for (const auto& l : lines) out << l << "\n";
    return static_cast<bool>(out);
  } else if (a.verb == "click") {
    for (const Control& c : CONTROLS) {
      if (std::wstring(c.cls) != L"BUTTON" || text_of(c.id) != a.arg) continue;
      HWND b = item(c.id);
      if (!::IsWindowVisible(b) || !::IsWindowEnabled(b)) return false;
      record("click " + a.arg);
      ::SendMessageW(hwnd_, WM_COMMAND, MAKEWPARAM(c.id, BN_CLICKED), reinterpret_cast<LPARAM>(b));
      return true;
    }
    return false;
  } else if (a.verb == "snap") {
    return snap(a.arg);
  } else if (a.verb == "cancel") {
    if (!busy_) return false;
    cancel();
  } else if (a.verb == "home") {
    if (busy_) return false;
    show(Page::Home);
  } else if (a.verb == "close") {
    next_ = opt_.actions.size();
  }
  return true;
}

// Attaches the App at WM_NCCREATE; messages before it go to DefWindowProcW.
LRESULT CALLBACK App::proc(HWND h, UINT msg, WPARAM wp, LPARAM lp) {
  if (msg == WM_NCCREATE) {
    auto* cs = reinterpret_cast<CREATESTRUCTW*>(lp);
    ::SetWindowLongPtrW(h, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(cs->lpCreateParams));
    // hwnd_ is set here, so handle() and item() work during creation, before CreateWindowExW
    // returns.
    static_cast<App*>(cs->lpCreateParams)->hwnd_ = h;
  }
  auto* self = reinterpret_cast<App*>(::GetWindowLongPtrW(h, GWLP_USERDATA));
  if (!self) return ::DefWindowProcW(h, msg, wp, lp);
  return self->handle(msg, wp, lp);
}

LRESULT App::handle(UINT msg, WPARAM wp, LPARAM lp) {
  switch (msg) {
    case WM_COMMAND: {
      const int id = LOWORD(wp);
      const int code = HIWORD(wp);
      // A period change updates the choice and stores its key under "period" for the next start.
      if (id == ID_PERIOD && code == CBN_SELCHANGE) {
        const LRESULT at = ::SendMessageW(item(ID_PERIOD), CB_GETCURSEL, 0, 0);
        if (at >= 0 && static_cast<size_t>(at) < rd_taxyear::PERIODS.size()) {
          choices_.period = rd_taxyear::PERIODS[static_cast<size_t>(at)].period;
          app_webview::remember_folder(folders_file(), "period", rd_taxyear::PERIODS[static_cast<size_t>(at)].key);
        }
        return 0;
      }
      // Notifications other than clicks fall through to DefWindowProcW.
      if (code != BN_CLICKED) break;
      switch (id) {
        case ID_FOLDER: pick_folder(); return 0;
        case ID_FILES: pick_files(); return 0;
        case ID_BATCH: pick_batch(); return 0;
        case ID_PREV_PICK: pick_previous(); return 0;
        case ID_PREV_CLEAR:
          choices_.previous.clear();
          set_text(ID_PREV_PATH, "未选择");
          return 0;
        case ID_CANCEL: cancel(); return 0;
        case ID_REPORT:
        case ID_OPEN_PKG:
        case ID_OPEN_TODO: {
          // The panel is rebuilt for each click from the stored result.
          if (!result_) return 0;
          const native_view::Panel p = native_view::panel(*result_, package_, written_);
          if (id == ID_REPORT) open("report", p.report);
          if (id == ID_OPEN_PKG) open("folder", p.package);
          if (id == ID_OPEN_TODO) open("todo", p.todo_list);
          return 0;
        }
        case ID_ROLLUP:
          if (batch_ && batch_->rollup.size() > 1) open("rollup", batch_->rollup[1]);
          return 0;
        case ID_PARENT:
          if (batch_) open("folder", batch_->parent);
          return 0;
        case ID_BACK:
        case ID_BATCH_BACK:
          say("");
          show(Page::Home);
          return 0;
      }
      break;
    }
    case WM_STAGE: {
      // Taken into unique_ptrs first, so the heap objects are freed on every path, stale messages
      // included.
      std::unique_ptr<Stage> st(reinterpret_cast<Stage*>(wp));
      std::unique_ptr<std::string> line(reinterpret_cast<std::string*>(lp));
      // Drops progress that arrives after a cancel or during a batch.
      if (!busy_ || batch_run_) return 0;
      HWND bar = item(ID_BAR);
      if (st->writing && st->n > 0) {
        ::SendMessageW(bar, PBM_SETMARQUEE, FALSE, 0);
        ::SetWindowLongPtrW(bar, GWL_STYLE, ::GetWindowLongPtrW(bar, GWL_STYLE) & ~PBS_MARQUEE);
        ::SendMessageW(bar, PBM_SETPOS, static_cast<WPARAM>(st->k * 100 / st->n), 0);
        set_text(ID_STAGE, "正在写出申报包…");
        // A package half written is worse than waiting the few seconds it takes.
        ::EnableWindow(item(ID_CANCEL), FALSE);
        set_text(ID_ROWS, *line);
      } else if (line->rfind("读取", 0) == 0) {
        set_text(ID_STAGE, "正在读表…");
        set_text(ID_ROWS, *line);
      } else {
        set_text(ID_STAGE, *line);
      }
      return 0;
    }
    case WM_CLIENT: {
      std::unique_ptr<std::string> line(reinterpret_cast<std::string*>(lp));
      if (!busy_ || !batch_run_) return 0;
      HWND list = item(ID_CLIENTS);
      const auto k = static_cast<LRESULT>(wp);
      while (::SendMessageW(list, LB_GETCOUNT, 0, 0) <= k) ::SendMessageW(list, LB_ADDSTRING, 0, reinterpret_cast<LPARAM>(L""));
      ::SendMessageW(list, LB_DELETESTRING, static_cast<WPARAM>(k), 0);
      ::SendMessageW(list, LB_INSERTSTRING, static_cast<WPARAM>(k), reinterpret_cast<LPARAM>(wide(*line).c_str()));
      return 0;
    }
    case WM_ON_UI:
      (*reinterpret_cast<std::function<void()>*>(lp))();
      return 0;
    case WM_DONE:
      // Only the current generation, while still busy, finishes; stale answers are ignored.
      if (static_cast<unsigned>(lp) == generation_ && busy_) finish();
      return 0;
    case WM_DROPFILES:
      on_drop(reinterpret_cast<HDROP>(wp));
      return 0;
    case WM_TIMER:
      if (wp == HOOK_TIMER) hook_step();
      return 0;
    case WM_SIZE:
      layout();
      return 0;
    case WM_GETMINMAXINFO: {
      auto* mm = reinterpret_cast<MINMAXINFO*>(lp);
      // The minimum window size, in design pixels scaled to the dpi.
      mm->ptMinTrackSize.x = px(760);
      mm->ptMinTrackSize.y = px(560);
      return 0;
    }
    case WM_DPICHANGED: {
      // The new dpi is in HIWORD. Fonts are remade and sent to every control again, the window
      // moves to the suggested rectangle, and layout runs for the new sizes.
      dpi_ = HIWORD(wp);
      make_fonts();
      for (const Control& c : CONTROLS) ::SendMessageW(item(c.id), WM_SETFONT, reinterpret_cast<WPARAM>(font_), FALSE);
      for (int id : {ID_HEAD, ID_BATCH_HEAD, ID_STAGE, ID_TODO_LABEL, ID_STATUS})
        ::SendMessageW(item(id), WM_SETFONT, reinterpret_cast<WPARAM>(bold_), FALSE);
      ::SendMessageW(item(ID_TITLE), WM_SETFONT, reinterpret_cast<WPARAM>(big_), FALSE);
      for (int id : {ID_VERSION, ID_HINT, ID_DETAIL, ID_PACKAGE})
        ::SendMessageW(item(id), WM_SETFONT, reinterpret_cast<WPARAM>(small_), FALSE);
      const RECT* r = reinterpret_cast<const RECT*>(lp);
      ::SetWindowPos(hwnd_, nullptr, r->left, r->top, r->right - r->left, r->bottom - r->top, SWP_NOZORDER | SWP_NOACTIVATE);
      layout();
      return 0;
    }
    // Colours static controls: a white background, with ink chosen by id.
    case WM_CTLCOLORSTATIC: {
      HDC dc = reinterpret_cast<HDC>(wp);
      const int id = ::GetDlgCtrlID(reinterpret_cast<HWND>(lp));
      ::SetBkColor(dc, RGB(255, 255, 255));
      COLORREF ink = RGB(0x1F, 0x29, 0x33);
      // The notice and the status line (failures, a cancelled run) in the danger colour.
      if (id == ID_NOTICE || id == ID_STATUS) ink = RGB(0xB0, 0x3A, 0x2E);
      if (id == ID_VERSION || id == ID_HINT || id == ID_DETAIL || id == ID_SUB || id == ID_PACKAGE) ink = RGB(0x5C, 0x6A, 0x7A);
      if (id == ID_TITLE) ink = RGB(0x9A, 0x6B, 0x12);
      ::SetTextColor(dc, ink);
      // The returned brush paints the static's background white.
      return reinterpret_cast<LRESULT>(white_);
    }
    // Closing destroys the window; WM_DESTROY then posts the quit that ends the loop in run().
    case WM_CLOSE:
      ::DestroyWindow(hwnd_);
      return 0;
    case WM_DESTROY:
      ::PostQuitMessage(0);
      return 0;
  }
  return ::DefWindowProcW(hwnd_, msg, wp, lp);
}

}  // namespace

// The App lives on this stack for the whole message loop and the worker join that follows it.
int run(const Options& opt) {
  App app(opt);
  return app.run();
}

}  // namespace win_native
