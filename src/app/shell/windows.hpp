// Windows of the program as the commands see them. The desktop window host
// (GTK) or the browser-mode host is installed once at start-up; commands
// reach it through window_host(). open_window may be called from any
// thread; the host creates the window on its own thread and waits.
#pragma once

#include <string>
#include <string_view>

namespace quorsql::app::shell {

struct WindowSpec {
  std::string label;
  // Relative to the application's page, e.g. "?detached=<key>".
  std::string address;
  std::string title;
  int width = 0;
  int height = 0;
};

// The question a window asks when its close button would lose unsaved
// work, in the page's language. An empty field keeps its English text.
struct CloseQuestion {
  std::string title;   // the dialog's title
  std::string text;    // its first line
  std::string detail;  // the line below it
  std::string leave;   // the button that closes the window
  std::string stay;    // the button that keeps it
  // Asked instead when the page does not answer the close in time.
  std::string silent_title;
  std::string silent_text;
  std::string silent_detail;
  std::string close_anyway;  // closes the window, unsaved work or not
  std::string wait;          // keeps it for the page's own answer
};

class WindowHost {
 public:
  virtual ~WindowHost() = default;
  // Opens the window and returns once it exists. Throws quorsql::Error
  // with the refusal text (label in use, label not allowed, no desktop).
  virtual void open_window(const WindowSpec& spec) = 0;
  // True for the desktop host, whose windows the program owns; false in
  // browser mode, where the page lives in a browser the program does not
  // control.
  virtual bool desktop() const { return false; }
  // Asks every window to close the way its close button does (its page may
  // still keep it open for unsaved work); the program ends once the last
  // one has gone. Returns at once. False when the host has no windows of
  // its own (browser mode) and nothing was asked.
  virtual bool close_all() { return false; }
  // The texts of the close question from now on; any thread. Browser mode
  // has no question of its own: the browser asks its own.
  virtual void set_close_question(CloseQuestion) {}
};

// REQUIRES: `host` outlives every later window_host() call.
void set_window_host(WindowHost* host);
// The installed host, or nullptr before start-up has installed one.
WindowHost* window_host();

// Whether a window may call the shell's own operations (the "plugin:"
// commands): the main window and the detached tab windows ("tab-*") only.
// The program's commands are open to every window of ours.
bool framework_window_allowed(std::string_view label);

// A label the windows accept: letters, digits, "-", "/", ":" and "_".
bool window_label_allowed(std::string_view label);

// The detached tab window for a handover key and tab title: label
// "tab-" + the first 12 characters of the key without dashes, address
// "?detached=" + key, title "QuorSQL — " + title, 1100 × 750.
WindowSpec detached_window_spec(std::string_view key, std::string_view title);

}  // namespace quorsql::app::shell
