/*
 * Builds the desktop window's pages as HTML strings and answers the calls those pages make through
 * window.quorvix.api. A button on a page calls a bridge function: go, _call, _try or _exp.
 * bridge() passes the call to an Api method, which runs a dialog, an analysis (rd_router), a batch
 * run (rd_batch) or a save of decisions. The method keeps what it got in Api's members (result,
 * paths, options, batch, batch_options, client) and loads the next page into the window. While a
 * call runs, PageProgress or BatchProgress sends stage events into the open page with run_script.
 * The last-used folders and the period live in one small JSON file beside the user rules.
 */
#include "shell/app_webview.h"

#include <algorithm>
#include <chrono>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <iterator>
#include <map>
#include <stdexcept>
#include <string_view>
#include <system_error>
#include <thread>

#include "util/failure.h"
#include "util/progress.h"
#include "collect/rd_classify.h"
#include "collect/rd_decide.h"
#include "util/regex.h"
#include "review/rd_report.h"
#include "pipeline/rd_router.h"
#include "shell/native_view.h"
#include "shell/rd_unblock.h"
#include "util/settings.h"
#include "util/text.h"

namespace app_webview {

namespace fs = std::filesystem;
using nlohmann::json;

namespace {

// Shown by no_entry_text when an analysis read no usable rows and gave no red warning to explain
// why.
const char* const NO_ENTRIES = "没有读到可用的凭证明细。";
// Answer of export_files and save_decisions when no analysis result is held yet.
const char* const NO_RESULT = "还没有导入数据";
// Answer of open_client and show_rollup when no batch has run in this window.
const char* const NO_BATCH = "还没有批量处理过客户";
// Named in the start-up failure text as the command that can do the same work without the window.
const char* const CLI_NAME = "quorvix-cli";

// The home page takes the report's colour tokens (rd_report::TOKENS), less the chart colours
// and the figure font of the report, with a font stack of its own that lists only the faces a
// Linux desktop has.
const std::string_view REPORT_ONLY_TOKENS[] = {"--blue", "--violet", "--m"};
// home_style puts this stack in place of the report's value for --f.
const char* const HOME_FONT =
    "\"Noto Sans CJK SC\", \"WenQuanYi Micro Hei\", \"WenQuanYi Zen Hei\", \"Source Han Sans SC\", \"Source Han Sans CN\", sans-serif";

// The vendors whose exports are recognised, as tags on the home page.
const char* const HOME_TAGS[] = {"用友 U8 / T3", "金蝶 K3 / KIS", "畅捷通 T+", "浪潮", "管家婆", "速达", "通用格式"};

// Rules written after the :root block that home_style builds. They read tokens only through var(),
// and none reads --blue, --violet or --m, which home_style leaves out. The client list (#clients)
// stays hidden until a batch sends its first client.
const char* const HOME_RULES = R"CSS(
*{box-sizing:border-box}
html,body{margin:0}
body{background:var(--ground);color:var(--ink);font-family:var(--f);font-size:15px;line-height:1.7;-webkit-user-select:none;user-select:none}
.wrap{max-width:940px;margin:0 auto;padding:38px 30px 46px}
.brand{display:flex;align-items:center;gap:11px;font-size:18px;font-weight:700}
.badge{font-family:var(--f);width:30px;height:30px;border-radius:8px;background:linear-gradient(135deg,#E4B75C,#C89A3E);color:#12181F;font-size:15px;font-weight:800;display:flex;align-items:center;justify-content:center}
.ver{font-size:12px;color:var(--faint);font-weight:400}
h1{font-size:27px;letter-spacing:-0.01em;margin:26px 0 4px}
.sub{color:var(--muted);margin:0 0 26px}
#drop{border:1.5px dashed var(--line);border-radius:16px;background:var(--surface-2);padding:40px 30px;text-align:center;transition:all .15s}
#drop.hot{border-color:var(--gold);background:rgba(228,183,92,.06)}
.lead{font-size:17px;font-weight:600}
.hint{font-size:13.5px;color:var(--faint);margin-top:4px}
.btns{display:flex;justify-content:center;flex-wrap:wrap;gap:12px;margin-top:22px}
.btn{padding:12px 24px;border-radius:10px;font-family:var(--f);font-weight:700;font-size:14.5px;cursor:pointer;border:0;white-space:nowrap;display:inline-flex;align-items:center;gap:7px}
.btn svg{width:17px;height:17px;flex-shrink:0}
.btn.pri{background:linear-gradient(135deg,#E4B75C,#C89A3E);color:#12181F}
.btn.pri:hover{filter:brightness(1.08)}
.btn.sec{border:1px solid var(--line);background:var(--surface);color:var(--ink)}
.btn.sec:hover{border-color:var(--gold);color:var(--gold)}
.btn[data-tip]{position:relative}
.btn[data-tip]:hover::after{content:attr(data-tip);position:absolute;top:calc(100% + 8px);left:50%;transform:translateX(-50%);z-index:5;white-space:nowrap;padding:6px 10px;border-radius:7px;border:1px solid var(--line);background:var(--surface);color:var(--muted);font-size:12.5px;font-weight:400;pointer-events:none}
body.busy .btn[data-tip]::after{display:none}
#status{text-align:center;font-size:14px;color:var(--gold);min-height:24px;margin-top:18px}
#status.err{color:var(--danger)}
#status .detail{font-size:12px;color:var(--faint);margin-top:2px;word-break:break-all}
#clients{list-style:none;margin:12px auto 0;padding:0;max-width:660px;max-height:236px;overflow-y:auto;text-align:left;font-size:13.5px;border:1px solid var(--line);border-radius:10px;background:var(--surface)}
#clients li{display:flex;align-items:center;gap:16px;padding:6px 14px;border-top:1px solid var(--line)}
#clients li:first-child{border-top:0}
#clients .cn{flex:1 1 auto;min-width:0;white-space:nowrap;overflow:hidden;text-overflow:ellipsis}
#clients .cn::before{content:"";display:inline-block;width:7px;height:7px;border-radius:50%;background:var(--gold);margin-right:10px;vertical-align:2px}
#clients .cs{flex:0 1 auto;max-width:55%;white-space:nowrap;overflow:hidden;text-overflow:ellipsis;color:var(--gold);font-size:12.5px}
#clients li.done .cn::before{background:var(--teal)}
#clients li.done .cs{color:var(--teal)}
.spin{display:inline-block;width:13px;height:13px;border:2px solid rgba(228,183,92,.3);border-top-color:var(--gold);border-radius:50%;animation:spin .7s linear infinite;margin-right:8px;vertical-align:-2px}
@keyframes spin{to{transform:rotate(360deg)}}
.cards{display:grid;grid-template-columns:1fr 1fr;gap:16px;margin-top:26px}
@media (max-width:760px){.cards{grid-template-columns:1fr}}
.card{background:var(--surface-2);border:1px solid var(--line);border-radius:13px;padding:20px 22px}
.card h3{font-size:14.5px;color:var(--gold);margin:0 0 8px}
.card ul{margin:0;padding-left:18px;font-size:13.5px;color:var(--muted);line-height:1.95}
.card b{color:var(--ink);font-weight:600}
.tags{display:flex;flex-wrap:wrap;gap:7px;margin-top:12px}
.tag{border:1px solid var(--line);border-radius:999px;font-size:12.5px;color:var(--muted);padding:4px 12px}
.foot{margin-top:30px;padding-top:16px;border-top:1px solid var(--line);font-size:12.5px;color:var(--faint);line-height:1.9}
.foot b{color:var(--teal)}
)CSS";

// One busy flag guards the buttons; every outcome of the call, including a bridge that is not
// there yet, clears it again.
const char* const HOME_SCRIPT = R"JS(
var busy = false;
function setBusy(on) {
  busy = on;
  document.body.classList.toggle('busy', on);
  ['b1', 'b2', 'b3', 'b4'].forEach(function (id) { document.getElementById(id).style.opacity = on ? '.5' : ''; });
}
function show(text, err, detail) {
  var s = document.getElementById('status');
  s.textContent = text;
  s.className = err ? 'err' : '';
  if (detail) {
    var d = document.createElement('div');
    d.className = 'detail';
    d.textContent = detail;
    s.appendChild(d);
  }
}
// The stage the analysis has reached, sent by the program while a call runs.
function quorvixProgress(text) {
  if (!busy) return;
  var s = document.getElementById('status');
  s.className = '';
  s.innerHTML = '<span class="spin"></span>';
  s.appendChild(document.createTextNode(text));
}
// A batch run: each client as it starts ({k, n, label}), the stage it has reached ({k, stage}),
// and the clients finished meanwhile ({done: [k, ...]}), one row per client.
var batch = {finished: 0, n: 0};
function quorvixBatch(p) {
  if (!busy) return;
  var list = document.getElementById('clients');
  (p.done || []).forEach(function (k) {
    var li = document.getElementById('c' + k);
    if (!li || li.classList.contains('done')) return;
    li.classList.add('done');
    li.lastChild.textContent = '完成';
    batch.finished++;
  });
  if (p.label) {
    var li = document.createElement('li');
    li.id = 'c' + p.k;
    ['cn', 'cs'].forEach(function (c) {
      var s = document.createElement('span');
      s.className = c;
      li.appendChild(s);
    });
    li.firstChild.textContent = li.firstChild.title = p.label;
    li.lastChild.textContent = '开始…';
    list.appendChild(li);
    list.hidden = false;
    list.scrollTop = list.scrollHeight;
    batch.n = p.n;
  }
  if (p.stage !== undefined) {
    var at = document.getElementById('c' + p.k);
    if (at && !at.classList.contains('done')) at.lastChild.textContent = p.stage;
  }
  if (batch.n) quorvixProgress('正在批量处理：已完成 ' + batch.finished + ' / ' + batch.n + ' 户');
}
function go(name, args, first) {
  if (busy) return;
  setBusy(true);
  var list = document.getElementById('clients');
  list.innerHTML = '';
  list.hidden = true;
  batch = {finished: 0, n: 0};
  quorvixProgress(first || '正在读表并归集…');
  var p;
  try { p = window.quorvix.api[name].apply(null, args || []); } catch (e) { p = Promise.reject(e); }
  Promise.resolve(p).then(function (r) {
    setBusy(false);
    if (r && r.error) show(r.error, true, r.detail); else show(r && r.message ? r.message : '', false);
  }, function (e) {
    setBusy(false);
    show('出错了：' + (e && e.message !== undefined ? e.message : e), true);
  });
}
function setPeriod(key) {
  try { Promise.resolve(window.quorvix.api.set_period(key)).catch(function () {}); } catch (e) {}
}
// Local paths of a drop: the file addresses of its URI list (comment lines skipped).
function droppedPaths(dt) {
  var list = dt ? (dt.getData('text/uri-list') || '') : '';
  var out = [];
  list.split(/\r?\n/).forEach(function (line) {
    line = line.trim();
    var m = /^file:\/\/[^\/]*(\/.*)$/.exec(line);
    if (!m) return;
    try { out.push(decodeURIComponent(m[1])); } catch (e) {}
  });
  return out;
}
(function () {
  // The whole page takes the drop, so a drop beside the box never makes the view navigate.
  var d = document.getElementById('drop');
  ['dragenter', 'dragover'].forEach(function (t) {
    document.addEventListener(t, function (e) { e.preventDefault(); d.classList.add('hot'); }, true);
  });
  document.addEventListener('dragleave', function (e) {
    if (!e.relatedTarget) d.classList.remove('hot');
  }, true);
  document.addEventListener('drop', function (e) {
    e.preventDefault();
    d.classList.remove('hot');
    if (busy) return;
    var paths = droppedPaths(e.dataTransfer);
    if (paths.length) go('drop_paths', [paths]); else show(DROP_HINT, true);
  }, true);
})();
)JS";

// The bars the window puts at the top of its pages (report, roll-up, a client's report): buttons
// keep their width and the message wraps beside them; the bar belongs to the window, so paper
// never shows it.
const char* const BAR_STYLE = R"HTML(<style>
#_bar{position:sticky;top:0;z-index:99;display:flex;align-items:center;gap:10px;padding:10px 26px;background:rgba(11,15,20,.94);-webkit-backdrop-filter:blur(10px);backdrop-filter:blur(10px);border-bottom:1px solid #26333F;font-family:"Noto Sans CJK SC","WenQuanYi Micro Hei","WenQuanYi Zen Hei","Source Han Sans SC","Source Han Sans CN",sans-serif}
#_bar button{flex-shrink:0;white-space:nowrap;padding:7px 15px;border-radius:8px;font-size:13.5px;font-family:inherit;cursor:pointer;display:inline-flex;align-items:center;gap:6px}
#_bar ._home{border:1px solid #26333F;background:#1A2530;color:#EAF1F8}
#_bar #_eb,#_bar ._pri{border:0;padding:7px 17px;background:linear-gradient(135deg,#E4B75C,#C89A3E);color:#12181F;font-weight:700}
#_bar svg{width:15px;height:15px;flex-shrink:0}
#_msg{flex:1 1 auto;min-width:0;font-size:13px;color:#8B99A9;margin-left:6px;overflow-wrap:anywhere}
#_msg a{white-space:nowrap;text-decoration:underline;cursor:pointer}
#_msg .detail{display:block;font-size:11.5px;color:#5C6A7A}
@media print{#_bar{display:none!important}}
</style>
)HTML";

// Helpers of every bar: a bridge call as a promise, the way home, the bar's message.
const char* const BAR_SCRIPT = R"JS(
function _call(name, args) {
  try { return Promise.resolve(window.quorvix.api[name].apply(null, args || [])); } catch (e) { return Promise.reject(e); }
}
function _home() { _call('go_home').catch(function () {}); }
function _say(colour, text, detail) {
  var m = document.getElementById('_msg');
  m.style.color = colour;
  m.textContent = text;
  if (detail) {
    var d = document.createElement('span');
    d.className = 'detail';
    d.textContent = detail;
    m.appendChild(d);
  }
  return m;
}
// A bridge call whose answer only matters when it is a failure: shown in the bar's message.
function _try(name, args, what) {
  _call(name, args).then(function (r) {
    if (r && r.error) _say('#E0645C', r.error, r.detail);
  }, function (e) {
    _say('#E0645C', what + (e && e.message !== undefined ? e.message : e));
  });
}
)JS";

// The bar of the report page. The export button stays disabled while its export runs, so two
// exports never write the same folder at once.
const char* const BAR = R"HTML(<div id="_bar"><button type="button" class="_home" onclick="_home()">← 返回首页 · 再导一次</button><button type="button" id="_eb" onclick="_exp()"><svg viewBox="0 0 16 16" aria-hidden="true"><path d="M8 1.5v9M4 7l4 4 4-4M2.5 14h11" fill="none" stroke="currentColor" stroke-width="1.8" stroke-linecap="round" stroke-linejoin="round"/></svg>导出标准格式文件</button><span id="_msg"></span></div>)HTML";

// Script of the report bar. quorvixProgress writes only while the export button is disabled, so
// stage events arriving at any other time leave the message alone. export_files answers with
// {error, detail}, {cancelled} or {count, dir}, and each shape picks its own message. The "open
// folder" link calls open_dir, which opens the folder that the last successful export wrote.
const char* const REPORT_SCRIPT = R"JS(
// The step the export has reached, sent by the program while it writes.
function quorvixProgress(text) {
  if (document.getElementById('_eb').disabled) _say('#E4B75C', text);
}
function _exp() {
  var eb = document.getElementById('_eb');
  if (eb.disabled) return;
  eb.disabled = true;
  eb.style.opacity = '.5';
  _say('#E4B75C', '正在生成…');
  function done() { eb.disabled = false; eb.style.opacity = ''; }
  _call('export_files').then(function (r) {
    done();
    if (r && r.error) { _say('#E0645C', r.error, r.detail); return; }
    if (r && r.cancelled) { _say('#8B99A9', ''); return; }
    var m = _say('#45C592', '已导出 ' + r.count + ' 个文件到 ' + r.dir + '\u00a0');
    var a = document.createElement('a');
    a.textContent = '打开文件夹';
    a.onclick = function () { _call('open_dir').catch(function () {}); };
    m.appendChild(a);
  }, function (e) {
    done();
    _say('#E0645C', '导出失败：' + (e && e.message !== undefined ? e.message : e));
  });
}
)JS";

// The bar of the roll-up page: home, the parent folder in the file manager, and where the
// roll-up files went (or why they could not be written).
const char* const ROLLUP_BAR = R"HTML(<div id="_bar"><button type="button" class="_home" onclick="_home()">← 返回首页</button><button type="button" class="_home" onclick="_try('open_parent', [], '打不开文件夹：')">$ICON打开上级文件夹</button><span id="_msg"$COLOUR>$MESSAGE</span></div>)HTML";

// The bar of a client's report: back to the roll-up first, since that is where the accountant
// goes through the clients one by one.
const char* const CLIENT_BAR = R"HTML(<div id="_bar"><button type="button" class="_pri" onclick="_try('show_rollup', [], '返回失败：')">← 返回客户汇总</button><button type="button" class="_home" onclick="_home()">返回首页</button><span id="_msg">客户：$NAME$SAID</span></div>)HTML";

// Client names of the roll-up open the client's report inside the window: the window refuses
// to navigate to files. The rows come in the order of the batch's clients; the index is noted
// on each row before a click on a heading can sort them.
const char* const ROLLUP_LINKS = R"JS(
(function () {
  var t = document.getElementById('rollup');
  if (!t) return;
  Array.prototype.forEach.call(t.tBodies[0].rows, function (tr, i) { tr.setAttribute('data-i', i); });
  t.addEventListener('click', function (e) {
    var a = e.target.closest ? e.target.closest('a') : null;
    if (!a || !t.tBodies[0].contains(a)) return;
    e.preventDefault();
    _say('#E4B75C', '正在打开报告…');
    _try('open_client', [Number(a.closest('tr').getAttribute('data-i'))], '打不开报告：');
  });
})();
)JS";

// The folder icon of the home page's first button, drawn inline: an emoji needs a colour font
// that many desktops lack.
const char* const FOLDER_ICON =
    "<svg viewBox=\"0 0 20 20\" aria-hidden=\"true\"><path d=\"M2 5.5A1.5 1.5 0 0 1 3.5 4h4l2 2h7A1.5 1.5 0 0 1 "
    "18 7.5v7a1.5 1.5 0 0 1-1.5 1.5h-13A1.5 1.5 0 0 1 2 14.5z\" fill=\"currentColor\"/></svg>";
// The batch button's icon: a folder in front of another, one per client.
const char* const FOLDERS_ICON =
    "<svg viewBox=\"0 0 20 20\" aria-hidden=\"true\"><path d=\"M5 5V4a1.3 1.3 0 0 1 1.3-1.3h3l1.6 1.6h5.8A1.3 1.3 0 0 1 "
    "18 5.6v6.6a1.3 1.3 0 0 1-1.3 1.3\" fill=\"none\" stroke=\"currentColor\" stroke-width=\"1.5\" "
    "stroke-linecap=\"round\" stroke-linejoin=\"round\"/><path d=\"M2 8.3A1.3 1.3 0 0 1 3.3 7h3.9l1.8 1.8h5.7A1.3 1.3 0 0 1 "
    "16 10.1v6A1.3 1.3 0 0 1 14.7 17.4H3.3A1.3 1.3 0 0 1 2 16.1z\" fill=\"currentColor\"/></svg>";

// The answer shapes the page scripts test: an object with `error` is shown in red by go, _try and
// _exp, with `detail` under it in smaller text.
json error(const std::string& text) { return json{{"error", text}}; }
// Keeps a failure's headline as the error line and its longer account as the detail.
json error(const failure::Description& f) { return json{{"error", f.headline}, {"detail", f.detail}}; }
// go finds neither an error nor a message here, so it clears the status; _exp clears the bar's
// message.
json cancelled() { return json{{"cancelled", true}}; }
// Answer that needs no text; go then clears the status.
json ok() { return json{{"ok", true}}; }

// The failure's full account goes to the error stream; the page only shows one line.
void trace(const std::string& what, const std::exception& e) {
  // Only the detail of the failure's description is written, prefixed by the program tag and the
  // stage named in `what`.
  std::cerr << "quorvix: " << what << ": " << failure::describe(e).detail << "\n";
}

// Forwards the stages of a run to the page's status while the object lives. Reading events come
// every few thousand rows; the page gets at most about ten a second of them.
class PageProgress {
 public:
  // Installs a progress sink for the lifetime of the object. The lambda owns its own `last`
  // timestamp, and `mutable` lets it update that timestamp between calls. The window pointer must
  // stay valid until the destructor runs.
  explicit PageProgress(webview::Window* window) {
    progress::set_sink([window, last = std::chrono::steady_clock::time_point{}](const progress::Event& e) mutable {
      const auto now = std::chrono::steady_clock::now();
      // Throttle: a Reading event with a positive count is dropped when it comes less than 100 ms
      // after the last forwarded event. Every other event passes and resets the clock. For
      // example, reading events at 0, 40, 90 and 130 ms forward those at 0 and 130. `last` starts
      // at the clock's epoch, so the first event always passes.
      if (e.kind == progress::Event::Reading && e.count > 0 && now - last < std::chrono::milliseconds(100)) return;
      last = now;
      // The JSON is dumped with ensure_ascii and the replace handler, so the script literal holds
      // only ASCII and invalid UTF-8 becomes U+FFFD instead of throwing. The
      // `window.quorvixProgress &&` guard makes a page without that function ignore the call.
      const json line = progress::describe(e);
      window->run_script("window.quorvixProgress && window.quorvixProgress(" +
                         line.dump(-1, ' ', true, json::error_handler_t::replace) + ");");
    });
  }
  // Hands set_sink an empty function when the run's scope ends.
  ~PageProgress() { progress::set_sink({}); }
  // Copying is forbidden because each copy's destructor would also empty the sink, possibly while
  // the original still expects events.
  PageProgress(const PageProgress&) = delete;
  PageProgress& operator=(const PageProgress&) = delete;
};

// Forwards a batch run to the home page's client list: each client as it starts, the stage it has
// reached, and the clients that are done. A worker starts its next client only when the one
// before is finished, so a client is done once the same thread starts another one, or when the
// run ends. rd_batch makes the calls one at a time.
class BatchProgress {
 public:
  // Holds the window only to run scripts in it. The per-thread client map and the throttle clock
  // start empty.
  explicit BatchProgress(webview::Window* window) : window_(window) {}
  // A Progress with no event means a client is starting on the calling thread; one with an event
  // is a stage of client p.k.
  void operator()(const rd_batch::Progress& p) {
    if (!p.event) {
      // The row's label, for example "客户 3/12：name", with k and n taken as rd_batch numbers them.
      json start{{"k", p.k}, {"n", p.n}, {"label", "客户 " + std::to_string(p.k) + "/" + std::to_string(p.n) + "：" + p.name}};
      // Keyed by thread. When this thread had no entry (fresh), it is on its first client and
      // nothing is finished. Otherwise the client it was on is finished. For example, a thread on
      // client 3 starting client 7 sends done [3], and the map then holds 7 for that thread.
      auto [at, fresh] = running_.try_emplace(std::this_thread::get_id(), p.k);
      start["done"] = fresh ? json::array() : json::array({at->second});
      // Overwrites the finished client's number for a thread seen before; try_emplace already
      // stored it for a fresh thread.
      at->second = p.k;
      send(start);
      return;
    }
    // Same 100 ms throttle as PageProgress, but one clock is shared by every client. A reading
    // event from one client can therefore be dropped because another client's event was forwarded
    // just before.
    const auto now = std::chrono::steady_clock::now();
    if (p.event->kind == progress::Event::Reading && p.event->count > 0 && now - last_ < std::chrono::milliseconds(100))
      return;
    last_ = now;
    // The stage text lands in the row with id "c"+k; quorvixBatch ignores it once that row is
    // marked done.
    send(json{{"k", p.k}, {"stage", progress::describe(*p.event)}});
  }
  // The run is over: every client still running is done.
  void end() {
    // Whatever is left in the map is the last client of each worker. Clearing the map means a
    // second call to end() sends nothing.
    json done = json::array();
    for (const auto& [thread, k] : running_) done.push_back(k);
    running_.clear();
    if (!done.empty()) send(json{{"done", done}});
  }

