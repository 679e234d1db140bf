/*
 * Wraps what the Windows windows need of the system behind UTF-8 strings: text conversion, the
 * shell's folder and file dialogs, opening a path with its associated program, the error box, the
 * executable's folder, the window DPI and UI font, and a one-line text prompt. The three dialog
 * functions differ only in the option flags they pass to one shared routine. That routine builds
 * the common item dialog, merges filter patterns that differ only in case, applies the start
 * folder and turns the chosen items into UTF-8 paths, throwing with the HRESULT in hex on failure.
 * ask_text builds its window at the owner's DPI, disables the owner and runs its own message loop
 * until the Prompt it shares with prompt_proc is marked done.
 */
#include "shell/win_shell.h"

#include <shellapi.h>
#include <shobjidl.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <stdexcept>

namespace win_shell {

// Two passes: the first call with no buffer returns the count of UTF-16 units, the second fills a
// string of exactly that size.
std::wstring wide(const std::string& s) {
  // An empty input is answered here because a zero length makes the sizing call fail.
  if (s.empty()) return {};
  const int n = ::MultiByteToWideChar(CP_UTF8, 0, s.data(), static_cast<int>(s.size()), nullptr, 0);
  std::wstring w(static_cast<size_t>(n), L'\0');
  ::MultiByteToWideChar(CP_UTF8, 0, s.data(), static_cast<int>(s.size()), w.data(), n);
  return w;
}

// Same two-pass sizing as wide, in the other direction.
std::string utf8(const std::wstring& w) {
  if (w.empty()) return {};
  const int n = ::WideCharToMultiByte(CP_UTF8, 0, w.data(), static_cast<int>(w.size()), nullptr, 0, nullptr, nullptr);
  std::string s(static_cast<size_t>(n), '\0');
  ::WideCharToMultiByte(CP_UTF8, 0, w.data(), static_cast<int>(w.size()), s.data(), n, nullptr, nullptr);
  return s;
}

// A null pointer gives an empty string.
std::string utf8(const wchar_t* w) { return w ? utf8(std::wstring(w)) : std::string(); }

namespace {

// Releases a COM pointer at the end of its scope.
template <class T>
struct Com {
  T* p = nullptr;
  ~Com() {
    if (p) p->Release();
  }
  T* operator->() const { return p; }
  // Hands the slot to a creating call; each Com here is filled once, while still empty.
  T** out() { return &p; }
};

std::string hr_text(const char* what, HRESULT hr) {
  char buf[16];
  // The cast keeps the sign out, so an hr of 0x80070005 appears as "（0x80070005）".
  std::snprintf(buf, sizeof buf, "%08lX", static_cast<unsigned long>(hr));
  return std::string(what) + "（0x" + buf + "）";
}

// Where the dialog opens: `start` when it is a folder, else the dialog's own choice (the
// folder it used last, then Documents).
void set_start(IFileOpenDialog* d, const std::string& start) {
  if (start.empty()) return;
  std::error_code ec;
  const std::wstring w = wide(start);
  // A start that is a file, missing or unreadable is ignored, and the error_code keeps the check
  // from throwing.
  if (!std::filesystem::is_directory(std::filesystem::path(w), ec)) return;
  Com<IShellItem> item;
  if (SUCCEEDED(::SHCreateItemFromParsingName(w.c_str(), nullptr, IID_PPV_ARGS(item.out())))) d->SetFolder(item.p);
}

webview::Paths run(HWND owner, const std::string& title, const std::vector<webview::FileFilter>& filters,
                   const std::string& start, FILEOPENDIALOGOPTIONS extra) {
  Com<IFileOpenDialog> d;
  HRESULT hr = ::CoCreateInstance(CLSID_FileOpenDialog, nullptr, CLSCTX_INPROC_SERVER, IID_PPV_ARGS(d.out()));
  if (FAILED(hr)) throw std::runtime_error(hr_text("系统的文件对话框无法创建", hr));
  FILEOPENDIALOGOPTIONS opts = 0;
  d->GetOptions(&opts);
  // The dialog's own options are kept; FOS_FORCEFILESYSTEM means each result has a file-system
  // path for SIGDN_FILESYSPATH below.
  d->SetOptions(opts | FOS_FORCEFILESYSTEM | FOS_PATHMUSTEXIST | extra);
  const std::wstring wtitle = wide(title);
  d->SetTitle(wtitle.c_str());
  // The filter texts must live until the dialog closes.
  std::vector<std::wstring> labels, specs;
  for (const auto& f : filters) {
    labels.push_back(wide(f.label));
    std::wstring spec;
    std::vector<std::wstring> seen;
    for (const auto& p : f.patterns) {
      // The dialog matches without regard to case: the upper-case copies add nothing.
      std::wstring w = p == "*" ? std::wstring(L"*.*") : wide(p);
      std::wstring low = w;
      ::CharLowerBuffW(low.data(), static_cast<DWORD>(low.size()));
      if (std::find(seen.begin(), seen.end(), low) != seen.end()) continue;
      seen.push_back(low);
      spec += (spec.empty() ? L"" : L";") + w;
    }
    specs.push_back(spec);
  }
  std::vector<COMDLG_FILTERSPEC> table;
  // Pointers are taken only after both vectors are complete, so no later push can move the strings
  // they point into.
  for (size_t i = 0; i < labels.size(); ++i) table.push_back({labels[i].c_str(), specs[i].c_str()});
  // The folder dialog passes no filters and keeps the dialog's default types.
  if (!table.empty()) d->SetFileTypes(static_cast<UINT>(table.size()), table.data());
  set_start(d.p, start);
  hr = d->Show(owner);
  // Cancelling is not an error: it gives nullopt, while other failures throw.
  if (hr == HRESULT_FROM_WIN32(ERROR_CANCELLED)) return std::nullopt;
  if (FAILED(hr)) throw std::runtime_error(hr_text("文件对话框打不开", hr));
  Com<IShellItemArray> items;
  hr = d->GetResults(items.out());
  if (FAILED(hr)) throw std::runtime_error(hr_text("读不到选择的路径", hr));
  DWORD n = 0;
  items->GetCount(&n);
  std::vector<std::string> out;
  for (DWORD i = 0; i < n; ++i) {
    Com<IShellItem> item;
    // Items that cannot be read, or have no file-system path, are skipped rather than failing the
    // whole choice.
    if (FAILED(items->GetItemAt(i, item.out()))) continue;
    PWSTR name = nullptr;
    if (SUCCEEDED(item->GetDisplayName(SIGDN_FILESYSPATH, &name)) && name) {
      out.push_back(utf8(name));
      ::CoTaskMemFree(name);
    }
  }
  // A choice that yielded no usable path is reported like a cancel.
  if (out.empty()) return std::nullopt;
  return out;
}

}  // namespace

webview::Paths folder_dialog(HWND owner, const std::string& title, const std::string& start) {
  return run(owner, title, {}, start, FOS_PICKFOLDERS);
}

webview::Paths files_dialog(HWND owner, const std::string& title, const std::vector<webview::FileFilter>& filters,
                            const std::string& start) {
  return run(owner, title, filters, start, FOS_ALLOWMULTISELECT | FOS_FILEMUSTEXIST);
}

webview::Paths file_dialog(HWND owner, const std::string& title, const std::vector<webview::FileFilter>& filters,
                           const std::string& start) {
  return run(owner, title, filters, start, FOS_FILEMUSTEXIST);
}

bool shell_open(const std::string& path) {
  const std::wstring w = wide(path);
  const auto r = reinterpret_cast<INT_PTR>(::ShellExecuteW(nullptr, L"open", w.c_str(), nullptr, nullptr, SW_SHOWNORMAL));
  // ShellExecuteW returns a value above 32 on success; 32 or below is an error code.
  return r > 32;
}

// With no owner, MB_TASKMODAL still makes the box modal for the thread's top-level windows.
void error_box(HWND owner, const std::string& title, const std::string& text) {
  ::MessageBoxW(owner, wide(text).c_str(), wide(title).c_str(), MB_OK | MB_ICONERROR | (owner ? 0 : MB_TASKMODAL));
}

std::string exe_dir() {
  std::wstring buf(32768, L'\0');
  const DWORD n = ::GetModuleFileNameW(nullptr, buf.data(), static_cast<DWORD>(buf.size()));
  // n equal to the buffer size means the path was truncated, so it is reported as unknown.
  if (n == 0 || n >= buf.size()) return "";
  buf.resize(n);
  return utf8(std::filesystem::path(buf).parent_path().wstring());
}

}  // namespace win_shell

