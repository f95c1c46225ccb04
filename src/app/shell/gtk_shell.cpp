#include "app/shell/gtk_shell.hpp"

#include <glib-unix.h>
#include <gtk/gtk.h>
#ifdef GDK_WINDOWING_X11
#include <gdk/gdkx.h>
#endif
#include <webkit2/webkit2.h>

#include <fcntl.h>
#include <pthread.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <future>
#include <iostream>
#include <map>
#include <mutex>
#include <optional>
#include <string>

#include <fmt/core.h>

#include "app/shell/stop_signals.hpp"
#include "app/shell/window_icons.hpp"
#include "core/codec.hpp"
#include "core/error.hpp"
#include "core/files.hpp"

namespace quorsql::app::shell {

struct GtkShell::State {
  std::function<std::string(std::string_view)> address;
  std::string origin;
  std::filesystem::path data_dir;
  WebKitWebContext* context = nullptr;
  std::map<std::string, GtkWidget*> windows;
  std::map<std::string, WebKitWebView*> views;
  GtkWidget* main_window = nullptr;
  GList* icons = nullptr;  // of GdkPixbuf, the program's icon in its sizes
  bool running = false;
  bool main_failed = false;
  // Set by any thread (the page's command), read on the GTK thread.
  std::mutex question_mutex;
  CloseQuestion question;
};

namespace {

// Memory of a web process above which WebKit frees caches and collects
// garbage; a third of it already starts the gentle kind. The page with a
// result open passes it, so what a finished query left is freed: the window
// holding a 1,000,000-row result needs 10 MB less at 40 than at 100.
constexpr unsigned kWebMemoryLimitMb = 40;
// How often WebKit looks: its default of 30 s leaves a finished query's
// garbage in place for half a minute.
constexpr double kWebMemoryPollSeconds = 5;
// Executable memory of a web process's script compiler: 16 MiB.
constexpr const char* kJitMemoryBytes = "16777216";
// Executions of a function before the baseline JIT compiles it (JSC's own
// default is 500).
constexpr const char* kJitWarmUp = "2000";

using State = GtkShell::State;

// The window draws with the CPU, yet GTK and WebKit's window side would open
// the GL stack only to probe it: a software rasteriser where there is no
// GPU, over 20 MB of relocated code in this process. Both probes are turned
// away here; the web process, which needs EGL to start, is spawned after
// the environment it inherits is back as it was.
struct GlProbeEnv {
  const char* name;
  const char* blocked;
  std::optional<std::string> before;
  bool held = false;
};
GlProbeEnv gl_probe_env[] = {
    {"GDK_GL", "disable", std::nullopt},
    {"__EGL_VENDOR_LIBRARY_FILENAMES", "/nonexistent/quorsql-no-egl-vendor.json", std::nullopt},
};

void turn_away_gl_probe(GlProbeEnv& e) {
  if (e.held) return;
  if (const char* v = std::getenv(e.name)) e.before = v;
  g_setenv(e.name, e.blocked, TRUE);
  e.held = true;
}

void restore_gl_probe_env() {
  for (auto& e : gl_probe_env) {
    if (!e.held) continue;
    if (e.before)
      g_setenv(e.name, e.before->c_str(), TRUE);
    else
      g_unsetenv(e.name);
    e.held = false;
  }
}

// Runs `job` on the GTK thread and waits for it; runs it at once when
// called on the GTK thread itself.
void on_gtk_thread(std::function<void()> job) {
  if (g_main_context_is_owner(g_main_context_default())) {
    job();
    return;
  }
  struct Call {
    std::function<void()> job;
    std::promise<void> done;
  } call{std::move(job), {}};
  auto finished = call.done.get_future();
  g_main_context_invoke(
      nullptr,
      [](gpointer p) -> gboolean {
        auto* c = static_cast<Call*>(p);
        c->job();
        c->done.set_value();
        return G_SOURCE_REMOVE;
      },
      &call);
  finished.wait();
}

bool same_origin(const std::string& origin, const char* uri) {
  if (!uri) return false;
  std::string_view u(uri);
  return u.starts_with(origin) && (u.size() == origin.size() || u[origin.size()] == '/' ||
                                   u[origin.size()] == '?' || u[origin.size()] == '#');
}

gboolean on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision,
                          WebKitPolicyDecisionType type, gpointer data) {
  auto* state = static_cast<State*>(data);
  if (type == WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION) {
    // Links meant for another window go to the desktop's browser through
    // the page's opener; the web view itself never opens new windows.
    webkit_policy_decision_ignore(decision);
    return TRUE;
  }
  if (type == WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION) {
    auto* nav = WEBKIT_NAVIGATION_POLICY_DECISION(decision);
    WebKitNavigationAction* action = webkit_navigation_policy_decision_get_navigation_action(nav);
    WebKitURIRequest* request = webkit_navigation_action_get_request(action);
    // Our windows show our own pages only; anything else could talk to the
    // channel with the window's rights.
    if (!same_origin(state->origin, webkit_uri_request_get_uri(request))) {
      webkit_policy_decision_ignore(decision);
      return TRUE;
    }
  }
  return FALSE;
}

void on_web_process_terminated(WebKitWebView* view, WebKitWebProcessTerminationReason reason,
                               gpointer) {
  std::cerr << "[shell] the page's web process ended ("
            << (reason == WEBKIT_WEB_PROCESS_CRASHED ? "crashed" : "out of memory or ended")
            << "); reloading\n";
  webkit_web_view_reload(view);
}

void on_window_destroy(GtkWidget* window, gpointer data) {
  auto* state = static_cast<State*>(data);
  const char* label =
      static_cast<const char*>(g_object_get_data(G_OBJECT(window), "quorsql-label"));
  if (label) {
    state->views.erase(label);
    state->windows.erase(label);
  }
  if (window == state->main_window) state->main_window = nullptr;
  // As a desktop program does: closing the last window ends the program.
  if (state->windows.empty() && state->running) gtk_main_quit();
}

// The close button asks the page itself whether it holds unsaved work: its
// beforeunload handler, run as a script whose answer has no deadline.
// (WebKit's own close does not wait for a busy page: it closes it, unsaved
// work and all.) A page that says yes gets
// the leave question; one that does not answer within five seconds is no "no":
// the window then asks whether to close anyway or to wait for it. A page that
// asks has answered: from then on only the user's choice closes the window,
// however long the question stayed on screen.
struct CloseState {
  gint64 pressed_at = 0;          // the close press the page has not answered yet
  GtkWidget* question = nullptr;  // the page's "leave?" question, while shown
  GtkWidget* silent = nullptr;    // ours, while the page does not answer
  guint patience = 0;             // runs out into `silent`
  bool gone = false;              // the window has been destroyed
  void stop_patience() {
    if (patience) g_source_remove(patience);
    patience = 0;
  }
  ~CloseState() { stop_patience(); }
};

constexpr guint kPatienceMs = 5000;

CloseState& close_state(GtkWidget* window) {
  auto* st = static_cast<CloseState*>(g_object_get_data(G_OBJECT(window), "quorsql-close"));
  if (!st) {
    st = new CloseState;
    g_object_set_data_full(G_OBJECT(window), "quorsql-close", st,
                           [](gpointer p) { delete static_cast<CloseState*>(p); });
  }
  return *st;
}

constexpr gint kLeave = 1;
constexpr gint kStay = 2;

// A button label of the page as GTK reads it: its first letter is the
// mnemonic, and an underscore of the text stays an underscore.
std::string button_label(const std::string& page_text, const char* english) {
  if (page_text.empty()) return english;
  std::string out = "_";
  for (char c : page_text) {
    if (c == '_') out += '_';
    out += c;
  }
  return out;
}

// The close question's texts in the page's language, English where the page
// gave none (a page that has not started, or one without the command).
CloseQuestion question_texts(State& s) {
  CloseQuestion q;
  {
    std::lock_guard held(s.question_mutex);
    q = s.question;
  }
  const auto or_english = [](std::string& field, const char* english) {
    if (field.empty()) field = english;
  };
  or_english(q.title, "Unsaved work");
  or_english(q.text, "This window has work that is not saved.");
  or_english(q.detail, "If you leave, the typed SQL and unsaved edits are lost.");
  q.leave = button_label(q.leave, "_Leave Page");
  q.stay = button_label(q.stay, "_Stay on Page");
  or_english(q.silent_title, "The page does not answer");
  or_english(q.silent_text, "The page of this window does not answer the close.");
  or_english(q.silent_detail,
             "If you close it anyway, the typed SQL and unsaved edits are lost. If you wait, "
             "the page asks once it answers.");
  q.close_anyway = button_label(q.close_anyway, "_Close Anyway");
  q.wait = button_label(q.wait, "_Wait");
  return q;
}

// A modal question over `window`, "Stay" (or its like) the default.
GtkWidget* new_question(GtkWidget* window, const std::string& title, const std::string& text,
                        const std::string& detail, const std::string& leave,
                        const std::string& stay) {
  // The texts are the page's: "%s" keeps a "%" in them from being read as a format.
  GtkWidget* question = gtk_message_dialog_new(
      GTK_WINDOW(window), GtkDialogFlags(GTK_DIALOG_MODAL | GTK_DIALOG_DESTROY_WITH_PARENT),
      GTK_MESSAGE_WARNING, GTK_BUTTONS_NONE, "%s", text.c_str());
  gtk_message_dialog_format_secondary_text(GTK_MESSAGE_DIALOG(question), "%s", detail.c_str());
  gtk_window_set_title(GTK_WINDOW(question), title.c_str());
  gtk_dialog_add_button(GTK_DIALOG(question), leave.c_str(), kLeave);
  gtk_dialog_add_button(GTK_DIALOG(question), stay.c_str(), kStay);
  gtk_dialog_set_default_response(GTK_DIALOG(question), kStay);
  return question;
}

State& shell_of(GtkWidget* window) {
  return *static_cast<State*>(g_object_get_data(G_OBJECT(window), "quorsql-shell"));
}

void on_silent_response(GtkDialog* question, gint response, gpointer window) {
  gtk_widget_destroy(GTK_WIDGET(question));
  if (response == kLeave) gtk_widget_destroy(GTK_WIDGET(window));
}

void on_silent_destroy(GtkWidget*, gpointer window) {
  close_state(GTK_WIDGET(window)).silent = nullptr;
}

// The page has not answered the close: the user decides, never the clock.
// Waiting keeps the press pending, so the next press past the patience asks
// again at once.
void ask_page_silent(GtkWidget* window) {
  CloseState& st = close_state(window);
  if (st.question || st.silent) return;
  const CloseQuestion texts = question_texts(shell_of(window));
  GtkWidget* q = new_question(window, texts.silent_title, texts.silent_text, texts.silent_detail,
                              texts.close_anyway, texts.wait);
  g_signal_connect(q, "response", G_CALLBACK(on_silent_response), window);
  g_signal_connect(q, "destroy", G_CALLBACK(on_silent_destroy), window);
  st.silent = q;
  gtk_widget_show_all(q);
  gtk_window_present(GTK_WINDOW(q));
}

gboolean on_patience_over(gpointer window) {
  CloseState& st = close_state(GTK_WIDGET(window));
  st.patience = 0;
  if (st.pressed_at != 0) ask_page_silent(GTK_WIDGET(window));
  return G_SOURCE_REMOVE;
}

void on_leave_response(GtkDialog* question, gint response, gpointer window) {
  gtk_widget_destroy(GTK_WIDGET(question));
  if (response == kLeave) gtk_widget_destroy(GTK_WIDGET(window));
}

void on_leave_destroy(GtkWidget*, gpointer window) {
  close_state(GTK_WIDGET(window)).question = nullptr;
}

// The page said it holds unsaved work: only "Leave" closes the window.
void ask_leave(GtkWidget* window) {
  CloseState& st = close_state(window);
  const CloseQuestion texts = question_texts(shell_of(window));
  GtkWidget* q =
      new_question(window, texts.title, texts.text, texts.detail, texts.leave, texts.stay);
  g_signal_connect(q, "response", G_CALLBACK(on_leave_response), window);
  g_signal_connect(q, "destroy", G_CALLBACK(on_leave_destroy), window);
  st.question = q;
  gtk_widget_show_all(q);
  gtk_window_present(GTK_WINDOW(q));
}

// True when the page's beforeunload handler would keep it.
constexpr const char* kUnsavedScript =
    "(() => { const e = new Event('beforeunload', { cancelable: true });"
    " window.dispatchEvent(e); return e.defaultPrevented; })()";

// `window` holds a reference of ours until the answer is in.
void on_unsaved_answer(GObject* view, GAsyncResult* result, gpointer data) {
  auto* window = GTK_WIDGET(data);
  GError* error = nullptr;
  JSCValue* value =
      webkit_web_view_evaluate_javascript_finish(WEBKIT_WEB_VIEW(view), result, &error);
  const bool answered = value && jsc_value_is_boolean(value);
  const bool unsaved = answered && jsc_value_to_boolean(value);
  if (value) g_object_unref(value);
  if (error) {
    std::cerr << "[shell] the page could not say whether it holds unsaved work: " << error->message
              << "\n";
    g_error_free(error);
  }
  CloseState& st = close_state(window);
  // Without an answer the patience runs out into the window's own question.
  if (answered && !st.gone && st.pressed_at != 0) {
    st.pressed_at = 0;
    st.stop_patience();
    if (st.silent) gtk_widget_destroy(st.silent);
    if (unsaved)
      ask_leave(window);
    else
      gtk_widget_destroy(window);
  }
  g_object_unref(window);
}

gboolean on_delete_event(GtkWidget* window, GdkEvent*, gpointer view) {
  CloseState& st = close_state(window);
  if (st.question || st.silent) {
    gtk_window_present(GTK_WINDOW(st.question ? st.question : st.silent));
    return TRUE;
  }
  if (st.pressed_at != 0) {
    if (g_get_monotonic_time() - st.pressed_at > gint64(kPatienceMs) * 1000)
      ask_page_silent(window);
    return TRUE;
  }
  st.pressed_at = g_get_monotonic_time();
  st.patience = g_timeout_add(kPatienceMs, on_patience_over, window);
  webkit_web_view_evaluate_javascript(WEBKIT_WEB_VIEW(view), kUnsavedScript, -1, nullptr, nullptr,
                                      nullptr, on_unsaved_answer, g_object_ref(window));
  return TRUE;
}

struct Question {
  WebKitScriptDialog* dialog;
  GtkWidget* window;
  bool leave = false;
};

void on_question_response(GtkDialog* question, gint response, gpointer data) {
  static_cast<Question*>(data)->leave = response == kLeave;
  gtk_widget_destroy(GTK_WIDGET(question));
}

// Whatever ends the question (an answer, its window going) answers the page,
// which otherwise waits for it forever; anything but "Leave" stays.
void on_question_destroy(GtkWidget*, gpointer data) {
  auto* q = static_cast<Question*>(data);
  webkit_script_dialog_confirm_set_confirmed(q->dialog, q->leave);
  webkit_script_dialog_close(q->dialog);
  webkit_script_dialog_unref(q->dialog);
  close_state(q->window).question = nullptr;
  delete q;
}

// The page's own "leave?" question (a reload), asked by us in the page's
// language so that it reads as the close button's does.
gboolean on_script_dialog(WebKitWebView*, WebKitScriptDialog* dialog, gpointer data) {
  if (webkit_script_dialog_get_dialog_type(dialog) != WEBKIT_SCRIPT_DIALOG_BEFORE_UNLOAD_CONFIRM)
    return FALSE;
  auto* window = GTK_WIDGET(data);
  CloseState& st = close_state(window);
  const CloseQuestion texts = question_texts(shell_of(window));
  GtkWidget* question =
      new_question(window, texts.title, texts.text, texts.detail, texts.leave, texts.stay);
  auto* q = new Question{webkit_script_dialog_ref(dialog), window};
  g_signal_connect(question, "response", G_CALLBACK(on_question_response), q);
  g_signal_connect(question, "destroy", G_CALLBACK(on_question_destroy), q);
  st.question = question;
  gtk_widget_show_all(question);
  gtk_window_present(GTK_WINDOW(question));
  return TRUE;
}

void on_view_close(WebKitWebView*, gpointer window) { gtk_widget_destroy(GTK_WIDGET(window)); }

// A window that goes leaves no patience running for it.
void on_close_state_destroy(GtkWidget* window, gpointer) {
  CloseState& st = close_state(window);
  st.gone = true;
  st.stop_patience();
}

// One X shared-memory buffer for a window's pixels, not two. GTK hands the
// web view's repainted area to the X server through cairo's shared-memory
// pool, a buddy allocator that does not join the block of a window-sized
// upload again once a small upload has split it: the next window-sized
// upload after any small one (a caret, a progress bar, a hover) takes a
// second window-sized block, resident for good (4 MB at 1280x800). So
// before the window first draws, a small image is taken from the pool while
// a window-sized one holds the block the window's uploads will use: small
// uploads split the small image's block from then on, and window-sized ones
// keep to theirs. Repaints stay as small as what changed.
void reserve_window_upload_block(GtkWidget* window, gpointer) {
#ifdef GDK_WINDOWING_X11
  GdkWindow* gdk_window = gtk_widget_get_window(window);
  if (!GDK_IS_X11_WINDOW(gdk_window)) return;
  cairo_surface_t* whole = gdk_window_create_similar_image_surface(
      gdk_window, CAIRO_FORMAT_ARGB32, gdk_window_get_width(gdk_window),
      gdk_window_get_height(gdk_window), 1);
  cairo_surface_t* small =
      gdk_window_create_similar_image_surface(gdk_window, CAIRO_FORMAT_ARGB32, 16, 16, 1);
  cairo_surface_destroy(whole);
  g_object_set_data_full(G_OBJECT(window), "quorsql-small-upload-block", small, [](gpointer p) {
    cairo_surface_destroy(static_cast<cairo_surface_t*>(p));
  });
#else
  (void)window;
#endif
}

void create_window(State& s, const WindowSpec& spec, bool is_main) {
  if (!window_label_allowed(spec.label))
    throw Error::format(
        "window label `{}` is not allowed: a label holds only letters, digits, \"-\", \"/\", \":\" "
        "and \"_\"",
        spec.label);
  if (s.windows.count(spec.label))
    throw Error::format("a window with label `{}` already exists", spec.label);

  GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  g_object_set_data_full(G_OBJECT(window), "quorsql-label", g_strdup(spec.label.c_str()), g_free);
  g_object_set_data(G_OBJECT(window), "quorsql-shell", &s);
  gtk_window_set_title(GTK_WINDOW(window), spec.title.c_str());
  int width = spec.width;
  int height = spec.height;
  int min_width = 900;
  int min_height = 600;
  // A window taller than the screen's work area (a 768-pixel laptop) would
  // put its status line below the screen: it opens within that area.
  if (GdkDisplay* display = gdk_display_get_default()) {
    GdkMonitor* monitor = gdk_display_get_primary_monitor(display);
    if (!monitor && gdk_display_get_n_monitors(display) > 0)
      monitor = gdk_display_get_monitor(display, 0);
    if (monitor) {
      GdkRectangle area{};
      gdk_monitor_get_workarea(monitor, &area);
      if (area.width > 0 && area.height > 0) {
        width = std::min(width, area.width);
        height = std::min(height, area.height);
        min_width = std::min(min_width, area.width);
        min_height = std::min(min_height, area.height);
      }
    }
  }
  gtk_window_set_default_size(GTK_WINDOW(window), width, height);
  if (is_main) {
    GdkGeometry hints{};
    hints.min_width = min_width;
    hints.min_height = min_height;
    gtk_window_set_geometry_hints(GTK_WINDOW(window), nullptr, &hints, GDK_HINT_MIN_SIZE);
    gtk_window_set_position(GTK_WINDOW(window), GTK_WIN_POS_CENTER);
  }

  auto* view =
      WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", s.context, nullptr));
  WebKitSettings* settings = webkit_web_view_get_settings(view);
  webkit_settings_set_enable_developer_extras(settings, FALSE);
  webkit_settings_set_javascript_can_open_windows_automatically(settings, FALSE);
  // One page that never navigates away and plays no media: no back-forward
  // cache, and none of the media and 3D machinery loaded into the web process.
  webkit_settings_set_enable_page_cache(settings, FALSE);
  webkit_settings_set_enable_webgl(settings, FALSE);
  webkit_settings_set_enable_webaudio(settings, FALSE);
  webkit_settings_set_enable_media(settings, FALSE);
  // Drawn by the CPU: forms and tables gain nothing from GPU layers, and the
  // GL stack (a software rasteriser where there is no GPU) costs the web
  // process over 100 MB.
  webkit_settings_set_hardware_acceleration_policy(settings,
                                                   WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER);
  g_signal_connect(view, "decide-policy", G_CALLBACK(on_decide_policy), &s);
  g_signal_connect(view, "web-process-terminated", G_CALLBACK(on_web_process_terminated), nullptr);
  gtk_container_add(GTK_CONTAINER(window), GTK_WIDGET(view));
  g_signal_connect_after(window, "realize", G_CALLBACK(reserve_window_upload_block), nullptr);
  if (s.icons) gtk_window_set_icon_list(GTK_WINDOW(window), s.icons);
  g_signal_connect(window, "destroy", G_CALLBACK(on_window_destroy), &s);
  g_signal_connect(window, "destroy", G_CALLBACK(on_close_state_destroy), nullptr);
  g_signal_connect(window, "delete-event", G_CALLBACK(on_delete_event), view);
  g_signal_connect(view, "close", G_CALLBACK(on_view_close), window);
  g_signal_connect(view, "script-dialog", G_CALLBACK(on_script_dialog), window);

  s.windows[spec.label] = window;
  s.views[spec.label] = view;
  if (is_main) s.main_window = window;
  gtk_widget_show_all(window);
  gtk_window_present(GTK_WINDOW(window));
  // The window side has made its GL probe while the first view was shown.
  restore_gl_probe_env();
  // The page names its window when it opens its channel, so the server can
  // tell which window calls the shell's own operations.
  const std::string address =
      s.address(spec.address) + "&window=" + core::percent_encode(spec.label);
  webkit_web_view_load_uri(view, address.c_str());
}

// The task bar and the window switcher pick the size they draw. A picture
// that cannot be read leaves the others; with none the window has the
// desktop's generic icon.
GList* load_window_icons() {
  GList* icons = nullptr;
  for (std::span<const unsigned char> png : window_icon_pngs()) {
    GError* error = nullptr;
    GdkPixbufLoader* loader = gdk_pixbuf_loader_new_with_type("png", &error);
    const bool written = loader && gdk_pixbuf_loader_write(loader, png.data(), png.size(), &error);
    // Closed even after a failed write: the loader wants it before it goes.
    const bool read =
        loader && gdk_pixbuf_loader_close(loader, written ? &error : nullptr) && written;
    if (read) {
      if (GdkPixbuf* pixbuf = gdk_pixbuf_loader_get_pixbuf(loader))
        icons = g_list_append(icons, g_object_ref(pixbuf));
    } else {
      std::cerr << "[shell] the window icon could not be read: "
                << (error ? error->message : "no PNG reader") << "\n";
    }
    if (error) g_error_free(error);
    if (loader) g_object_unref(loader);
  }
  return icons;
}

std::string case_free_pattern(const std::string& ext) {
  std::string p = "*.";
  for (char c : ext) {
    if (g_ascii_isalpha(c)) {
      p += '[';
      p += g_ascii_tolower(c);
      p += g_ascii_toupper(c);
      p += ']';
    } else {
      p += c;
    }
  }
  return p;
}

struct DialogCall {
  std::promise<std::optional<std::string>> answer;
};

// The folder the last dialog was left in; GTK thread only. A chooser left
// to itself opens on "Recent", where no folder can be chosen.
std::string& last_dialog_folder() {
  static std::string folder;
  return folder;
}

void on_dialog_response(GtkNativeDialog* dialog, gint response, gpointer data) {
  auto* call = static_cast<DialogCall*>(data);
  std::optional<std::string> chosen;
  if (response == GTK_RESPONSE_ACCEPT) {
    if (char* name = gtk_file_chooser_get_filename(GTK_FILE_CHOOSER(dialog))) {
      chosen = std::string(name);
      g_free(name);
    }
    // A chosen folder is where the next dialog opens; for a file, its folder.
    if (chosen && gtk_file_chooser_get_action(GTK_FILE_CHOOSER(dialog)) ==
                      GTK_FILE_CHOOSER_ACTION_SELECT_FOLDER) {
      last_dialog_folder() = *chosen;
    } else if (char* folder = gtk_file_chooser_get_current_folder(GTK_FILE_CHOOSER(dialog))) {
      last_dialog_folder() = folder;
      g_free(folder);
    }
  }
  call->answer.set_value(std::move(chosen));
  g_object_unref(dialog);
}

}  // namespace

