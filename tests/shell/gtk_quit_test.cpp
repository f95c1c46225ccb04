// File > Exit in the desktop window: close_all() asks every window to close
// through its page, as the close button does, and the program's loop ends
// once the last window has gone; a stop signal ends it as well. Runs under
// Xvfb with the packed interface.
#include <gtk/gtk.h>
#include <signal.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "app/shell/access.hpp"
#include "app/shell/assets.hpp"
#include "app/shell/gtk_shell.hpp"
#include "app/shell/ipc_server.hpp"
#include "app/shell/shell_commands.hpp"
#include "app/shell/stop_signals.hpp"

namespace quorsql::app::shell {
namespace {

TEST(GtkQuit, CloseAllEndsTheLoopAfterEveryWindowClosed) {
  ASSERT_TRUE(init_gtk()) << "no display: run under xvfb-run";
  ASSERT_FALSE(embedded_assets().empty()) << "the interface was not built before the program";
  char tmpl[] = "/tmp/quorsql-gtk-quit-XXXXXX";
  ASSERT_NE(mkdtemp(tmpl), nullptr);
  const std::filesystem::path dir = tmpl;

  ServerOptions o;
  o.token = make_launch_token();
  o.assets = embedded_assets();
  o.dispatch = [](command::Invocation&) { return false; };
  IpcServer server(std::move(o));
  server.start();
  GtkShell shell([&](std::string_view rel) { return server.page_url(rel); },
                 "http://127.0.0.1:" + std::to_string(server.port()), dir / "webview");
  set_window_host(&shell);
  EXPECT_TRUE(shell.desktop());

  std::atomic<bool> forced{false};
  std::atomic<bool> finished{false};
  std::thread script;
  const bool ran = shell.run([&] {
    script = std::thread([&] {
      // Two windows: the main one and a detached tab.
      EXPECT_EQ(open_detached_window("5e6f-7a8b-9c0d-1e2f", "orders"), "null");
      // The pages have loaded far enough to answer their unload check.
      std::this_thread::sleep_for(std::chrono::seconds(2));
      EXPECT_TRUE(shell.close_all());
      // A loop that has not ended by now never will: end it so the test
      // reports instead of hanging.
      for (int i = 0; i < 200 && !finished; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
      if (!finished) {
        forced = true;
        shell.quit();
      }
    });
  });
  finished = true;
  script.join();
  set_window_host(nullptr);
  server.stop();

  EXPECT_TRUE(ran);
  EXPECT_FALSE(forced) << "the windows did not close";
  std::filesystem::remove_all(dir);
}

// A terminal closed on the program (SIGHUP) and its quit key (SIGQUIT)
// end the loop as SIGTERM does, so the program stops its work in order
// instead of dying of the signal.
TEST(GtkQuit, AStopSignalEndsTheLoop) {
  ASSERT_TRUE(init_gtk()) << "no display: run under xvfb-run";
  char tmpl[] = "/tmp/quorsql-gtk-signal-XXXXXX";
  ASSERT_NE(mkdtemp(tmpl), nullptr);
  const std::filesystem::path dir = tmpl;
  // As the program's main does: only the loop's thread takes them.
  const sigset_t stops = stop_signal_set();
  pthread_sigmask(SIG_BLOCK, &stops, nullptr);
  for (const int sig : {SIGHUP, SIGQUIT}) {
    SCOPED_TRACE(sig);
    ServerOptions o;
    o.token = make_launch_token();
    o.assets = embedded_assets();
    o.dispatch = [](command::Invocation&) { return false; };
    IpcServer server(std::move(o));
    server.start();
    GtkShell shell([&](std::string_view rel) { return server.page_url(rel); },
                   "http://127.0.0.1:" + std::to_string(server.port()), dir / "webview");
    std::atomic<bool> finished{false}, forced{false};
    std::thread script;
    const bool ran = shell.run([&] {
      script = std::thread([&] {
        ::kill(::getpid(), sig);
        for (int i = 0; i < 200 && !finished; ++i)
          std::this_thread::sleep_for(std::chrono::milliseconds(100));
        if (!finished) {
          forced = true;
          shell.quit();
        }
      });
    });
    finished = true;
    script.join();
    server.stop();
    EXPECT_TRUE(ran);
    EXPECT_FALSE(forced) << "the signal did not end the loop";
  }
  pthread_sigmask(SIG_UNBLOCK, &stops, nullptr);
  std::filesystem::remove_all(dir);
}

}  // namespace
}  // namespace quorsql::app::shell