namespace win_shell {

int dpi_of(HWND hwnd) {
  // GetDpiForWindow exists from Windows 10 1607 on; taken by name so the program still starts
  // on older systems.
  using Fn = UINT(WINAPI*)(HWND);
  // Looked up once per process; a null result on older systems falls through to the screen DC.
  static const Fn get = reinterpret_cast<Fn>(
      reinterpret_cast<void*>(::GetProcAddress(::GetModuleHandleW(L"user32.dll"), "GetDpiForWindow")));
  if (get && hwnd) {
    const UINT d = get(hwnd);
    if (d > 0) return static_cast<int>(d);
  }
  HDC dc = ::GetDC(nullptr);
  const int d = dc ? ::GetDeviceCaps(dc, LOGPIXELSY) : 96;
  if (dc) ::ReleaseDC(nullptr, dc);
  // The screen's DPI, or 96 when no DC or a non-positive value comes back.
  return d > 0 ? d : 96;
}

HFONT ui_font(int dpi, int points, bool bold) {
  // A negative height asks for the character height: 9 points is 12 px at 96 DPI and 18 px at 144.
  return ::CreateFontW(-::MulDiv(points, dpi, 72), 0, 0, 0, bold ? FW_BOLD : FW_NORMAL, FALSE, FALSE, FALSE,
                       DEFAULT_CHARSET, OUT_DEFAULT_PRECIS, CLIP_DEFAULT_PRECIS, CLEARTYPE_QUALITY,
                       DEFAULT_PITCH | FF_SWISS, L"Microsoft YaHei UI");
}

namespace {

// Shared by ask_text's loop and prompt_proc through GWLP_USERDATA; answer stays nullopt unless OK
// is pressed.
struct Prompt {
  HWND edit = nullptr;
  bool done = false;
  std::optional<std::string> answer;
};

constexpr int ID_EDIT = 100;

LRESULT CALLBACK prompt_proc(HWND h, UINT msg, WPARAM wp, LPARAM lp) {
  auto* p = reinterpret_cast<Prompt*>(::GetWindowLongPtrW(h, GWLP_USERDATA));
  switch (msg) {
    case WM_COMMAND:
      // Messages sent while the window is being created arrive before the pointer is stored, so p
      // can be null.
      if (!p) break;
      if (LOWORD(wp) == IDOK) {
        const int n = ::GetWindowTextLengthW(p->edit);
        // One extra unit for the terminator GetWindowTextW writes, trimmed off afterwards.
        std::wstring w(static_cast<size_t>(n) + 1, L'\0');
        ::GetWindowTextW(p->edit, w.data(), n + 1);
        w.resize(static_cast<size_t>(n));
        p->answer = utf8(w);
        p->done = true;
        return 0;
      }
      if (LOWORD(wp) == IDCANCEL) {
        p->done = true;
        return 0;
      }
      break;
    // Closing only ends the loop; ask_text destroys the window after re-enabling the owner.
    case WM_CLOSE:
      if (p) p->done = true;
      return 0;
  }
  return ::DefWindowProcW(h, msg, wp, lp);
}

}  // namespace

std::optional<std::string> ask_text(HWND owner, const std::string& title, const std::string& prompt,
                                    const std::string& initial) {
  HINSTANCE self = ::GetModuleHandleW(nullptr);
  static const wchar_t* const CLASS = L"QuorvixPrompt";
  static bool registered = false;
  if (!registered) {
    WNDCLASSEXW wc{sizeof wc};
    wc.lpfnWndProc = prompt_proc;
    wc.hInstance = self;
    wc.hCursor = ::LoadCursorW(nullptr, IDC_ARROW);
    wc.hbrBackground = reinterpret_cast<HBRUSH>(COLOR_BTNFACE + 1);
    wc.lpszClassName = CLASS;
    // A failed registration is retried on the next call; CreateWindowExW then fails and the prompt
    // returns nullopt.
    registered = ::RegisterClassExW(&wc) != 0;
  }
  const int dpi = dpi_of(owner);
  // Layout is in 96-DPI units, so at 144 DPI the 440-unit width becomes 660 px.
  auto px = [dpi](int v) { return ::MulDiv(v, dpi, 96); };
  const int w = px(440), h = px(200);
  RECT r{0, 0, w, h};
  ::AdjustWindowRectEx(&r, WS_CAPTION | WS_SYSMENU, FALSE, WS_EX_DLGMODALFRAME);
  RECT o{};
  // Centred over the owner's window, or over the work area when there is no owner.
  if (owner) ::GetWindowRect(owner, &o);
  else ::SystemParametersInfoW(SPI_GETWORKAREA, 0, &o, 0);
  const int ww = r.right - r.left, wh = r.bottom - r.top;
  HWND dlg = ::CreateWindowExW(WS_EX_DLGMODALFRAME, CLASS, wide(title).c_str(), WS_CAPTION | WS_SYSMENU | WS_POPUP,
                               o.left + (o.right - o.left - ww) / 2, o.top + (o.bottom - o.top - wh) / 2, ww, wh, owner,
                               nullptr, self, nullptr);
  if (!dlg) return std::nullopt;
  Prompt p;
  ::SetWindowLongPtrW(dlg, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(&p));
  HFONT font = ui_font(dpi);
  auto child = [&](const wchar_t* cls, const std::wstring& text, DWORD style, int x, int y, int cw, int ch, int id) {
    HWND c = ::CreateWindowExW(cls == std::wstring(L"EDIT") ? WS_EX_CLIENTEDGE : 0, cls, text.c_str(),
                               WS_CHILD | WS_VISIBLE | style, px(x), px(y), px(cw), px(ch), dlg,
                               reinterpret_cast<HMENU>(static_cast<INT_PTR>(id)), self, nullptr);
    ::SendMessageW(c, WM_SETFONT, reinterpret_cast<WPARAM>(font), TRUE);
    return c;
  };
  child(L"STATIC", wide(prompt), 0, 16, 14, 408, 84, 0);
  p.edit = child(L"EDIT", wide(initial), WS_TABSTOP | ES_AUTOHSCROLL, 16, 104, 408, 26, ID_EDIT);
  child(L"BUTTON", L"确定", WS_TABSTOP | BS_DEFPUSHBUTTON, 236, 150, 90, 30, IDOK);
  child(L"BUTTON", L"取消", WS_TABSTOP, 334, 150, 90, 30, IDCANCEL);
  ::SendMessageW(p.edit, EM_SETSEL, 0, -1);
  // Disabling the owner makes the prompt modal; it is re-enabled before the prompt is destroyed.
  if (owner) ::EnableWindow(owner, FALSE);
  ::ShowWindow(dlg, SW_SHOW);
  ::SetFocus(p.edit);
  MSG msg;
  while (!p.done && ::GetMessageW(&msg, nullptr, 0, 0) > 0) {
    // Escape and Return are caught before IsDialogMessageW; Return confirms whichever control has
    // focus, even Cancel.
    if (msg.message == WM_KEYDOWN && msg.wParam == VK_ESCAPE) {
      p.done = true;
      continue;
    }
    if (msg.message == WM_KEYDOWN && msg.wParam == VK_RETURN) {
      ::SendMessageW(dlg, WM_COMMAND, IDOK, 0);
      continue;
    }
    // IsDialogMessageW moves focus with Tab among the WS_TABSTOP controls.
    if (!::IsDialogMessageW(dlg, &msg)) {
      ::TranslateMessage(&msg);
      ::DispatchMessageW(&msg);
    }
  }
  if (owner) {
    ::EnableWindow(owner, TRUE);
    ::SetForegroundWindow(owner);
  }
  ::DestroyWindow(dlg);
  ::DeleteObject(font);
  return p.answer;
}

}  // namespace win_shell
