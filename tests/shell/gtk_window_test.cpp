// The desktop window against the real packed interface, under Xvfb: the
// main window shows the page and reaches the back-end; a detached tab
// window opens on the same origin with its label; a second window with the
// same label is refused; the native dialogs show their titles, filters and
// preset names while the windows stay live; small and whole-window repaints
// in turn leave one window-sized X shared-memory buffer, not two; a proxy
// in the desktop's settings does not come between the page and its server;
// the page's scripts run without compiled code (no executable memory in the
// web process).
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <future>
#include <iterator>
#include <map>
#include <set>
#include <sstream>
#include <thread>

#include "app/shell/access.hpp"
#include "app/shell/assets.hpp"
#include "app/shell/gtk_shell.hpp"
#include "app/shell/ipc_server.hpp"
#include "app/shell/shell_commands.hpp"
#include "core/dialogs.hpp"
#include "core/error.hpp"
#include "core/files.hpp"

namespace quorsql::app::shell {
namespace {

// Runs `job` on the GTK thread and waits.
void on_gtk(std::function<void()> job) {
  std::promise<void> done;
  auto f = done.get_future();
  struct Call {
    std::function<void()> job;
    std::promise<void>* done;
  };
  g_idle_add(
      [](gpointer p) -> gboolean {
        auto* c = static_cast<Call*>(p);
        c->job();
        c->done->set_value();
        delete c;
        return G_SOURCE_REMOVE;
      },
      new Call{std::move(job), &done});
  f.wait();
}

// The page's text for a script, evaluated in a window's web view.
std::string eval_text(GtkShell& shell, const std::string& label, const char* script) {
  std::promise<std::string> result;
  auto f = result.get_future();
  on_gtk([&] {
    WebKitWebView* view = shell.web_view(label);
    if (!view) return result.set_value("<no view>");
    webkit_web_view_evaluate_javascript(
        view, script, -1, nullptr, nullptr, nullptr,
        [](GObject* src, GAsyncResult* res, gpointer p) {
          auto* out = static_cast<std::promise<std::string>*>(p);
          GError* err = nullptr;
          JSCValue* v = webkit_web_view_evaluate_javascript_finish(WEBKIT_WEB_VIEW(src), res, &err);
          if (!v) {
            out->set_value(std::string("<error> ") + (err ? err->message : ""));
            if (err) g_error_free(err);
            return;
          }
          char* s = jsc_value_to_string(v);
          out->set_value(s ? s : "");
          g_free(s);
          g_object_unref(v);
        },
        &result);
  });
  return f.get();
}

std::string wait_for_text(GtkShell& shell, const std::string& label, const char* script,
                          const std::string& want) {
  std::string last;
  for (int i = 0; i < 300 && last != want; ++i) {
    last = eval_text(shell, label, script);
    if (last != want) std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  return last;
}

// Distinct colours in a snapshot of the window's page: a blank page has one.
std::size_t snapshot_colours(GtkShell& shell, const std::string& label) {
  std::promise<std::size_t> result;
  auto f = result.get_future();
  on_gtk([&] {
    webkit_web_view_get_snapshot(
        shell.web_view(label), WEBKIT_SNAPSHOT_REGION_VISIBLE, WEBKIT_SNAPSHOT_OPTIONS_NONE,
        nullptr,
        [](GObject* src, GAsyncResult* res, gpointer p) {
          auto* out = static_cast<std::promise<std::size_t>*>(p);
          cairo_surface_t* s =
              webkit_web_view_get_snapshot_finish(WEBKIT_WEB_VIEW(src), res, nullptr);
          if (!s) return out->set_value(0);
          cairo_surface_flush(s);
          const int w = cairo_image_surface_get_width(s), h = cairo_image_surface_get_height(s);
          const int stride = cairo_image_surface_get_stride(s);
          const unsigned char* data = cairo_image_surface_get_data(s);
          std::set<uint32_t> colours;
          for (int y = 0; y < h; ++y)
            for (int x = 0; x < w; ++x)
              colours.insert(reinterpret_cast<const uint32_t*>(data + y * stride)[x]);
          cairo_surface_destroy(s);
          out->set_value(colours.size());
        },
        &result);
  });
  return f.get();
}

// KiB resident in this process's System V shared memory: the pixels GTK
// hands the X server through MIT-SHM.
long x_shm_resident_kb() {
  std::ifstream smaps("/proc/self/smaps");
  std::string line;
  bool in_shm = false;
  long kb = 0;
  while (std::getline(smaps, line)) {
    std::istringstream fields(line);
    std::string first;
    fields >> first;
    if (first.empty()) continue;
    if (first.back() != ':') {
      in_shm = line.find("/SYSV") != std::string::npos;
    } else if (in_shm && first == "Rss:") {
      long v = 0;
      fields >> v;
      kb += v;
    }
  }
  return kb;
}

// KiB of writable executable memory (a script compiler's code) in the web
// processes below this one, or -1 when there is none of them.
long web_process_executable_kb() {
  struct Proc {
    int ppid;
    bool web;
  };
  std::map<int, Proc> procs;
  for (const auto& e : std::filesystem::directory_iterator("/proc")) {
    const std::string name = e.path().filename().string();
    if (name.empty() || !std::all_of(name.begin(), name.end(), ::isdigit)) continue;
    std::ifstream stat(e.path() / "stat");
    std::string text((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
    const auto close = text.rfind(')');
    if (close == std::string::npos || close + 2 > text.size()) continue;
    std::istringstream rest(text.substr(close + 2));
    std::string state;
    int ppid = 0;
    rest >> state >> ppid;
    procs[std::stoi(name)] = {ppid, text.find("(WebKitWebProces") != std::string::npos};
  }
  std::set<int> tree{int(getpid())};
  for (bool grew = true; grew;) {
    grew = false;
    for (const auto& [pid, p] : procs)
      if (tree.count(p.ppid) && tree.insert(pid).second) grew = true;
  }
  long kb = -1;
  for (int pid : tree) {
    if (!procs.count(pid) || !procs[pid].web) continue;
    std::ifstream maps("/proc/" + std::to_string(pid) + "/smaps");
    std::string line;
    bool rwx = false;
    if (kb < 0) kb = 0;
    while (std::getline(maps, line)) {
      std::istringstream fields(line);
      std::string first, perms;
      fields >> first;
      if (first.empty()) continue;
      if (first.back() != ':') {
        fields >> perms;
        rwx = perms.rfind("rwx", 0) == 0;
      } else if (rwx && first == "Size:") {
        long v = 0;
        fields >> v;
        kb += v;
      }
    }
  }
  return kb;
}

// A small box that grows for ten steps, then covers the whole page: small
// repaints, then a window-sized one.
constexpr const char* kSmallThenWholeRepaints =
    "(() => { const d = document.createElement('div');"
    " d.style.cssText = 'position:fixed;left:0;top:0;width:40px;height:40px;z-index:99999;"
    "background:#345';"
    " document.body.appendChild(d); let i = 0;"
    " const t = setInterval(() => { d.style.width = (40 + ++i) + 'px';"
    "  if (i === 10) { clearInterval(t); d.style.width = '100vw'; d.style.height = '100vh';"
    "   setTimeout(() => d.remove(), 300); } }, 40);"
    " return 'started'; })()";

// The open file chooser, once it is shown.
GtkFileChooser* wait_for_chooser() {
  for (int i = 0; i < 100; ++i) {
    GtkFileChooser* found = nullptr;
    on_gtk([&] {
      GList* all = gtk_window_list_toplevels();
      for (GList* l = all; l; l = l->next)
        if (GTK_IS_FILE_CHOOSER_DIALOG(l->data) && gtk_widget_get_visible(GTK_WIDGET(l->data)))
          found = GTK_FILE_CHOOSER(l->data);
      g_list_free(all);
    });
    if (found) return found;
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  return nullptr;
}

TEST(GtkWindow, PageDetachedWindowsAndNativeDialogs) {
  ASSERT_TRUE(init_gtk()) << "no display: run under xvfb-run";
  ASSERT_FALSE(embedded_assets().empty()) << "the interface was not built before the program";

  char tmpl[] = "/tmp/quorsql-gtk-test-XXXXXX";
  ASSERT_NE(mkdtemp(tmpl), nullptr);
  const std::filesystem::path dir = tmpl;

  ServerOptions o;
  o.token = make_launch_token();
  const std::string token = o.token;
  o.assets = embedded_assets();
  o.dispatch = [](command::Invocation& inv) {
    if (inv.name == "get_app_version") {
      inv.respond(command::Answer{true, get_app_version()});
      return true;
    }
    return false;
  };
  IpcServer server(std::move(o));
  server.start();
  const std::string origin = "http://127.0.0.1:" + std::to_string(server.port());
  // A desktop proxy that answers nobody (the web view's network process
  // reads these as it starts): the window's loopback page is never sent
  // through it.
  setenv("http_proxy", "http://127.0.0.1:9", 1);
  setenv("HTTP_PROXY", "http://127.0.0.1:9", 1);
  unsetenv("no_proxy");
  unsetenv("NO_PROXY");
  GtkShell shell([&](std::string_view rel) { return server.page_url(rel); }, origin,
                 dir / "webview");
  set_window_host(&shell);

  // Which page the window drew: the workspace once its splash has ended, or
  // the detached tab view (a key with no handover shows its error there).
  const char* kPageState =
      "(() => { if (document.querySelector('[data-testid=detached-view],"
      "[data-testid=detached-error]')) return 'detached';"
      " const r = document.getElementById('root');"
      " return r && r.childElementCount > 0 && !document.querySelector('[data-testid=splash]')"
      " ? 'workspace' : ''; })()";
  std::string repaints;
  long shm_kb = 0;
  long executable_kb = -2;
  std::string main_text, detached_text, second_error, detached_title, detached_uri;
  std::size_t colours = 0;
  std::vector<std::string> labels;
  // The sides of each window's icons, as the task bar is offered them.
  std::vector<int> main_icons, detached_icons;
  int width = 0, height = 0, main_width = 0, main_height = 0, shrunk_width = 0, shrunk_height = 0;
  std::string save_title, save_name, save_filter, saved, open_filter, cancelled, text_while_open;
  std::vector<std::string> shown_by_filter;

  std::thread script;
  shell.run([&] {
    script = std::thread([&] {
      main_text = wait_for_text(shell, "main", kPageState, "workspace");
      colours = snapshot_colours(shell, "main");
      repaints = eval_text(shell, "main", kSmallThenWholeRepaints);
      std::this_thread::sleep_for(std::chrono::milliseconds(1500));
      shm_kb = x_shm_resident_kb();
      executable_kb = web_process_executable_kb();

      EXPECT_EQ(open_detached_window("0a1b-2c3d-4e5f-6a7b-8c9d", "orders"), "null");
      try {
        open_detached_window("0a1b2c3d4e5f-9999", "again");
      } catch (const Error& e) {
        second_error = e.text();
      }
      detached_text = wait_for_text(shell, "tab-0a1b2c3d4e5f", kPageState, "detached");
      on_gtk([&] {
        labels = shell.labels();
        WebKitWebView* view = shell.web_view("tab-0a1b2c3d4e5f");
        GtkWidget* top = gtk_widget_get_toplevel(GTK_WIDGET(view));
        detached_title = gtk_window_get_title(GTK_WINDOW(top));
        gtk_window_get_size(GTK_WINDOW(top), &width, &height);
        detached_uri = webkit_web_view_get_uri(view);
        GtkWindow* main = GTK_WINDOW(gtk_widget_get_toplevel(GTK_WIDGET(shell.web_view("main"))));
        gtk_window_get_size(main, &main_width, &main_height);
        for (auto [window, sides] :
             {std::pair{main, &main_icons}, std::pair{GTK_WINDOW(top), &detached_icons}}) {
          GList* icons = gtk_window_get_icon_list(window);
          for (GList* i = icons; i; i = i->next) {
            auto* pixbuf = GDK_PIXBUF(i->data);
            sides->push_back(gdk_pixbuf_get_width(pixbuf) == gdk_pixbuf_get_height(pixbuf)
                                 ? gdk_pixbuf_get_width(pixbuf)
                                 : -1);
          }
          g_list_free(icons);
        }
        gtk_window_resize(main, 400, 300);
      });
      std::this_thread::sleep_for(std::chrono::milliseconds(500));
      on_gtk([&] {
        GtkWindow* main = GTK_WINDOW(gtk_widget_get_toplevel(GTK_WIDGET(shell.web_view("main"))));
        gtk_window_get_size(main, &shrunk_width, &shrunk_height);
      });

      // The native save dialog: shown on the GTK thread while a worker waits.
      core::set_dialog_provider(shell.dialog_provider());
      std::thread saver([&] { saved = pick_save_sql_file("shop_dump.sql"); });
      if (GtkFileChooser* chooser = wait_for_chooser()) {
        // The windows stay live while the dialog is open.
        text_while_open = eval_text(shell, "main", kPageState);
        on_gtk([&] {
          save_title = gtk_window_get_title(GTK_WINDOW(chooser));
          char* name = gtk_file_chooser_get_current_name(chooser);
          save_name = name ? name : "";
          g_free(name);
          if (GtkFileFilter* f = gtk_file_chooser_get_filter(chooser))
            save_filter = gtk_file_filter_get_name(f);
          gtk_file_chooser_set_current_folder(chooser, dir.c_str());
          gtk_file_chooser_set_current_name(chooser, "shop_dump");
          gtk_dialog_response(GTK_DIALOG(chooser), GTK_RESPONSE_ACCEPT);
        });
      } else {
        ADD_FAILURE() << "no save dialog appeared";
      }
      saver.join();

      std::thread opener([&] { cancelled = pick_db_file(); });
      if (GtkFileChooser* chooser = wait_for_chooser()) {
        on_gtk([&] {
          if (GtkFileFilter* f = gtk_file_chooser_get_filter(chooser)) {
            open_filter = gtk_file_filter_get_name(f);
            for (const char* name :
                 {"shop.db", "shop.SQLite", "a.sqlite3", "a.sql", "a.db-wal", "db"}) {
              GtkFileFilterInfo info{};
              info.contains = GTK_FILE_FILTER_DISPLAY_NAME;
              info.display_name = name;
              if (gtk_file_filter_filter(f, &info)) shown_by_filter.push_back(name);
            }
          }
          gtk_dialog_response(GTK_DIALOG(chooser), GTK_RESPONSE_CANCEL);
        });
      } else {
        ADD_FAILURE() << "no open dialog appeared";
      }
      opener.join();
      core::set_dialog_provider(nullptr);
      shell.quit();
    });
  });
  script.join();
  set_window_host(nullptr);
  server.stop();

  EXPECT_EQ(main_text, "workspace");
  // The page's own colours are on screen, not a blank view.
  EXPECT_GT(colours, 10u);
  EXPECT_EQ(labels, (std::vector<std::string>{"main", "tab-0a1b2c3d4e5f"}));
  EXPECT_EQ(detached_text, "detached");
  EXPECT_EQ(detached_title, "QuorSQL \u2014 orders");
  EXPECT_EQ(width, 1100);
  EXPECT_EQ(height, 750);
  EXPECT_EQ(detached_uri, origin + "/?detached=0a1b-2c3d-4e5f-6a7b-8c9d#token=" + token +
                              "&window=tab-0a1b2c3d4e5f");
  EXPECT_NE(second_error.find("tab-0a1b2c3d4e5f"), std::string::npos) << second_error;
  EXPECT_NE(second_error.find("already exists"), std::string::npos) << second_error;
  EXPECT_EQ(main_icons, (std::vector<int>{32, 128, 256}));
  EXPECT_EQ(detached_icons, main_icons);
  EXPECT_EQ(main_width, 1280);
  EXPECT_EQ(main_height, 800);
  // One buffer of the main window's pixels (4 bytes each); a second one
  // would double it.
  EXPECT_EQ(repaints, "started");
  const long window_kb = long(main_width) * main_height * 4 / 1024;
  EXPECT_GT(shm_kb, window_kb / 2) << "the window's pixels did not go through X shared memory";
  EXPECT_LT(shm_kb, window_kb * 3 / 2) << "KiB of X shared memory resident: " << shm_kb;
  // The interface ran its scripts, yet no compiler reserved code memory.
  EXPECT_EQ(executable_kb, 0) << "KiB of executable memory in the web process (-1: none found)";
  EXPECT_EQ(shrunk_width, 900);
  EXPECT_EQ(shrunk_height, 600);

  EXPECT_EQ(text_while_open, "workspace");
  EXPECT_EQ(save_title, "Save SQL dump");
  EXPECT_EQ(save_name, "shop_dump.sql");
  EXPECT_EQ(save_filter, "SQL files");
  // No extension is added to the name the user typed.
  EXPECT_EQ(saved, "\"" + (dir / "shop_dump").string() + "\"");
  EXPECT_EQ(open_filter, "SQLite databases");
  EXPECT_EQ(shown_by_filter, (std::vector<std::string>{"shop.db", "shop.SQLite", "a.sqlite3"}));
  EXPECT_EQ(cancelled, "null");
  std::filesystem::remove_all(dir);
}

}  // namespace
}  // namespace quorsql::app::shell
