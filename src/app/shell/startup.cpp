#include "app/shell/startup.hpp"

#include <pthread.h>
#include <signal.h>

#include <charconv>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <iostream>
#include <optional>

#include <fmt/core.h>
#include <boost/asio/io_context.hpp>
#include <boost/asio/post.hpp>
#include <boost/json/serialize.hpp>

#include "app/shell/access.hpp"
#include "app/shell/assets.hpp"
#include "app/shell/opener.hpp"
#include "app/shell/scheduler_loop.hpp"
#include "app/shell/scripted_dialogs.hpp"
#include "app/shell/windows.hpp"
#include "command/args.hpp"
#include "core/error.hpp"
#include "core/events.hpp"
#include "core/files.hpp"
#include "core/program_stop.hpp"
#include "core/running_work.hpp"
#include "core/unheard_outcomes.hpp"
#ifdef QUORSQL_HAVE_WEBKIT
#include "app/shell/gtk_shell.hpp"
#include "core/text.hpp"
#endif

namespace quorsql::app::shell {
namespace {

std::string env(const char* name) {
  const char* v = std::getenv(name);
  return v ? v : "";
}

// What the program is made of at start: its interface files and version.
struct AppContext {
  std::span<const Asset> assets;
  std::string dev_origin;  // empty unless QUORSQL_SHELL_DEV_URL is set
  std::string dev_url;
};

AppContext build_app_context() {
  AppContext ctx;
  ctx.assets = embedded_assets();
  if (!ctx.assets.empty() && !find_asset(ctx.assets, "/index.html"))
    throw Error("the packed interface has no /index.html");
  if (const std::string dev = env("QUORSQL_SHELL_DEV_URL"); !dev.empty()) {
    ctx.dev_origin = loopback_origin(dev);
    if (ctx.dev_origin.empty())
      throw Error("QUORSQL_SHELL_DEV_URL must be an http address on 127.0.0.1 or localhost");
    ctx.dev_url = ctx.dev_origin;
  }
  return ctx;
}

// Built on a thread of its own with an 8 MiB stack, joined before the
// application is built.
int build_context_on_thread(AppContext& out) {
  struct Job {
    AppContext ctx;
    std::string error;
  } job;
  pthread_attr_t attr;
  pthread_attr_init(&attr);
  pthread_attr_setstacksize(&attr, 8 * 1024 * 1024);
  pthread_t thread;
  const int rc = pthread_create(
      &thread, &attr,
      [](void* p) -> void* {
        auto* j = static_cast<Job*>(p);
        pthread_setname_np(pthread_self(), "app-context");
        try {
          j->ctx = build_app_context();
        } catch (const std::exception& e) {
          j->error = e.what();
        }
        return nullptr;
      },
      &job);
  pthread_attr_destroy(&attr);
  if (rc != 0) {
    std::cerr << "unable to create thread with 8MiB stack: " << std::strerror(rc) << "\n";
    return 101;
  }
  pthread_join(thread, nullptr);
  if (!job.error.empty()) {
    std::cerr << "the generated application context failed during its creation: " << job.error
              << "\n";
    return 101;
  }
  out = std::move(job.ctx);
  return 0;
}

// The port of the last run is tried first: local storage belongs to the
// page's origin, which includes the port, so a new port every launch would
// leave the user's settings behind.
std::filesystem::path port_file() { return core::app_data_dir() / "shell-port"; }

std::optional<uint16_t> remembered_port() {
  try {
    const std::string text = core::read_file(port_file());
    unsigned v = 0;
    auto [p, ec] = std::from_chars(text.data(), text.data() + text.size(), v);
    if (ec == std::errc() && v > 0 && v < 65536) return static_cast<uint16_t>(v);
  } catch (const Error&) {
    // No file yet, or one we cannot read: a free port is asked for instead
    // and remember_port writes the file afresh.
  }
  return std::nullopt;
}

std::vector<uint16_t> ports_to_try() {
  const std::string fixed = env("QUORSQL_PORT");
  if (!fixed.empty()) {
    const unsigned v = core::parse_digits<unsigned>(fixed).value_or(0);
    if (v == 0 || v > 65535)
      throw Error::format("QUORSQL_PORT must be a port number from 1 to 65535, not {}", fixed);
    return {static_cast<uint16_t>(v)};
  }
  if (auto last = remembered_port()) return {*last, 0};
  return {0};
}

void remember_port(uint16_t port) {
  if (!env("QUORSQL_PORT").empty() || remembered_port() == port) return;
  try {
    core::write_file_atomic(port_file(), std::to_string(port));
  } catch (const Error& e) {
    std::cerr << "[shell] " << e.text() << "\n";
  }
}

std::map<std::string, PluginCommand, std::less<>> shell_plugins() {
  std::map<std::string, PluginCommand, std::less<>> plugins;
  plugins["plugin:opener|open_url"] = [](command::Args& args) -> std::string {
    auto url = args.required<std::string>("url");
    auto with = args.optional<std::string>("with");
    open_url(url, with);
    return "null";
  };
  // File > Exit: the desktop host closes its windows as their close buttons
  // do; in browser mode the answer false leaves the closing to the page.
  plugins["plugin:window|quit"] = [](command::Args&) -> std::string {
    WindowHost* host = window_host();
    return host && host->close_all() ? "true" : "false";
  };
  plugins["plugin:window|mode"] = [](command::Args&) -> std::string {
    WindowHost* host = window_host();
    return host && host->desktop() ? "\"window\"" : "\"browser\"";
  };
  if (env("QUORSQL_SHELL_TEST_EVENTS") == "1") {
    // Lets browser tests see events travel in order; off unless asked for.
    plugins["shell:test|emit"] = [](command::Args& args) -> std::string {
      auto name = args.required<std::string>("event");
      auto payloads = args.required<std::vector<boost::json::value>>("payloads");
      for (const auto& p : payloads) core::emit_event(name, boost::json::serialize(p));
      return std::to_string(payloads.size());
    };
  }
  return plugins;
}

class BrowserWindows : public WindowHost {
 public:
  void open_window(const WindowSpec&) override {
    throw Error(
        "Detached windows need the desktop window; in browser mode the tab stays in this window");
  }
};

// Work that an earlier run left cut off (killed, crashed): its partial
// files go, and what became of it is said on standard error and to the
// first window that asks.
void tell_cut_off_work() {
  try {
    for (std::string& text : core::recover_cut_off_work()) {
      std::cerr << "[start] " << text << "\n";
      core::keep_unheard_outcome(std::move(text));
    }
  } catch (const Error& e) {
    std::cerr << "[start] the record of running work could not be read: " << e.text() << "\n";
  }
}

void setup_hook(IpcServer& server, const Launch& launch) {
  start_scheduler_loop(server.io_context(), launch.scheduler_tick);
}

}  // namespace

sigset_t stop_signal_set() {
  sigset_t set;
  sigemptyset(&set);
  for (int s : kStopSignals) sigaddset(&set, s);
  return set;
}

namespace {

// Work still running when the program ends is stopped as its Stop would
// stop it, within this bound; what did not stop by then is ended with it.
constexpr std::chrono::seconds kStopBound{10};

// Stops the server too. Answers whether any work was cut off; each is said
// in a diagnostic line and kept for the next window.
bool stop_work_at_end(IpcServer& server) {
  const std::size_t stopped = core::stop_running_work(kStopBound);
  // Work that did not stop in time answers no window after its outcome is
  // kept: it is told once, at the next start.
  set_window_host(nullptr);
  core::set_event_sink(nullptr);
  server.stop();
  const std::size_t ended = core::end_own_running_work();
  // Last: what a cut-off work records comes after its partial files went.
  const std::size_t cut = core::cut_off_remaining_work();
  if (stopped > 0)
    std::cerr << "[work] " << stopped << " running work(s) were stopped as the program ended\n";
  return stopped > 0 || ended > 0 || cut > 0;
}

}  // namespace

int run(Launch launch) {
  // Asked for by our own signal handling below; the sockets must never kill us.
  signal(SIGPIPE, SIG_IGN);
  const sigset_t stop_signals = stop_signal_set();
  // Blocked before any thread starts so that only the main thread takes them.
  pthread_sigmask(SIG_BLOCK, &stop_signals, nullptr);

  AppContext ctx;
  if (int rc = build_context_on_thread(ctx); rc != 0) return rc;
  tell_cut_off_work();

  std::unique_ptr<IpcServer> server;
  std::string token;
  try {
    token = make_launch_token();
    ServerOptions options;
    options.ports = ports_to_try();
    options.token = token;
    if (!ctx.dev_origin.empty()) options.extra_origins.push_back(ctx.dev_origin);
    options.assets = ctx.assets;
    options.dispatch = launch.dispatch;
    options.table_args = launch.table_args;
    options.plugins = shell_plugins();
    server = std::make_unique<IpcServer>(std::move(options));
    if (const std::string dialogs = env("QUORSQL_SHELL_DIALOGS"); !dialogs.empty())
      core::set_dialog_provider(scripted_dialog_provider(dialogs));
  } catch (const std::exception& e) {
    std::cerr << "error while running QuorSQL: " << e.what() << "\n";
    return 101;
  }
  remember_port(server->port());
  core::set_event_sink([s = server.get()](std::string_view name, std::string_view payload) {
    s->send_event(name, payload);
  });

  // The page learns the channel's address from the fragment when it is
  // served by the dev server; our own pages derive it from their origin.
  const uint16_t port = server->port();
  auto address = [&ctx, port, &token](std::string_view relative) {
    if (ctx.dev_url.empty()) return page_address(port, relative, token);
    if (relative.starts_with("/")) relative.remove_prefix(1);
    return fmt::format("{}/{}#token={}&ipc=ws://127.0.0.1:{}/ipc", ctx.dev_url, relative, token,
                       port);
  };

  const bool want_browser = env("QUORSQL_SHELL") == "browser";
#ifdef QUORSQL_HAVE_WEBKIT
  if (!want_browser && init_gtk()) {
    const bool scripted = !env("QUORSQL_SHELL_DIALOGS").empty();
    std::filesystem::path web_data;
    try {
      web_data = core::app_data_dir() / "webview";
    } catch (const Error& e) {
      std::cerr << "[shell] " << e.text()
                << " The window keeps its settings only until it closes.\n";
    }
    GtkShell gtk(address,
                 ctx.dev_origin.empty() ? fmt::format("http://127.0.0.1:{}", port) : ctx.dev_origin,
                 web_data);
    if (!scripted) core::set_dialog_provider(gtk.dialog_provider());
    set_window_host(&gtk);
    server->start();
    const bool ran = gtk.run([&] { setup_hook(*server, launch); });
    const bool cut = stop_work_at_end(*server);
    if (!ran) return 101;
    return cut ? kWorkCutStatus : 0;
  }
#endif

  BrowserWindows browser;
  set_window_host(&browser);
  if (env("QUORSQL_SHELL_DIALOGS").empty()) {
    core::set_dialog_provider([](const core::FileDialogRequest&) -> std::optional<std::string> {
      throw Error("File dialogs need the desktop window; they are not available in browser mode");
    });
  }
  server->start();
  boost::asio::post(server->io_context(), [&] { setup_hook(*server, launch); });
  std::cout << "QuorSQL is serving its interface; open " << address("") << " in a browser"
            << std::endl;
  int sig = 0;
  sigwait(&stop_signals, &sig);
  const bool cut = stop_work_at_end(*server);
  return cut ? kWorkCutStatus : 0;
}

}  // namespace quorsql::app::shell