bool init_gtk() {
  const char* x = std::getenv("DISPLAY");
  const char* w = std::getenv("WAYLAND_DISPLAY");
  if ((!x || !*x) && (!w || !*w)) return false;
  for (auto& e : gl_probe_env) turn_away_gl_probe(e);
  const bool ok = gtk_init_check(nullptr, nullptr);
  if (!ok) restore_gl_probe_env();
  return ok;
}

GtkShell::GtkShell(std::function<std::string(std::string_view)> address, std::string origin,
                   std::filesystem::path data_dir)
    : state_(std::make_shared<State>()) {
  state_->address = std::move(address);
  state_->origin = std::move(origin);
  state_->data_dir = std::move(data_dir);
  if (!state_->data_dir.empty()) core::ensure_private_dir(state_->data_dir);
  // No compiled scripts: the interpreter runs our screens (forms, one
  // 500-row page drawn at a time) with less CPU than the baseline JIT spent
  // compiling, and the web process keeps no compiled code, inline caches or
  // the JIT's pages of the engine's library: with a 1,000,000-row result,
  // 3 to 4 MB less heap and about 3 MB less of the engine's code. Web
  // processes inherit these settings from us when they start; a value set
  // by the user is kept.
  g_setenv("JSC_useJIT", "false", FALSE);
  // Bounds for a user who turns the JIT back on. JavaScriptCore's JIT keeps
  // the code of every screen opened, and with it doubled the web process's
  // memory; within this bound it frees old code instead of growing.
  g_setenv("JSC_jitMemoryReservationSize", kJitMemoryBytes, FALSE);
  // The script heap grows by a quarter before its next collection instead
  // of doubling while small: 6 to 17 MB less for the web process.
  g_setenv("JSC_forceMiniVMMode", "true", FALSE);
  // The optimising compilers and their graphs cost the idle page about 16 MB
  // (code, its working memory, the pages of the library they run in).
  g_setenv("JSC_useDFGJIT", "false", FALSE);
  // A function is compiled after four times the usual warm-up: code that runs
  // once while a screen opens (the SQL editor's start-up alone left 10 MB of
  // compiled code and its data) stays interpreted.
  g_setenv("JSC_thresholdForJITAfterWarmUp", kJitWarmUp, FALSE);
  // A persistent store: the page's settings live in its local storage.
  const std::string data = (state_->data_dir / "data").string();
  const std::string cache = (state_->data_dir / "cache").string();
  // The web and network processes free their caches and collect garbage
  // early instead of growing to what the machine would allow; past the
  // limit WebKit only trims harder, it never kills the page.
  WebKitMemoryPressureSettings* pressure = webkit_memory_pressure_settings_new();
  webkit_memory_pressure_settings_set_memory_limit(pressure, kWebMemoryLimitMb);
  webkit_memory_pressure_settings_set_poll_interval(pressure, kWebMemoryPollSeconds);
  webkit_website_data_manager_set_memory_pressure_settings(pressure);
  WebKitWebsiteDataManager* manager =
      state_->data_dir.empty()
          ? webkit_website_data_manager_new_ephemeral()
          : webkit_website_data_manager_new("base-data-directory", data.c_str(),
                                            "base-cache-directory", cache.c_str(), nullptr);
  // The view only ever loads our loopback server: a desktop proxy would
  // have been sent those loads (a blank window behind a proxy that cannot
  // reach us), and asking the system's proxy settings kept libproxy and the
  // settings back end in the network process.
  webkit_website_data_manager_set_network_proxy_settings(
      manager, WEBKIT_NETWORK_PROXY_MODE_NO_PROXY, nullptr);
  state_->context =
      WEBKIT_WEB_CONTEXT(g_object_new(WEBKIT_TYPE_WEB_CONTEXT, "website-data-manager", manager,
                                      "memory-pressure-settings", pressure, nullptr));
  webkit_memory_pressure_settings_free(pressure);
  g_object_unref(manager);
  // A single-page document served from loopback: the smallest caches.
  webkit_web_context_set_cache_model(state_->context, WEBKIT_CACHE_MODEL_DOCUMENT_VIEWER);
  state_->icons = load_window_icons();
  // Our dialogs (file choosers, questions) carry it too.
  if (state_->icons) gtk_window_set_default_icon_list(state_->icons);
}