 private:
  // Dumped like PageProgress's events (ASCII only, invalid UTF-8 replaced). The guard skips pages
  // without quorvixBatch.
  void send(const json& j) {
    window_->run_script("window.quorvixBatch && window.quorvixBatch(" +
                        j.dump(-1, ' ', true, json::error_handler_t::replace) + ");");
  }
  webview::Window* window_;
  std::map<std::thread::id, int> running_;  // the client each worker thread is on
  // Starts at the clock's epoch, so the first stage event always passes the throttle.
  std::chrono::steady_clock::time_point last_{};
};

// Builds ":root{…}" from rd_report::TOKENS in their order, skipping the three report-only names
// and replacing --f's value with HOME_FONT. It then appends HOME_RULES. For example, a token
// {"--gold", v} becomes "--gold:v;".
std::string home_style() {
  std::string css = ":root{";
  for (const rd_report::Token& t : rd_report::TOKENS) {
    const std::string_view name = t.name;
    // The array holds string_views, so std::find compares names by content, not by pointer.
    if (std::find(std::begin(REPORT_ONLY_TOKENS), std::end(REPORT_ONLY_TOKENS), name) != std::end(REPORT_ONLY_TOKENS))
      continue;
    css += std::string(name) + ":" + (name == "--f" ? HOME_FONT : t.value) + ";";
  }
  css += "}";
  return css + HOME_RULES;
}

}  // namespace

