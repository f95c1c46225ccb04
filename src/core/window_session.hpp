// The life of one window's channel to the back end: the shell makes one per
// window connection and ends it when the connection goes (the window
// closed, reloaded or broke). Work a window asked for that only that window
// can use (a result cache, a running query) hangs a hook on its session, so
// it is ended when nobody is left to hear it.
//
// Internally synchronised: hooks may be added and dropped from any thread
// while the shell ends the session on its own.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>

namespace quorsql::core {

class WindowSession;

// Removes its hook from the session when destroyed, unless the hook has
// run already. Move-only; an empty one does nothing.
class WindowHook {
 public:
  WindowHook() = default;
  ~WindowHook();
  WindowHook(WindowHook&& o) noexcept;
  WindowHook& operator=(WindowHook&& o) noexcept;
  WindowHook(const WindowHook&) = delete;
  WindowHook& operator=(const WindowHook&) = delete;

 private:
  friend class WindowSession;
  WindowHook(std::weak_ptr<WindowSession> session, uint64_t key)
      : session_(std::move(session)), key_(key) {}
  std::weak_ptr<WindowSession> session_;
  uint64_t key_ = 0;
};

class WindowSession : public std::enable_shared_from_this<WindowSession> {
 public:
  // A session with an id no other session of this process has.
  static std::shared_ptr<WindowSession> open();
  WindowSession(const WindowSession&) = delete;
  WindowSession& operator=(const WindowSession&) = delete;

  uint64_t id() const { return id_; }
  bool ended() const;

  // `hook` runs once when the session ends, on the thread that ends it (the
  // shell's IPC thread: keep it short, post slow work to the worker pool).
  // On a session that has ended already it runs at once, on this thread.
  [[nodiscard]] WindowHook on_end(std::function<void()> hook);

  // Marks the session ended, then runs every hook. Later calls do nothing.
  void end();

 private:
  friend class WindowHook;
  explicit WindowSession(uint64_t id) : id_(id) {}
  void drop(uint64_t key);

  const uint64_t id_;
  mutable std::mutex mutex_;
  bool ended_ = false;
  uint64_t next_key_ = 1;
  std::map<uint64_t, std::function<void()>> hooks_;
};

}  // namespace quorsql::core
