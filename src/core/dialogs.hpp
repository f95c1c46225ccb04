// Native file and folder dialogs, as seen by the features that ask for a
// path. The shell installs the provider at start-up (GTK's chooser, or a
// scripted provider for tests). run_file_dialog blocks the calling worker
// until the user answers; it must not be called on the GTK thread.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace quorsql::core {

struct FileFilter {
  std::string label;
  std::vector<std::string> extensions;  // without the dot: "sql", "db"
};

struct FileDialogRequest {
  enum class Kind { open_file, save_file, pick_folder };
  Kind kind = Kind::open_file;
  std::string title;  // empty: the system's default title
  std::vector<FileFilter> filters;
  std::string default_name;  // preset file name of a save dialog
};

using DialogProvider = std::function<std::optional<std::string>(const FileDialogRequest&)>;

void set_dialog_provider(DialogProvider provider);

// The chosen path, or nullopt when the user cancelled (or no provider is
// installed).
std::optional<std::string> run_file_dialog(const FileDialogRequest& request);

}  // namespace quorsql::core