// ---- Api ----

json Api::pick_folder() {
  // Filled on first use. It can stay empty when no user-rules path exists; last_folder then
  // returns "" and remember_folder writes nothing.
  if (folders_file.empty()) folders_file = default_folders_file();
  webview::Paths chosen;
  try {
    // The dialog starts at the last import folder, or wherever the dialog chooses when that is "".
    chosen = window->folder_dialog(IMPORT_FOLDER_TITLE, last_folder(folders_file, "import"));
  } catch (const std::exception& e) {
    return error(std::string("打开文件夹对话框失败：") + e.what());
  }
  // A dialog that returns no value or an empty list counts as cancelled, and go then clears the
  // status.
  if (!chosen || chosen->empty()) return cancelled();
  // Only the first chosen folder is remembered and analysed.
  remember_folder(folders_file, "import", chosen->front());
  return _analyze({chosen->front()});
}

// Records last year's package folder in `previous` without analysing anything. _analyze copies it
// into options.previous on every later run in this window.
json Api::pick_previous() {
  if (folders_file.empty()) folders_file = default_folders_file();
  webview::Paths chosen;
  try {
    chosen = window->folder_dialog(PREVIOUS_TITLE, last_folder(folders_file, "previous"));
  } catch (const std::exception& e) {
    return error(std::string("打开文件夹对话框失败：") + e.what());
  }
  if (!chosen || chosen->empty()) return cancelled();
  previous = chosen->front();
  // The package's parent is remembered, so the next dialog opens where the yearly packages sit
  // side by side.
  remember_folder(folders_file, "previous", fs::path(previous).parent_path().string());
  return json{{"ok", true}, {"message", "上年申报包：" + previous + "（再选择本年的账套文件夹即可）"}};
}

