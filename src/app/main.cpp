// QuorSQL's entry: the purge switch first, then the worker pool, the wiring
// between modules, the dispatcher and the shell (the rest of start-up is
// app/shell/startup.hpp).
#include <malloc.h>
#include <pthread.h>
#include <signal.h>
#include <unistd.h>

#include <cstdio>

#include "admin/rename_database.hpp"
#include "app/all_commands.hpp"
#include "app/files/folders.hpp"
#include "app/shell/startup.hpp"
#include "connections/connect_options.hpp"
#include "connections/secrets.hpp"
#include "core/worker_pool.hpp"
#include "engines/postgres/pg_connection.hpp"
#include "query/result_cache.hpp"
#include "records/sealed_secret.hpp"
#include "scheduler/scheduler_loop.hpp"
#include "scheduler/task_store.hpp"
#include "tunnels/ssh/tunnel_registry.hpp"

namespace {

pthread_t g_main_thread;

// Libraries may start threads before main (the web view's allocator does),
// and those threads do not block our stop signals. A stop signal that lands
// on one of them is passed on to the main thread, where the shell waits.
void pass_to_main_thread(int sig) { pthread_kill(g_main_thread, sig); }

}  // namespace

int main(int argc, char** argv) {
  // Before anything else is set up: the purge switch opens no window, no
  // port and no worker.
  if (quorsql::connections::purge_secrets_switch(argc, argv)) return 0;

  // Two heaps for all threads instead of one each: after a large result,
  // each worker's own heap kept 0.7-1.6 MB of scraps that no trim returns.
  mallopt(M_ARENA_MAX, 2);
  // Fixed thresholds: glibc's own ones rise with the largest block it has
  // mapped and freed, and then let up to twice that much (1.4 MB after a
  // large result) stay unreturned at the top of the workers' heap for good.
  // Below 32 MB (the ceiling of glibc's own rule) blocks still come from
  // the heaps, so a run's batches are reused, not mapped each time.
  mallopt(M_TRIM_THRESHOLD, 128 * 1024);
  mallopt(M_MMAP_THRESHOLD, 32 * 1024 * 1024);

  // Blocked before any thread exists, so every later thread inherits the
  // mask and only the shell's own wait takes the stop signals.
  const sigset_t stop_signals = quorsql::app::shell::stop_signal_set();
  pthread_sigmask(SIG_BLOCK, &stop_signals, nullptr);
  g_main_thread = pthread_self();
  struct sigaction pass {};
  pass.sa_handler = pass_to_main_thread;
  sigemptyset(&pass.sa_mask);
  for (int s : quorsql::app::shell::kStopSignals) sigaction(s, &pass, nullptr);

  // Before any thread could read the environment.
  quorsql::engines::postgres::forget_pg_client_environment();
  quorsql::core::worker_pool();
  // Result cache files of an earlier run that ended without closing its
  // results would otherwise stay on disk for good.
  if (size_t n = quorsql::query::remove_stale_cache_files(); n != 0)
    std::fprintf(stderr, "[query] removed %zu result cache file(s) left by an earlier run\n", n);
  // Secrets a locked keyring left sealed at load are opened by the secret
  // store where they are sent, which asks the keyring to unlock.
  quorsql::records::set_secret_opener(&quorsql::connections::secret_open);
  // The pools sit below the tunnel module, so profiles with SSH enabled reach
  // their servers only once start-up hands the pools the tunnel starter.
  quorsql::connections::set_ssh_tunnel_starter(&quorsql::tunnels::ensure_ssh_tunnel);
  // Scheduled backups with a relative path land in the downloads folder,
  // never in whatever folder the program was started from.
  quorsql::scheduler::set_relative_output_folder(&quorsql::app::files::get_downloads_dir);
  // The task store sits above administration: a renamed database takes its
  // scheduled tasks along only through this hook.
  quorsql::admin::set_task_retargeter([](const quorsql::records::Connection& conn,
                                         const std::string& old_name, const std::string& new_name) {
    return quorsql::scheduler::retarget_scheduled_tasks(conn.id, old_name, new_name);
  });

  quorsql::app::shell::Launch launch;
  launch.scheduler_tick = &quorsql::scheduler::scheduler_tick;
  const quorsql::command::CommandTable& table = quorsql::app::app_command_table();
  launch.dispatch = [&table](quorsql::command::Invocation& inv) {
    return quorsql::command::dispatch_command(table, inv);
  };
  launch.table_args = quorsql::app::shell::table_args_of(table);
  const int rc = quorsql::app::shell::run(std::move(launch));
  // SSH tunnels and stuck driver calls live on detached threads; ending
  // here skips the libraries' exit-time teardown that would race them.
  // Every stored file is already written atomically.
  std::fflush(nullptr);
  _exit(rc);
}