GtkShell::~GtkShell() {
  state_->running = false;
  auto windows = state_->windows;
  for (auto& [label, w] : windows) gtk_widget_destroy(w);
  if (state_->context) g_object_unref(state_->context);
  g_list_free_full(state_->icons, g_object_unref);
}

namespace {

// GLib watches SIGINT, SIGTERM and SIGHUP, but not SIGQUIT: every stop
// signal writes a byte to a pipe that the loop watches, from whichever
// thread it lands on. The pipe stays open for the process's life, so a
// signal that comes after the loop has ended writes nowhere else.
int stop_pipe_write = -1;

void note_stop_signal(int) {
  const int saved = errno;
  const char byte = 1;
  (void)!::write(stop_pipe_write, &byte, 1);
  errno = saved;
}

// Answers the loop's watch of the stop signals, 0 when it cannot be made
// (said on standard error: the signals then end the program at once).
guint watch_stop_signals() {
  static int read_end = -1;
  if (read_end < 0) {
    int fds[2];
    if (::pipe2(fds, O_CLOEXEC | O_NONBLOCK) != 0) {
      std::cerr << "[shell] the stop signals cannot be watched: " << std::strerror(errno) << "\n";
      return 0;
    }
    read_end = fds[0];
    stop_pipe_write = fds[1];
    struct sigaction on_stop {};
    on_stop.sa_handler = note_stop_signal;
    sigemptyset(&on_stop.sa_mask);
    on_stop.sa_flags = SA_RESTART;
    for (int s : kStopSignals) sigaction(s, &on_stop, nullptr);
  }
  return g_unix_fd_add(
      read_end, G_IO_IN,
      [](gint fd, GIOCondition, gpointer) -> gboolean {
        char bytes[16];
        while (::read(fd, bytes, sizeof bytes) > 0) {
        }
        gtk_main_quit();
        return G_SOURCE_CONTINUE;
      },
      nullptr);
}

}  // namespace

