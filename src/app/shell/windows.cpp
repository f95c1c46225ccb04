#include "app/shell/windows.hpp"

#include <algorithm>
#include <atomic>

#include <unicode/uchar.h>

#include "core/codec.hpp"
#include "core/utf8.hpp"

namespace quorsql::app::shell {
namespace {
std::atomic<WindowHost*> g_host{nullptr};
}  // namespace

void set_window_host(WindowHost* host) { g_host.store(host); }
WindowHost* window_host() { return g_host.load(); }

bool framework_window_allowed(std::string_view label) {
  return label == "main" || label.starts_with("tab-");
}

bool window_label_allowed(std::string_view label) {
  for (std::size_t i = 0; i < label.size();) {
    const core::Utf8Char ch = core::next_utf8(label, i);
    if (ch.length == 0) return false;
    const auto c = static_cast<UChar32>(ch.code_point);
    if (c == '-' || c == '/' || c == ':' || c == '_') continue;
    if (u_hasBinaryProperty(c, UCHAR_ALPHABETIC)) continue;
    if (u_getIntPropertyValue(c, UCHAR_NUMERIC_TYPE) != U_NT_NONE) continue;
    return false;
  }
  return true;
}

WindowSpec detached_window_spec(std::string_view key, std::string_view title) {
  WindowSpec spec;
  spec.label = "tab-";
  int kept = 0;
  for (std::size_t i = 0; i < key.size() && kept < 12;) {
    // Keys arrive as JSON texts, so as UTF-8; a stray byte counts as one.
    const std::size_t len = std::max<std::size_t>(1, core::decode_utf8(key, i).length);
    if (key[i] != '-') {
      spec.label.append(key.substr(i, len));
      ++kept;
    }
    i += len;
  }
  // Keys come from the page and end up in the window's address: encoded,
  // the page reads back the same key. UUIDs pass unchanged.
  spec.address = "?detached=" + core::percent_encode(key);
  spec.title = "QuorSQL \u2014 " + std::string(title);
  spec.width = 1100;
  spec.height = 750;
  return spec;
}

}  // namespace quorsql::app::shell
