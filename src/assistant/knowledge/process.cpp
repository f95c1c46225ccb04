/*
 * Runs one child process from the argument check to the exit code. The argument strings are
 * measured before any descriptor is opened, then the pipes and spawn attributes are set up and the
 * child is started. One poll loop reads both pipes and hands the bytes to a LineReader per stream,
 * which fills the result and calls the observer. Only after both streams end is the child reaped,
 * and a UTF-8 failure noted on the way is thrown last. Fd and Child release descriptors and
 * process when an exception leaves early.
 */
#include "assistant/knowledge/process.hpp"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <optional>

#include <fmt/core.h>

#include "assistant/knowledge/kelvo.hpp"
#include "core/utf8.hpp"

extern char** environ;

namespace quorsql::assistant::knowledge {
namespace {

// Owns one descriptor. Copying is off so that no descriptor is closed twice, and -1 marks a closed
// one, which the poll loop reads as a stream that has ended.
struct Fd {
  int fd = -1;
  Fd() = default;
  explicit Fd(int f) : fd(f) {}
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  ~Fd() { reset(); }
  void reset() {
    if (fd >= 0) ::close(fd);
    fd = -1;
  }
};

// Kills and reaps a child that is left behind by an exception.
struct Child {
  pid_t pid = -1;
  Child(const Child&) = delete;
  Child& operator=(const Child&) = delete;
  explicit Child(pid_t p) : pid(p) {}
  ~Child() {
    if (pid > 0) kill_and_reap();
  }
  // Needs a pid above 0: with -1 the second kill would signal every process we may signal. The
  // negative pid reaches the child's whole group, whose id equals the child's pid because of the
  // setpgroup call in run_process.
  void kill_and_reap() {
    ::kill(-pid, SIGKILL);
    ::kill(pid, SIGKILL);
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    pid = -1;
  }
};

// Linux refuses one argument longer than 32 pages (MAX_ARG_STRLEN) and a
// whole argument list and environment beyond ARG_MAX with E2BIG. Checking
// first lets us say which limit a script ran into.
void check_arguments(const std::vector<std::string>& argv) {
  const long page = ::sysconf(_SC_PAGESIZE);
  // With 4096-byte pages this is 131072 bytes including the closing NUL, so the longest text
  // accepted is 131071 bytes.
  const size_t max_one = static_cast<size_t>(page > 0 ? page : 4096) * 32;
  size_t total = 0;
  for (const std::string& a : argv) {
    if (a.find('\0') != std::string::npos)
      throw StartError(os_error_text(EINVAL) + ": an argument holds a NUL character");
    if (a.size() + 1 > max_one)
      throw StartError(
          fmt::format("{}: an argument of {} bytes is longer than the {} bytes Linux "
                      "takes in one argument",
                      os_error_text(E2BIG), a.size(), max_one - 1));
    total += a.size() + 1 + sizeof(char*);
  }
  for (char** e = environ; e != nullptr && *e != nullptr; ++e)
    total += std::strlen(*e) + 1 + sizeof(char*);
  const long arg_max = ::sysconf(_SC_ARG_MAX);
  if (arg_max > 0 && total > static_cast<size_t>(arg_max))
    throw StartError(
        fmt::format("{}: the arguments and environment take {} bytes, more than the "
                    "{} bytes Linux allows",
                    os_error_text(E2BIG), total, arg_max));
}

// Cuts a stream into lines as they complete.
class LineReader {
 public:
  LineReader(std::string& text, const LineObserver* observer, const char* stream)
      : text_(text), observer_(observer), stream_(stream) {}

  // Bytes arrive cut at arbitrary places, so an unfinished tail waits in pending_ for the next
  // call: "a\r\nb" yields "a" and keeps "b". Checking UTF-8 on whole lines also keeps a character
  // split between two reads from counting as invalid.
  void feed(std::string_view bytes) {
    pending_.append(bytes);
    size_t start = 0;
    for (size_t nl; (nl = pending_.find('\n', start)) != std::string::npos; start = nl + 1) {
      size_t end = nl;
      if (end > start && pending_[end - 1] == '\r') --end;
      line(std::string_view(pending_).substr(start, end - start));
    }
    pending_.erase(0, start);
  }
  // The last line may lack its line feed; it still counts.
  void finish() {
    if (!pending_.empty()) line(pending_);
    pending_.clear();
  }
  const std::optional<std::string>& failure() const { return failure_; }

 private:
  void line(std::string_view l) {
    // After the first bad line the rest is dropped, but run_process goes on reading, so the child
    // does not block on a full pipe.
    if (failure_) return;
    if (!core::is_valid_utf8(l)) {
      failure_ =
          fmt::format("The output of the KELVO add-on is not valid UTF-8 text ({})", stream_);
      return;
    }
    text_.append(l);
    text_.push_back('\n');
    // The view points into pending_, which is erased afterwards; an observer that keeps the line
    // must copy it.
    if (observer_ != nullptr && *observer_) (*observer_)(l);
  }

