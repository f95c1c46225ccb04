#include "core/dialogs.hpp"

#include <mutex>

namespace quorsql::core {
namespace {
std::mutex g_mutex;
DialogProvider g_provider;
}  // namespace

void set_dialog_provider(DialogProvider provider) {
  std::lock_guard lock(g_mutex);
  g_provider = std::move(provider);
}

std::optional<std::string> run_file_dialog(const FileDialogRequest& request) {
  DialogProvider provider;
  {
    std::lock_guard lock(g_mutex);
    provider = g_provider;
  }
  // Not held while the user chooses: several dialogs may be open at once.
  if (!provider) return std::nullopt;
  return provider(request);
}

}  // namespace quorsql::core
