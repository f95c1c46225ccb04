// The desktop window host: GTK 3 windows with a WebKitWebView each, all on
// the same loopback origin so they share local storage, and GTK's native
// file chooser for the dialog provider.
//
// Threads: everything GTK happens on the thread that called run() (the GTK
// thread). open_window and the dialog provider may be called from any other
// thread: they post to the GTK thread and wait for the outcome there, so
// the GTK loop is never blocked.
#pragma once

#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "app/shell/windows.hpp"
#include "core/dialogs.hpp"

typedef struct _WebKitWebView WebKitWebView;

namespace quorsql::app::shell {

// True when a display is reachable and GTK could be initialised on this
// thread, which then is the GTK thread.
bool init_gtk();

class GtkShell : public WindowHost {
 public:
  // `address(relative)`: the full address (token in the fragment) of the
  // page; `origin`: the page origin that windows may navigate within;
  // `data_dir`: where the web views keep local storage between runs (empty:
  // nowhere, they keep it until the program ends).
  GtkShell(std::function<std::string(std::string_view relative)> address, std::string origin,
           std::filesystem::path data_dir);
  ~GtkShell() override;
  GtkShell(const GtkShell&) = delete;
  GtkShell& operator=(const GtkShell&) = delete;

  // Creates the main window ("main", 1280 × 800, at least 900 × 600,
  // centred, titled "QuorSQL"), calls `on_ready` from the loop, and runs
  // the loop until the last window closes, quit() is called or a stop
  // signal (stop_signals.hpp) arrives, which it unblocks on this thread. Answers
  // false when the main window could not be made (the reason is written
  // to standard error).
  // REQUIRES: init_gtk() returned true on this thread.
  bool run(std::function<void()> on_ready);
  // Ends run(); any thread.
  void quit();

  void open_window(const WindowSpec& spec) override;
  bool desktop() const override { return true; }
  // Posts the close of every window to the GTK thread; any thread.
  bool close_all() override;
  // The close question's texts in the page's language; any thread. The
  // question asked next uses them.
  void set_close_question(CloseQuestion question) override;
  // A provider that shows GtkFileChooserNative on the GTK thread.
  core::DialogProvider dialog_provider();

  // GTK thread only: the labels of open windows, and the web view of one.
  std::vector<std::string> labels() const;
  WebKitWebView* web_view(const std::string& label) const;

  struct State;

 private:
  std::shared_ptr<State> state_;
};

}  // namespace quorsql::app::shell