  std::string& text_;
  const LineObserver* observer_;
  const char* stream_;
  std::string pending_;
  std::optional<std::string> failure_;
};

int exit_code_of(int status) {
  if (WIFEXITED(status)) return WEXITSTATUS(status);
  if (WIFSIGNALED(status)) return 128 + WTERMSIG(status);
  return -1;
}

}  // namespace

ProcessResult run_process(const std::filesystem::path& program,
                          const std::vector<std::string>& args, const std::filesystem::path& cwd,
                          const LineObserver& on_stdout_line) {
  std::vector<std::string> argv_text;
  argv_text.push_back(program.native());
  argv_text.insert(argv_text.end(), args.begin(), args.end());
  check_arguments(argv_text);
  if (cwd.native().find('\0') != std::string::npos) throw StartError(os_error_text(EINVAL));

  int out_pipe[2], err_pipe[2];
  // Close-on-exec keeps a child started meanwhile by another thread from inheriting a write end,
  // which would hold back our end of file.
  if (::pipe2(out_pipe, O_CLOEXEC) != 0) throw StartError(os_error_text(errno));
  Fd out_r(out_pipe[0]), out_w(out_pipe[1]);
  if (::pipe2(err_pipe, O_CLOEXEC) != 0) throw StartError(os_error_text(errno));
  Fd err_r(err_pipe[0]), err_w(err_pipe[1]);
  Fd null_in(::open("/dev/null", O_RDONLY | O_CLOEXEC));
  if (null_in.fd < 0) throw StartError(os_error_text(errno));

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  // The order matters: the three dup2 actions need the original descriptors, which the last action
  // closes along with all others from 3 up.
  posix_spawn_file_actions_adddup2(&actions, null_in.fd, 0);
  posix_spawn_file_actions_adddup2(&actions, out_w.fd, 1);
  posix_spawn_file_actions_adddup2(&actions, err_w.fd, 2);
  posix_spawn_file_actions_addchdir_np(&actions, cwd.c_str());
  posix_spawn_file_actions_addclosefrom_np(&actions, 3);

  posix_spawnattr_t attr;
  posix_spawnattr_init(&attr);
  sigset_t none, defaults;
  sigemptyset(&none);
  sigemptyset(&defaults);
  // The server ignores SIGPIPE; the add-on should not inherit that.
  for (int sig : {SIGPIPE, SIGINT, SIGTERM, SIGHUP, SIGQUIT, SIGCHLD, SIGUSR1, SIGUSR2})
    sigaddset(&defaults, sig);
  // Blocked and ignored signals survive an exec, so both are reset explicitly.
  posix_spawnattr_setsigmask(&attr, &none);
  posix_spawnattr_setsigdefault(&attr, &defaults);
  posix_spawnattr_setpgroup(&attr, 0);
  posix_spawnattr_setflags(&attr,
                           POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETPGROUP);

  std::vector<char*> argv;
  for (std::string& a : argv_text) argv.push_back(a.data());
  argv.push_back(nullptr);
  pid_t pid = 0;
  const int rc = ::posix_spawn(&pid, program.c_str(), &actions, &attr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  posix_spawnattr_destroy(&attr);
  // posix_spawn returns the error number itself and does not report through errno.
  if (rc != 0) throw StartError(os_error_text(rc));
  Child child(pid);
  // Our copies of the write ends have to go, or read would never report end of file and the loop
  // below would not finish.
  out_w.reset();
  err_w.reset();
  null_in.reset();

  ProcessResult result;
  LineReader out_lines(result.out, &on_stdout_line, "standard output");
  LineReader err_lines(result.err, nullptr, "standard error");

  char buffer[8192];
  while (out_r.fd >= 0 || err_r.fd >= 0) {
    pollfd fds[2];
    nfds_t n = 0;
    Fd* owners[2];
    for (Fd* f : {&out_r, &err_r}) {
      if (f->fd < 0) continue;
      fds[n] = {f->fd, POLLIN, 0};
      owners[n++] = f;
    }
    const int ready = ::poll(fds, n, -1);
    if (ready < 0) {
      if (errno == EINTR) continue;
      throw Error(os_error_text(errno));
    }
    for (nfds_t i = 0; i < n; ++i) {
      // A hang-up also sets revents; read then delivers what is left before it returns 0.
      if (fds[i].revents == 0) continue;
      const ssize_t got = ::read(fds[i].fd, buffer, sizeof buffer);
      if (got < 0 && (errno == EINTR || errno == EAGAIN)) continue;
      LineReader& lines = owners[i] == &out_r ? out_lines : err_lines;
      if (got <= 0) {
        const int why = got < 0 ? errno : 0;
        lines.finish();
        owners[i]->reset();
        if (why != 0) throw Error(os_error_text(why));
        continue;
      }
      lines.feed(std::string_view(buffer, static_cast<size_t>(got)));
    }
  }

  // Both pipes are closed; the child may still be running, and is waited for.
  int status = 0;
  while (true) {
    const pid_t w = ::waitpid(child.pid, &status, 0);
    if (w == child.pid) break;
    if (w < 0 && errno != EINTR) {
      const int why = errno;
      child.pid = -1;
      throw Error(os_error_text(why));
    }
  }
  // Already reaped: the number may be reused, and the Child destructor must not kill its new
  // holder.
  child.pid = -1;
  result.exit_code = exit_code_of(status);
  if (out_lines.failure()) throw Error(*out_lines.failure());
  if (err_lines.failure()) throw Error(*err_lines.failure());
  return result;
}

}  // namespace quorsql::assistant::knowledge