bool GtkShell::run(std::function<void()> on_ready) {
  struct Start {
    State* state;
    std::function<void()> on_ready;
  };
  auto* start = new Start{state_.get(), std::move(on_ready)};
  g_idle_add_full(
      G_PRIORITY_HIGH,
      [](gpointer p) -> gboolean {
        auto* st = static_cast<Start*>(p);
        try {
          create_window(*st->state, WindowSpec{"main", "", "QuorSQL", 1280, 800}, true);
        } catch (const Error& e) {
          std::cerr << "error while running QuorSQL: " << e.text() << "\n";
          st->state->main_failed = true;
          gtk_main_quit();
          return G_SOURCE_REMOVE;
        }
        if (st->on_ready) st->on_ready();
        return G_SOURCE_REMOVE;
      },
      start, [](gpointer p) { delete static_cast<Start*>(p); });
  const guint stop_signals = watch_stop_signals();
  // Taken from here on by the watch: one that came earlier waited blocked.
  const sigset_t stops = stop_signal_set();
  pthread_sigmask(SIG_UNBLOCK, &stops, nullptr);
  state_->running = true;
  gtk_main();
  state_->running = false;
  if (stop_signals != 0) g_source_remove(stop_signals);
  return !state_->main_failed;
}

void GtkShell::quit() {
  g_idle_add(
      [](gpointer) -> gboolean {
        gtk_main_quit();
        return G_SOURCE_REMOVE;
      },
      nullptr);
}