// Every chosen file goes into one analysis. The folder of the first file is remembered for the
// next import dialog.
json Api::pick_files() {
  if (folders_file.empty()) folders_file = default_folders_file();
  webview::Paths chosen;
  try {
    // The filters come from file_filters; the start folder is shared with pick_folder under the
    // key "import".
    chosen = window->open_files_dialog(IMPORT_FILES_TITLE, file_filters(), last_folder(folders_file, "import"));
  } catch (const std::exception& e) {
    return error(std::string("打开文件对话框失败：") + e.what());
  }
  if (!chosen || chosen->empty()) return cancelled();
  remember_folder(folders_file, "import", fs::path(chosen->front()).parent_path().string());
  return _analyze(*chosen);
}

// args is the bridge's argument array, and args[0] must be the array that droppedPaths built.
// Entries that are not strings, or are empty, are skipped: [["/a.xlsx", 3, ""]] gives ["/a.xlsx"].
json Api::drop_paths(const json& args) {
  std::vector<std::string> paths;
  if (args.is_array() && !args.empty() && args[0].is_array())
    for (const auto& p : args[0])
      if (p.is_string() && !p.get<std::string>().empty()) paths.push_back(p.get<std::string>());
  // A drop with no usable path answers with the same hint the page shows for a drop without file
  // addresses.
  if (paths.empty()) return error(DROP_HINT);
  return _analyze(paths);
}

// Dropping the client index makes a later save_decisions re-analyse `paths` instead of re-running
// a batch client. The analysis result itself is kept.
json Api::go_home() {
  client.reset();
  window->load_html(home_page(period()));
  return ok();
}

// Only text that parse_period accepts is stored. The key comes back from period_def, not from the
// page, so the file holds the program's own spelling. The new period applies to the next run
// through period().
json Api::set_period(const json& args) {
  const std::optional<rd_taxyear::Period> p =
      args.is_array() && !args.empty() && args[0].is_string() ? rd_taxyear::parse_period(args[0].get<std::string>()) : std::nullopt;
  if (!p) return error("申报期间只能是 year、h1 或 q3");
  if (folders_file.empty()) folders_file = default_folders_file();
  remember_folder(folders_file, "period", rd_taxyear::period_def(*p).key);
  return ok();
}

// A missing or unparseable entry falls back to a whole-year period.
rd_taxyear::Period Api::period() {
  if (folders_file.empty()) folders_file = default_folders_file();
  return rd_taxyear::parse_period(last_folder(folders_file, "period")).value_or(rd_taxyear::Period::Year);
}

json Api::export_files() {
  // Exports only after an analysis; the page's bar exists only on report pages, but the bridge can
  // still be called from anywhere.
  if (!result) return error(NO_RESULT);
  if (folders_file.empty()) folders_file = default_folders_file();
  webview::Paths chosen;
  try {
    // The first export opens beside the books: that is where an accountant keeps the package.
    std::string start = last_folder(folders_file, "export");
    // With no remembered export folder, the dialog opens in the books folder of the current
    // result.
    if (start.empty()) start = result->books_folder;
    chosen = window->folder_dialog(EXPORT_TITLE, start);
  } catch (const std::exception& e) {
    return error(std::string("选择导出位置失败：") + e.what());
  }
  if (!chosen || chosen->empty()) return cancelled();
  remember_folder(folders_file, "export", chosen->front());
  // The package gets its own folder, named from the year and period, inside the chosen folder.
  // Choosing the same place twice therefore targets the same package folder.
  std::string dir = (fs::path(chosen->front()) / rd_router::package_dir_name(result->year, result->period)).string();
  std::vector<std::string> written;
  try {
    // Installs the progress sink only for the export's scope; REPORT_SCRIPT shows the events
    // because its button is disabled meanwhile.
    PageProgress shown(window);
    written = rd_router::export_package(*result, dir);
  } catch (const std::exception& e) {
    trace("导出失败", e);
    // The failure is described with the export folder as context, so the page can say where
    // writing failed.
    return error(failure::describe(e, failure::export_into(dir)));
  }
  // Set only after a successful export; open_dir opens this folder and nothing else.
  last_dir = dir;
  // The count of files export_package returned, shown by _exp as "已导出 N 个文件到 dir".
  return json{{"count", written.size()}, {"dir", dir}};
}

// The error_code overload of is_directory does not throw. A folder that has since been removed is
// quietly skipped, and the answer is ok either way.
json Api::open_dir() {
  std::error_code ec;
  if (!last_dir.empty() && fs::is_directory(last_dir, ec)) window->open_folder(last_dir);
  return ok();
}

// Like pick_folder, but remembered under "batch" and handed to _batch as the parent of the client
// folders.
json Api::pick_batch() {
  if (folders_file.empty()) folders_file = default_folders_file();
  webview::Paths chosen;
  try {
    chosen = window->folder_dialog(BATCH_TITLE, last_folder(folders_file, "batch"));
  } catch (const std::exception& e) {
    return error(std::string("打开文件夹对话框失败：") + e.what());
  }
  if (!chosen || chosen->empty()) return cancelled();
  remember_folder(folders_file, "batch", chosen->front());
  return _batch(chosen->front());
}

// Runs every client folder under `parent`, keeps the batch for the roll-up and client pages, and
// shows the roll-up.
json Api::_batch(const std::string& parent) {
  // Listed first, so that a wrong choice (often the books folder of one client) is told on the
  // home page instead of as an empty roll-up written into that folder.
  try {
    // Any exception from listing the folders, such as an unreadable parent, becomes a page error
    // before anything is run or written.
    if (rd_batch::client_folders(parent).empty())
      return error("「" + parent + "」里没有子文件夹。批量处理时每个客户的账套各放一个子文件夹，再选它们所在的上级文件夹。");
  } catch (const std::exception& e) {
    return error(std::string("无法批量处理：") + e.what());
  }
  // As `quorvix-cli --batch PARENT` does by default: packages beside each client's books, the
  // roll-up in the parent, one worker per core.
  BatchProgress shown(window);
  client.reset();
  // Reset on each batch and kept in the member, because open_client and _settle_client re-run
  // clients with the same year, period, output and date settings.
  batch_options = rd_batch::Options{};
  batch_options.period = period();
  // The progress callback captures the local `shown` by reference. It is therefore set only on
  // this copy, never on the stored batch_options that outlives this call.
  rd_batch::Options opt = batch_options;
  opt.on_progress = [&shown](const rd_batch::Progress& p) { shown(p); };
  try {
    // rd_batch::run is evaluated before emplace, so a throwing run leaves any earlier batch in
    // place.
    batch.emplace(rd_batch::run(parent, opt));
  } catch (const std::exception& e) {
    trace("批量处理失败", e);
    return error(std::string("无法批量处理：") + e.what());
  }
  // Marks the last client of each worker as done before the home page is replaced.
  shown.end();
  window->load_html(rollup_page(*batch));
  return ok();
}

