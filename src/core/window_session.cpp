/*
 * Runs registered callbacks once when a session ends. The session owns them under its mutex; a
 * handle holds just a weak pointer and a key, so it does not keep the session alive and can
 * outlive it.
 */
#include "core/window_session.hpp"

#include <atomic>
#include <cstdio>
#include <exception>
#include <utility>

namespace quorsql::core {

WindowHook::~WindowHook() {
  if (auto s = session_.lock()) s->drop(key_);
}

WindowHook::WindowHook(WindowHook&& o) noexcept
    : session_(std::move(o.session_)), key_(std::exchange(o.key_, 0)) {
  o.session_.reset();
}

WindowHook& WindowHook::operator=(WindowHook&& o) noexcept {
  if (this != &o) {
    if (auto s = session_.lock()) s->drop(key_);
    session_ = std::move(o.session_);
    o.session_.reset();
    key_ = std::exchange(o.key_, 0);
  }
  return *this;
}

std::shared_ptr<WindowSession> WindowSession::open() {
  static std::atomic<uint64_t> next{1};
  return std::shared_ptr<WindowSession>(new WindowSession(next.fetch_add(1)));
}

bool WindowSession::ended() const {
  std::lock_guard lock(mutex_);
  return ended_;
}

WindowHook WindowSession::on_end(std::function<void()> hook) {
  {
    std::lock_guard lock(mutex_);
    if (!ended_) {
      const uint64_t key = next_key_++;
      hooks_.emplace(key, std::move(hook));
      return WindowHook(weak_from_this(), key);
    }
  }
  // Called without the mutex, so the hook may use this session; the empty handle returned has
  // nothing to remove.
  hook();
  return {};
}

void WindowSession::drop(uint64_t key) {
  std::lock_guard lock(mutex_);
  // Erasing an absent key does nothing, which covers handles dropped after end() emptied the
  // table.
  hooks_.erase(key);
}

void WindowSession::end() {
  std::map<uint64_t, std::function<void()>> hooks;
  {
    std::lock_guard lock(mutex_);
    if (ended_) return;
    ended_ = true;
    // Emptying the table under the lock means a handle destroyed from now on no longer stops its
    // hook.
    hooks.swap(hooks_);
  }
  // Outside the lock: a hook may drop hooks of its own.
  for (auto& [key, hook] : hooks) {
    try {
      hook();
    } catch (const std::exception& e) {
      std::fprintf(stderr, "[shell] a window's end hook failed: %s\n", e.what());
    }
  }
}

}  // namespace quorsql::core