void GtkShell::set_close_question(CloseQuestion question) {
  std::lock_guard held(state_->question_mutex);
  state_->question = std::move(question);
}

bool GtkShell::close_all() {
  auto* weak = new std::weak_ptr<State>(state_);
  g_idle_add_full(
      G_PRIORITY_DEFAULT,
      [](gpointer p) -> gboolean {
        auto state = static_cast<std::weak_ptr<State>*>(p)->lock();
        if (!state) return G_SOURCE_REMOVE;
        // A copy: a window that closes at once leaves the maps meanwhile.
        auto views = state->views;
        for (auto& [label, view] : views) {
          auto w = state->windows.find(label);
          if (w != state->windows.end()) on_delete_event(w->second, nullptr, view);
        }
        return G_SOURCE_REMOVE;
      },
      weak, [](gpointer p) { delete static_cast<std::weak_ptr<State>*>(p); });
  return true;
}

void GtkShell::open_window(const WindowSpec& spec) {
  std::string error;
  State* s = state_.get();
  on_gtk_thread([&] {
    try {
      create_window(*s, spec, false);
    } catch (const Error& e) {
      error = e.text();
    }
  });
  if (!error.empty()) throw Error(error);
}

core::DialogProvider GtkShell::dialog_provider() {
  std::weak_ptr<State> weak = state_;
  return [weak](const core::FileDialogRequest& req) -> std::optional<std::string> {
    // Waiting here on the GTK thread would freeze every window.
    if (g_main_context_is_owner(g_main_context_default()))
      throw Error("A file dialog cannot be awaited on the window thread");
    DialogCall call;
    auto answer = call.answer.get_future();
    on_gtk_thread([&] {
      auto state = weak.lock();
      GtkFileChooserAction action = req.kind == core::FileDialogRequest::Kind::save_file
                                        ? GTK_FILE_CHOOSER_ACTION_SAVE
                                    : req.kind == core::FileDialogRequest::Kind::pick_folder
                                        ? GTK_FILE_CHOOSER_ACTION_SELECT_FOLDER
                                        : GTK_FILE_CHOOSER_ACTION_OPEN;
      GtkWindow* parent = state && state->main_window ? GTK_WINDOW(state->main_window) : nullptr;
      // GTK's own button labels, which follow the user's language.
      GtkFileChooserNative* dialog = gtk_file_chooser_native_new(
          req.title.empty() ? nullptr : req.title.c_str(), parent, action, nullptr, nullptr);
      auto* chooser = GTK_FILE_CHOOSER(dialog);
      const std::string& last = last_dialog_folder();
      const bool last_there = !last.empty() && g_file_test(last.c_str(), G_FILE_TEST_IS_DIR);
      gtk_file_chooser_set_current_folder(chooser, last_there ? last.c_str() : g_get_home_dir());
      for (const auto& f : req.filters) {
        GtkFileFilter* filter = gtk_file_filter_new();
        gtk_file_filter_set_name(filter, f.label.c_str());
        for (const auto& ext : f.extensions)
          gtk_file_filter_add_pattern(filter, case_free_pattern(ext).c_str());
        gtk_file_chooser_add_filter(chooser, filter);
      }
      if (action == GTK_FILE_CHOOSER_ACTION_SAVE) {
        gtk_file_chooser_set_do_overwrite_confirmation(chooser, TRUE);
        if (!req.default_name.empty())
          gtk_file_chooser_set_current_name(chooser, req.default_name.c_str());
      }
      gtk_native_dialog_set_modal(GTK_NATIVE_DIALOG(dialog), TRUE);
      g_signal_connect(dialog, "response", G_CALLBACK(on_dialog_response), &call);
      gtk_native_dialog_show(GTK_NATIVE_DIALOG(dialog));
    });
    return answer.get();
  };
}

std::vector<std::string> GtkShell::labels() const {
  std::vector<std::string> out;
  for (const auto& [label, w] : state_->windows) out.push_back(label);
  return out;
}

WebKitWebView* GtkShell::web_view(const std::string& label) const {
  auto it = state_->views.find(label);
  return it == state_->views.end() ? nullptr : it->second;
}

}  // namespace quorsql::app::shell