// The index is the data-i that ROLLUP_LINKS noted on each row, so it counts clients in
// batch->clients order even after the table is re-sorted.
json Api::open_client(const json& args) {
  if (!batch) return error(NO_BATCH);
  if (!args.is_array() || args.empty() || !args[0].is_number_integer()) return error("没有指明要打开哪个客户。");
  const long long i = args[0].get<long long>();
  // Indexes outside the current batch, including negatives, are refused before the vector is
  // touched.
  if (i < 0 || i >= static_cast<long long>(batch->clients.size())) return error("客户汇总里没有这个客户。");
  const rd_batch::Client& c = batch->clients[static_cast<size_t>(i)];
  // A client with figures is analysed again, so its open lines can be settled here as in a
  // single run; its exported report is the fallback.
  if (c.status == rd_batch::Status::Exported || c.status == rd_batch::Status::Analysed) {
    try {
      PageProgress shown(window);
      rd_router::Options again{batch_options.year};
      again.period = batch_options.period;
      rd_result::Result res = rd_router::analyze({c.folder}, again);
      // An analysis with no rows is not adopted; the code goes on to the exported report file
      // instead.
      if (!res.rows.empty()) {
        paths = {c.folder};
        options = again;
        result.emplace(std::move(res));
        client = static_cast<size_t>(i);
        window->load_html(client_report_page(*result, c.name));
        return ok();
      }
    } catch (const std::exception& e) {
      // Re-analysis failures are only traced; the stored report file is the fallback.
      trace("分析失败", e);
    }
  }
  // Without a report file the error names the client's status and, when present, its error text.
  if (c.report.empty())
    return error("「" + c.name + "」没有归集报告：" + rd_batch::status_text(c.status) + (c.error.empty() ? "" : "，" + c.error));
  // Read whole and in binary, so the bytes reach the page unchanged.
  std::ifstream in(c.report, std::ios::binary);
  std::string html((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  // A read that stopped for a reason other than end of file counts as unreadable and yields the
  // "moved or deleted" error.
  if (!in.good() && !in.eof()) html.clear();
  if (html.empty()) return error("读不到「" + c.report + "」：报告文件可能已被移走或删除。");
  // A stored report gets the client bar without the to-confirm form, since no result is held for
  // it.
  window->load_html(client_page(html, c.name));
  return ok();
}

// Clearing the client index means a later save_decisions no longer settles the client whose report
// was open.
json Api::show_rollup() {
  if (!batch) return error(NO_BATCH);
  client.reset();
  window->load_html(rollup_page(*batch));
  return ok();
}

// Nothing happens without a batch or when its parent folder no longer exists; the answer is ok
// either way.
json Api::open_parent() {
  std::error_code ec;
  if (batch && fs::is_directory(batch->parent, ec)) window->open_folder(batch->parent);
  return ok();
}

// The suggested year is last year by local time. tm_year counts from 1900, so 124 gives "2023".
// localtime_r is the POSIX form.
std::optional<std::string> Api::_ask_year(const std::string& why) {
  std::time_t now = std::time(nullptr);
  std::tm tm{};
  localtime_r(&now, &tm);
  return native_view::ask_year(
      [this](const std::string& title, const std::string& prompt, const std::string& initial) {
        return window->ask_text(title, prompt, initial);
      },
      std::to_string(tm.tm_year + 1900 - 1), why);
}

json Api::save_decisions(const json& args) {
  if (!result || paths.empty()) return error(NO_RESULT);
  if (!args.is_array() || args.empty() || !args[0].is_array()) return error("没有收到要保存的确认。");
  // Only what the page changed is laid over the file, which is read again under its lock.
  const rd_decide::Decisions decisions{rd_decide::parse_lines(args[0]), {}};
  try {
    rd_decide::save(result->books_folder, decisions);
  } catch (const std::exception& e) {
    trace("保存确认失败", e);
    // The message names the decisions file's full path and only the last non-blank line of the
    // exception text.
    return error("保存失败：没有写入「" + result->books_folder + "/" + std::string(rd_decide::FILE_NAME) + "」（" +
                 last_line(e.what()) + "）");
  }
  const double scroll = args.size() > 1 && args[1].is_number() ? args[1].get<double>() : 0.0;
  // A client opened from a roll-up is re-run through the batch, so its package and the roll-up are
  // rewritten too.
  if (client && batch && *client < batch->clients.size()) return _settle_client(scroll);
  try {
    PageProgress shown(window);
    // Uses the stored options, so a year typed in at _analyze's question is kept for this run.
    result.emplace(rd_router::analyze(paths, options));
  } catch (const std::exception& e) {
    trace("分析失败", e);
    return error(failure::describe(e, failure::analysis(paths)));
  }
  // If the re-analysis read nothing, the old page stays and the page's message shows the reason.
  if (result->rows.empty()) return error(no_entry_text(*result));
  // The new page scrolls back to where the form was saved.
  window->load_html(report_page(*result, scroll));
  return ok();
}

// Precondition: `client` indexes a live row of `batch`, which save_decisions checks. `row` is a
// reference into batch->clients and is overwritten in place.
json Api::_settle_client(double scroll) {
  rd_batch::Client& row = batch->clients[*client];
  rd_result::Result res;
  {
    // The sink shows stage events in the client's report bar; the batch callback is removed
    // because no batch list is on screen.
    PageProgress shown(window);
    rd_batch::Options opt = batch_options;
    opt.on_progress = nullptr;
    rd_batch::Client fresh = rd_batch::run_client(row.folder, opt, &res);
    // The roll-up's name for the client is kept over whatever run_client reports.
    fresh.name = row.name;
    row = std::move(fresh);
  }
  // The roll-up files say what the page says.
  std::string said = "已保存并重新计算，申报包已重新导出";
  // Any status other than Exported or Analysed means the saved decisions left the client without
  // figures, and the message says so.
  if (row.status != rd_batch::Status::Exported && row.status != rd_batch::Status::Analysed)
    said = "已保存；重新计算后：" + rd_batch::status_text(row.status) + (row.error.empty() ? "" : "，" + row.error);
  // The roll-up is rewritten unless the batch was set not to export, into `out` or else the
  // parent, and dated with the batch's date or today.
  if (!batch_options.no_export) {
    try {
      batch->rollup = rd_batch::write_rollup(*batch, batch_options.out.empty() ? batch->parent : batch_options.out,
                                             batch_options.date.empty() ? rd_batch::today() : batch_options.date);
      batch->rollup_error.clear();
      said += "，客户汇总已更新";
    } catch (const std::exception& e) {
      // A failed roll-up write is stored on the batch, so the roll-up page's bar shows it in red
      // later.
      batch->rollup_error = "客户汇总写出失败：" + failure::message(e);
      said += "；" + batch->rollup_error;
    }
  }
  // With no rows there is no report to show, so the window returns to the roll-up.
  if (res.rows.empty()) {
    client.reset();
    window->load_html(rollup_page(*batch));
    return ok();
  }
  result.emplace(std::move(res));
  window->load_html(client_report_page(*result, row.name, scroll, said));
  return ok();
}

// Single analysis of files or folders; clearing `client` detaches the window from any batch
// client.
json Api::_analyze(const std::vector<std::string>& chosen) {
  client.reset();
  try {
    PageProgress shown(window);
    // Stored before analysing, so the failure description and later saves use the same paths.
    paths = chosen;
    // Fresh options each run: a year typed in for earlier books is not reused, while `previous`
    // and the period carry over.
    options = rd_router::Options{};
    options.previous = previous;
    options.period = period();
    result.emplace(rd_router::analyze(paths, options));
    // No year anywhere in the books: ask for it and read them again. Without it nothing is
    // computed, so cancelling leaves the window on the home page.
    if (result->year_unknown) {
      const std::string why = result->year_reason;
      std::optional<std::string> year = _ask_year(why);
      if (!year) {
        // The result is dropped, so export and save refuse to work until a run succeeds.
        result.reset();
        return error("无法确定账套所属年度：" + why + "。没有填写年度，未生成报告；可以把年份写进文件名（如「凭证明细-2024年.csv」），或重新选择后在询问时填写年度。");
      }
      options.year = *year;
      result.emplace(rd_router::analyze(paths, options));
    }
  } catch (const std::exception& e) {
    trace("分析失败", e);
    return error(failure::describe(e, failure::analysis(paths)));
  }
  // The first red warning, if any, explains why no rows were read.
  if (result->rows.empty()) return error(no_entry_text(*result));
  window->load_html(report_page(*result));
  return ok();
}

// Maps each name the pages call to a method. Entries with nullptr and a second lambda receive the
// bridge's argument array; the others take no arguments.
webview::Bridge Api::bridge() {
  return {
      {"pick_folder", [this] { return pick_folder(); }},
      {"pick_files", [this] { return pick_files(); }},
      {"go_home", [this] { return go_home(); }},
      {"export_files", [this] { return export_files(); }},
      {"open_dir", [this] { return open_dir(); }},
      {"drop_paths", nullptr, [this](const json& args) { return drop_paths(args); }},
      {"save_decisions", nullptr, [this](const json& args) { return save_decisions(args); }},
      {"pick_batch", [this] { return pick_batch(); }},
      {"open_client", nullptr, [this](const json& args) { return open_client(args); }},
      {"show_rollup", [this] { return show_rollup(); }},
      {"open_parent", [this] { return open_parent(); }},
      {"set_period", nullptr, [this](const json& args) { return set_period(args); }},
      {"pick_previous", [this] { return pick_previous(); }},
  };
}

// Parsing with exceptions off turns a missing file, an empty file or broken JSON into a discarded
// value, so any of them gives "". A key whose value is not a string also gives "".
std::string last_folder(const std::string& file, const std::string& which) {
  if (file.empty()) return "";
  std::ifstream in(file, std::ios::binary);
  const json j = json::parse(in, nullptr, false);
  if (j.is_discarded() || !j.is_object()) return "";
  auto it = j.find(which);
  return it != j.end() && it->is_string() ? it->get<std::string>() : "";
}

// Read-modify-write of one key. Writing to a ".tmp" file and renaming it replaces the file whole,
// so a reader sees the old or the new content.
void remember_folder(const std::string& file, const std::string& which, const std::string& dir) {
  if (file.empty() || dir.empty()) return;
  json j;
  {
    std::ifstream in(file, std::ios::binary);
    j = json::parse(in, nullptr, false);
  }
  // An unreadable or non-object file is started afresh, which loses its other keys.
  if (j.is_discarded() || !j.is_object()) j = json::object();
  j[which] = dir;
  std::error_code ec;
  const fs::path tmp = file + ".tmp";
  {
    std::ofstream out(tmp, std::ios::binary | std::ios::trunc);
    // The replace handler keeps a path with invalid UTF-8 from throwing during the dump.
    out << j.dump(2, ' ', false, json::error_handler_t::replace) << "\n";
    // A failed write leaves the old file untouched.
    if (!out) return;
  }
  // rename replaces an existing file. When it fails, the temporary file is removed and the old
  // file stays.
  fs::rename(tmp, file, ec);
  if (ec) fs::remove(tmp, ec);
}

// "" when there is no user-rules path, which turns remembering off throughout Api.
std::string default_folders_file() {
  const std::optional<std::string> rules = rd_classify::user_rules_path();
  return rules ? (fs::path(*rules).parent_path() / "last_folders.json").string() : "";
}

// The first red warning wins; without one the generic text is used.
std::string no_entry_text(const rd_result::Result& res) {
  for (const auto& w : res.warnings)
    if (w.level == level::Level::Red) return w.text;
  return NO_ENTRIES;
}

// ---- Pages ----

std::vector<webview::FileFilter> file_filters() {
  // Both cases of each extension are listed, so upper-case extensions match even where a filter
  // pattern is case-sensitive.
  return {
      {"账套文件 (*.xls;*.xlsx;*.xlsm;*.csv;*.txt)",
       {"*.xls", "*.xlsx", "*.xlsm", "*.csv", "*.txt", "*.XLS", "*.XLSX", "*.XLSM", "*.CSV", "*.TXT"}},
      {"所有文件 (*.*)", {"*"}},
  };
}

// The home page. It lists the periods with the current one selected, sets the buttons that call
// go() with bridge names, and shows vendor details only when a settings file gave them.
std::string home_page(rd_taxyear::Period period) {
  const settings::Vendor& v = settings::vendor();
  std::string name = APP_NAME;
  std::string h;
  h += "<!doctype html>\n<html lang=\"zh-CN\">\n<head>\n<meta charset=\"utf-8\">\n";
  h += "<title>" + name + "</title>\n<style>" + home_style() + "</style>\n</head>\n<body>\n";
  h += "<div class=\"wrap\">\n";
  // The badge shows the first character of the application name, as text::cut(name, 1) returns it.
  h += "<div class=\"brand\"><span class=\"badge\">" + text::cut(name, 1) + "</span>" + name +
       "<span class=\"ver\">v" + VERSION + "</span></div>\n";
  h += "<h1>把账套导进来，出一套研发支出辅助账。</h1>\n";
  h += "<p class=\"sub\">判型 · 归集分类 · 生成《2021版研发支出辅助账》。全程在本机跑，数据不上传。</p>\n";
  h += "<div id=\"drop\">\n";
  h += "<div class=\"lead\">选择账套所在的文件夹</div>\n";
  h += "<div class=\"hint\">把从 ERP 导出的表都放进一个文件夹，整个夹子选进来即可 —— 软件自己认哪张是什么</div>\n";
  h += "<div class=\"hint\">也可以把文件夹或文件直接拖到这个窗口里</div>\n";
  h += "<div class=\"btns\"><button type=\"button\" id=\"b1\" class=\"btn pri\" onclick=\"go('pick_folder')\">" +
       std::string(FOLDER_ICON) + "选择文件夹</button><button type=\"button\" id=\"b2\" class=\"btn sec\" onclick=\"go('pick_files')\">"
       "选择单个文件</button><button type=\"button\" id=\"b3\" class=\"btn sec\" "
       "data-tip=\"每个客户的账套各放一个子文件夹，选它们所在的上级文件夹\" onclick=\"go('pick_batch', [], '正在批量处理…')\">" +
       FOLDERS_ICON + "批量处理多个客户</button></div>\n";
  h += "<div class=\"hint\">上年申报包（可选）：<button type=\"button\" id=\"b4\" class=\"btn sec\" "
       "data-tip=\"上年导出的「研发费用申报包_年份」文件夹：据其中的《结转下年信息》接上资本化项目、摊销和第52行结转\" "
       "onclick=\"go('pick_previous', [], '正在选择上年申报包…')\">选择上年申报包</button></div>\n";
  // The span claimed for; the choice is kept like the last folders and applies to the next run.
  h += "<div class=\"hint\" style=\"margin-top:10px\"><label for=\"period\">申报期间：</label><select id=\"period\" "
       "style=\"font:inherit;color:inherit;background:rgba(255,255,255,.06);border:1px solid rgba(255,255,255,.18);"
       "border-radius:8px;padding:4px 8px\" onchange=\"setPeriod(this.value)\">";
  // One option per entry of rd_taxyear::PERIODS; the value is the key that set_period accepts.
  for (const auto& d : rd_taxyear::PERIODS)
    h += std::string("<option style=\"background:#161B22\" value=\"") + d.key + "\"" + (d.period == period ? " selected" : "") + ">" +
         d.choice + "</option>";
  h += "</select></div>\n";
  // The status line and the batch's client list, which stays hidden until quorvixBatch adds a row.
  h += "<div id=\"status\"></div>\n<ol id=\"clients\" hidden></ol>\n</div>\n";
  h += "<div class=\"cards\">\n<div class=\"card\"><h3>从 ERP 导什么出来</h3><ul>"
       "<li><b>凭证序时簿</b>（必需）—— 或「研发支出」科目的明细账，需含日期、凭证号、摘要、金额</li>"
       "<li><b>研发项目立项台账</b> —— 决定辅助账按项目分几套</li>"
       "<li>工资表、考勤工时表、折旧表、领料单 —— 有就放，没有也能先跑</li></ul><div class=\"tags\">";
  for (const char* t : HOME_TAGS) h += std::string("<span class=\"tag\">") + t + "</span>";
  h += "</div></div>\n";
  h += "<div class=\"card\"><h3>会得到什么</h3><ul>"
       "<li><b>研发支出辅助账</b> —— 2021版官方样式，按「项目 × 支出类型」各一套</li>"
       "<li><b>辅助账汇总表</b></li>"
       "<li><b>待确认凭证清单</b> —— 软件不敢替你归的，逐笔列出来</li>"
       "<li><b>归集报告 HTML</b> —— 单文件，可直接发给税务师</li></ul></div>\n</div>\n";
  h += "<div class=\"foot\">\n"
       "<div><b>数据不出本机。</b>软件不联网、不起服务、不写云端；读表、归集、生成全部在本机内存完成。</div>\n"
       "<div>本软件仅为帮助企业理解和执行现行研发费用加计扣除政策的辅助工具，不构成税务咨询意见，"
       "也不是税收执法或申请享受政策的依据。研发活动的认定权在企业，政策执行请以正式文件为准。</div>\n";
  // Only what a settings file gave: placeholders would read as unfinished.
  const std::vector<std::string> given = settings::given(v);
  std::string vendor_line;
  // Each given part is escaped and joined with " · ". For example, name and phone give "name ·
  // phone", and the line is left out when neither was given.
  for (const std::string* part : {&v.name, &v.phone})
    if (std::find(given.begin(), given.end(), *part) != given.end())
      vendor_line += (vendor_line.empty() ? "" : " · ") + rd_report::esc(*part);
  if (!vendor_line.empty()) h += "<div>" + vendor_line + "</div>\n";
  h += "</div>\n";
  // DROP_HINT is written as a JSON string literal before HOME_SCRIPT, so the drop handler can show
  // it.
  h += "</div>\n<script>var DROP_HINT = " + json(DROP_HINT).dump() + ";" + std::string(HOME_SCRIPT) +
       "</script>\n</body>\n</html>\n";
  return h;
}

// The report's bar, its style and its scripts, as one block that insert_after_body puts right
// after <body>.
std::string report_bar() { return std::string(BAR) + BAR_STYLE + "<script>" + BAR_SCRIPT + REPORT_SCRIPT + "</script>\n"; }

// The roll-up message is the write error in red, or else the names of the roll-up files joined
// with "、", or else nothing. The link script goes before the last </body>, after the table it
// looks up.
std::string rollup_page(const rd_batch::Batch& b) {
  std::string message, colour;
  if (!b.rollup_error.empty()) {
    message = rd_report::esc(b.rollup_error);
    colour = " style=\"color:#E0645C\"";
  } else if (!b.rollup.empty()) {
    std::vector<std::string> names;
    for (const auto& f : b.rollup) names.push_back(fs::path(f).filename().string());
    message = "客户汇总已存到上级文件夹：" + rd_report::esc(text::join(names, "、"));
  }
  // $ICON is filled first; $COLOUR is an attribute with its own leading space, or empty.
  std::string bar = text::replace_all(ROLLUP_BAR, "$ICON", FOLDER_ICON);
  bar = text::replace_all(text::replace_all(bar, "$COLOUR", colour), "$MESSAGE", message);
  std::string page = insert_after_body(rd_batch::rollup_html(b, b.parent),
                                       bar + BAR_STYLE + "<script>" + BAR_SCRIPT + "</script>\n");
  // Without a </body>, the links script goes at the very end of the page.
  const size_t end = page.rfind("</body>");
  page.insert(end == std::string::npos ? page.size() : end, std::string("<script>") + ROLLUP_LINKS + "</script>\n");
  return page;
}

// $SAID is emptied before $NAME is filled, so a client name containing "$SAID" is left as it is.
std::string client_page(const std::string& report_html, const std::string& name) {
  const std::string bar = text::replace_all(text::replace_all(CLIENT_BAR, "$SAID", ""), "$NAME", rd_report::esc(name));
  return insert_after_body(report_html, bar + BAR_STYLE + "<script>" + BAR_SCRIPT + "</script>\n");
}

// Only an exact "<body>" matches, so a body tag with attributes is not found and the bar goes
// before the whole document. For example, "<html><body><p>" becomes "<html><body>BAR<p>".
std::string insert_after_body(const std::string& doc, const std::string& bar) {
  static const std::string body = "<body>";
  size_t at = doc.find(body);
  if (at == std::string::npos) return bar + doc;
  at += body.size();
  return doc.substr(0, at) + bar + doc.substr(at);
}

namespace {

// Turns the report's table of to-confirm lines into a form: a category, a project and a tax-law
// amount per line, a switch to remember a keyword, and one button that saves and analyses again.
const char* const TODO_FORM = R"JS(
(function () {
  var data = JSON.parse(document.getElementById('_todo_data').textContent);
  var box = document.getElementById('todo');
  if (!box || !data.lines.length) return;
  var trs = box.querySelectorAll('tr[data-todo]');
  var head = box.querySelector('thead tr');
  // Five columns of what the line is, and below each line its controls, wrapping as the window
  // narrows: every control stays reachable at the window's smallest width.
  head.innerHTML = '<th>日期</th><th>凭证号</th><th>摘要 · 来源</th><th>金额</th><th>状态</th>';
  var style = document.createElement('style');
  style.textContent = '#todo tr.todo-ctl td{border-top:0;padding-top:0}' +
    '#todo .ctl{display:flex;flex-wrap:wrap;gap:8px 18px;align-items:center}' +
    '#todo .ctl label{display:inline-flex;align-items:center;gap:6px;max-width:100%;white-space:nowrap}' +
    '#todo .ctl label>span{color:var(--muted);font-size:12.5px}' +
    '#todo .ctl select{max-width:100%;min-width:0}' +
    '#todo .ctl label.proj{flex:1 1 22em;min-width:0}' +
    '#todo .ctl label.proj select{flex:1 1 auto;width:100%}';
  box.appendChild(style);
  function option(sel, value, label, chosen) {
    var o = document.createElement('option');
    o.value = value; o.textContent = label; o.title = label; if (value === chosen) o.selected = true; sel.appendChild(o);
  }
  function field(text, control, cls) {
    var l = document.createElement('label');
    if (cls) l.className = cls;
    var t = document.createElement('span'); t.textContent = text;
    l.appendChild(t); l.appendChild(control);
    return l;
  }
  var controls = [];
  trs.forEach(function (tr) {
    var i = Number(tr.getAttribute('data-todo')), l = data.lines[i], td = tr.children;
    td[2].innerHTML += '<div class="faint">' + td[4].innerHTML + '</div>';
    td[2].style.minWidth = '12em';
    var state = td[8];
    [7, 6, 5, 4].forEach(function (k) { tr.removeChild(td[k]); });
    var cat = document.createElement('select');
    option(cat, '', '（未定）', l.cat);
    data.cats.forEach(function (c) { option(cat, c[0], c[1], l.cat); });
    var proj = document.createElement('select');
    option(proj, '', '（未定）', l.project);
    data.projects.forEach(function (p) { option(proj, p, p, l.project); });
    proj.title = l.project;
    proj.onchange = function () { proj.title = proj.value; };
    var tax = document.createElement('input');
    tax.type = 'number'; tax.step = '0.01'; tax.value = l.tax.toFixed(2); tax.style.width = '8.5em';
    var keep = document.createElement('input'); keep.type = 'checkbox';
    var kw = document.createElement('input'); kw.type = 'text'; kw.value = l.keyword; kw.size = 6; kw.title = '记住后，摘要含这个词的凭证行以后都这样处理';
    var remember = document.createElement('label'); remember.appendChild(keep); remember.appendChild(document.createTextNode('记住关键词')); remember.appendChild(kw);
    remember.title = kw.title;
    var undo = null;
    if (l.decided) {
      undo = document.createElement('label');
      var u = document.createElement('input'); u.type = 'checkbox';
      undo.appendChild(u); undo.appendChild(document.createTextNode('撤销确认'));
      undo.box = u;
    }
    var pill = state.querySelector('.pill');
    if (pill) pill.style.whiteSpace = 'normal';
    var ctl = document.createElement('div'); ctl.className = 'ctl';
    ctl.appendChild(field('类别', cat));
    ctl.appendChild(field('研发项目', proj, 'proj'));
    ctl.appendChild(field('税法规定金额', tax));
    ctl.appendChild(remember);
    if (undo) ctl.appendChild(undo);
    var row = document.createElement('tr'); row.className = 'todo-ctl';
    var cell = document.createElement('td'); cell.colSpan = 5; cell.appendChild(ctl); row.appendChild(cell);
    tr.parentNode.insertBefore(row, tr.nextSibling);
    controls.push({line: l, cat: cat, proj: proj, tax: tax, keep: keep, kw: kw, undo: undo});
  });
  var bar = document.createElement('div');
  bar.className = 'todo-bar';
  bar.style.margin = '12px 0';
  var btn = document.createElement('button');
  btn.type = 'button'; btn.textContent = '保存并重新计算'; btn.className = 'btn';
  btn.style.cssText = 'padding:8px 18px;border-radius:8px;border:0;background:#E8B04A;color:#1A1A1A;font-weight:600;cursor:pointer;white-space:nowrap';
  var msg = document.createElement('span'); msg.style.marginLeft = '12px';
  bar.appendChild(btn); bar.appendChild(msg); box.appendChild(bar);
  btn.onclick = function () {
    var out = [];
    controls.forEach(function (c) {
      var l = c.line, d = {file: l.file, sheet: l.sheet, row: l.row, amount: l.amount, summary: l.summary};
      if (c.undo && c.undo.box.checked) { out.push(d); return; }
      var tax = Math.round(Number(c.tax.value) * 100) / 100;
      var changed = c.cat.value !== l.cat || c.proj.value !== l.project || tax !== l.tax || c.keep.checked;
      if (!changed) return;
      if (c.cat.value && (c.cat.value !== l.cat || l.decided)) d.category = c.cat.value;
      if (c.proj.value && (c.proj.value !== l.project || l.decided)) d.project = c.proj.value;
      if (!isNaN(tax) && tax !== l.amount) d.amount_tax = tax;
      if (c.keep.checked && c.kw.value.trim()) d.remember = c.kw.value.trim();
      out.push(d);
    });
    if (!out.length) { msg.textContent = '没有改动。'; return; }
    btn.disabled = true; msg.textContent = '正在保存并重新计算…';
    var p;
    try { p = window.quorvix.api.save_decisions(out, window.scrollY); } catch (e) { p = Promise.reject(e); }
    Promise.resolve(p).then(function (r) {
      btn.disabled = false;
      if (r && r.error) msg.textContent = r.error;
    }, function (e) {
      btn.disabled = false;
      msg.textContent = '保存失败：' + (e && e.message !== undefined ? e.message : e);
    });
  };
})();
)JS";

// For example, a summary containing "</script>" becomes "<\/script>", which JSON.parse reads back
// as the same text. The replace handler turns invalid UTF-8 into U+FFFD.
std::string json_in_script(const json& j) {
  // "</" never closes the script element from inside the data.
  return text::replace_all(j.dump(-1, ' ', false, json::error_handler_t::replace), "</", "<\\/");
}

}  // namespace

// The first run of two or more characters that are not digits, spaces, punctuation or symbols, cut
// to 8 characters. For example, "支付-材料费 3月" gives "支付". The result is "" when no such run exists.
std::string proposed_keyword(const std::string& summary) {
  static const regex::Regex run(R"([^\d\s\p{P}\p{S}]{2,})");
  auto m = run.find(summary);
  return m ? text::cut(m->text(), 8) : std::string();
}

json todo_form_data(const rd_result::Result& res) {
  // The project choices, when present, replace the plain project list for both the labels and the
  // lookup.
  const auto& projects = res.project_choices.empty() ? res.projects : res.project_choices;
  json lines = json::array();
  for (const auto& e : res.entries) {
    if (!rd_decide::needs_confirmation(e)) continue;
    std::string project;
    // An entry whose project key matches no choice gets "", which the form shows as undecided.
    if (e.project_key)
      for (const auto& p : projects)
        if (p.key() == *e.project_key) project = p.label();
    lines.push_back(json{
        {"file", std::string(e.src_file())},
        {"sheet", std::string(e.src_sheet())},
        {"row", e.src_row},
        {"amount", e.amount},
        {"summary", e.summary},
        {"cat", e.decided & rd_classify::DECIDED_EXCLUDED ? std::string(rd_decide::EXCLUDED) : e.cat.value_or("")},
        {"project", project},
        {"tax", e.amount_tax.value_or(e.amount)},
        {"decided", (e.decided & rd_classify::DECIDED_BY_HAND) != 0},
        {"keyword", proposed_keyword(e.summary)},
    });
  }
  json cats = json::array();
  for (std::string_view key : rd_classify::CATS)
    cats.push_back(json::array({std::string(key), std::string(rd_classify::CAT_CN[key])}));
  // Excluded is added as a last choice, with the same text as key and label.
  cats.push_back(json::array({std::string(rd_decide::EXCLUDED), std::string(rd_decide::EXCLUDED)}));
  json labels = json::array();
  for (const auto& p : projects) labels.push_back(p.label());
  return json{{"lines", std::move(lines)}, {"cats", std::move(cats)}, {"projects", std::move(labels)}};
}

namespace {

// A report with `bar` at its top and the form that settles its to-confirm lines at its end.
std::string page_with_form(const rd_result::Result& res, double scroll, const std::string& bar) {
  // The bar goes after <body>; the form data, the form script and the scroll restore go before the
  // last </body>.
  std::string page = insert_after_body(rd_report::build(res), bar);
  std::string tail;
  const json data = todo_form_data(res);
  // With no lines to confirm, neither the data nor the form script is written.
  if (!data["lines"].empty())
    tail += "<script type=\"application/json\" id=\"_todo_data\">" + json_in_script(data) + "</script>\n<script>" +
            TODO_FORM + "</script>\n";
  // Restores the offset after load. The double is cut to whole pixels: 1234.7 scrolls to 1234, and
  // 0 or less adds nothing.
  if (scroll > 0)
    tail += "<script>window.addEventListener('load',function(){window.scrollTo(0," +
            std::to_string(static_cast<long long>(scroll)) + ");});</script>\n";
  const size_t end = page.rfind("</body>");
  page.insert(end == std::string::npos ? page.size() : end, tail);
  return page;
}

}  // namespace

// The single-run report: the export bar plus the to-confirm form.
std::string report_page(const rd_result::Result& res, double scroll) { return page_with_form(res, scroll, report_bar()); }

std::string client_report_page(const rd_result::Result& res, const std::string& name, double scroll,
                               const std::string& said) {
  // The message follows the name after a full-width space, escaped; with no message the slot is
  // emptied.
  std::string bar = text::replace_all(CLIENT_BAR, "$SAID", said.empty() ? "" : "　" + rd_report::esc(said));
  bar = text::replace_all(bar, "$NAME", rd_report::esc(name));
  return page_with_form(res, scroll, bar + BAR_STYLE + "<script>" + BAR_SCRIPT + "</script>\n");
}

// ---- Failures ----

std::string last_line(const std::string& description) {
  // Returns the last line that is not blank, without its trailing CR. For example, "a\nb\r\n\n"
  // gives "b". The `<=` makes the text after the last newline count, and `start` ends one past the
  // size.
  std::string last;
  size_t start = 0;
  while (start <= description.size()) {
    size_t end = description.find('\n', start);
    if (end == std::string::npos) end = description.size();
    std::string line = description.substr(start, end - start);
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (!text::trim(line).empty()) last = line;
    start = end + 1;
  }
  return last;
}

// An empty static list; failure_text's component match never fires with it.
const std::vector<std::string>& interop_components() {
  static const std::vector<std::string> names;
  return names;
}

std::string failure_title() { return std::string(APP_NAME) + " 启动失败"; }

// A component name found in the description selects the blocked-download explanation. Otherwise
// the text gives the description's last line, the command-line fallback and the vendor phone.
std::string failure_text(const std::string& description, const std::vector<std::string>& components,
                         const std::string& phone) {
  for (const auto& c : components) {
    if (c.empty() || description.find(c) == std::string::npos) continue;
    return "程序被 Windows 当成「来自网络的文件」拦下了，界面起不来。\n"
           "\n"
           "解决办法（十秒，二选一）：\n"
           "  · 回到下载的 quorvix.zip 上点右键 → 属性 → 勾选「解除锁定」→ 确定，\n"
           "    然后重新解压一遍，覆盖当前文件夹；\n"
           "  · 或者把整个「Quorvix」文件夹剪切到 D 盘等本机目录后再打开。\n"
           "\n"
           "（原因：从网页下载的压缩包，解压出来的文件会带网络来源标记，\n"
           "  Windows 的 .NET 组件默认拒绝加载被标记的文件。与杀毒软件无关。）\n";
  }
  return "界面启动失败：\n\n" + last_line(description) + "\n\n可以先用「" + CLI_NAME +
         " 账套文件夹」跑，功能一样。\n把这句话发给我们：" + phone;
}

// ---- Start-up ----

std::string window_title() { return std::string(APP_NAME) + " — 研发费用归集与辅助账"; }

// The first page is the home page at the remembered period; the bridge is bound to the same Api.
webview::WindowSpec window_spec(Api& api) {
  webview::WindowSpec s;
  s.title = window_title();
  s.html = home_page(api.period());
  s.bridge = api.bridge();
  s.width = 1180;
  s.height = 820;
  s.min_width = 900;
  s.min_height = 640;
  s.background = "#0B0F14";
  s.text_select = true;
  return s;
}

// The program folder as rd_unblock reports it.
std::string program_dir() { return rd_unblock::root(); }

// Looks for the icon beside the program, then in the hicolor share folder one level up. For
// example, "/opt/q/bin" gives "/opt/q/share/icons/hicolor/256x256/apps/quorvix.png" after
// lexically_normal removes "..". Returns "" when neither file exists.
std::string icon_path(const std::string& dir) {
  if (dir.empty()) return "";
  std::error_code ec;
  for (const fs::path& p : {fs::path(dir) / "quorvix.png",
                            fs::path(dir) / ".." / "share" / "icons" / "hicolor" / "256x256" / "apps" / "quorvix.png"})
    if (fs::is_regular_file(p, ec)) return p.lexically_normal().string();
  return "";
}

// Runs unblock first on every path. "--selftest-gui" only loads the backend and reports it; any
// other argument goes to the command line. With no arguments, the window opens.
int main(const std::vector<std::string>& args, webview::Backend& backend, const std::string& dir,
         const CommandLine& command_line) {
  rd_unblock::unblock();
  if (!args.empty() && args.front() == "--selftest-gui") {
    try {
      backend.load();
    } catch (const std::exception& e) {
      trace("gui backend", e);
      return 1;
    }
    std::cout << "gui backend ok" << std::endl;
    return 0;
  }
  if (!args.empty()) return command_line(args);

  Api api;
  try {
    // api is local and backend.run blocks while the window is open, so the window pointer and the
    // bridge's `this` stay valid for the whole run.
    api.window = &backend.create_window(window_spec(api));
    backend.run(icon_path(dir));
    return 0;
  } catch (const std::exception& e) {
    trace("界面启动失败", e);
    try {
      // The message box gets the failure's detail. If the box itself fails, that failure is only
      // traced, and the exit code stays 1.
      backend.error_box(failure_title(), failure_text(failure::describe(e).detail, interop_components(), settings::vendor().phone));
    } catch (const std::exception& box) {
      trace("消息框无法显示", box);
    }
    return 1;
  }
}

}  // namespace app_webview
