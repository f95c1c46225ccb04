// The connection export file: chosen profiles with their secrets in clear
// and the private-key files of key-authenticated SSH settings, encrypted
// under a passphrase (PBKDF2-HMAC-SHA-256, 100,000 iterations; AES-256-GCM)
// and written as a pretty JSON ExportBundle {version, salt, nonce, data}.
//
// Both commands block their worker for the native dialog and the file work;
// they share nothing between runs. The import's change of the connection
// store holds the store's lock from its load to its save.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "records/connection.hpp"
#include "records/export_bundle.hpp"

namespace quorsql::connections {

inline constexpr unsigned kExportIterations = 100000;

// The bundle (version 2) of `payload` under `passphrase`, with a fresh salt
// and nonce. Throws Error with the cipher's text.
records::ExportBundle seal_export(const records::ExportPayload& payload,
                                  const std::string& passphrase);

// The profiles and key attachments of a bundle's text. Throws Error with the
// text the user sees ("The file is not a valid QuorSQL export", "Wrong
// password or corrupted file", ...); a version-1 file gives no attachments.
records::ExportPayload open_export(std::string_view file_text, const std::string& passphrase);

// `export_connections`: the path of the written file. `ids` empty means all.
// `path` given (browser mode has no file dialog): written there, no dialog.
std::string export_connections(const std::string& passphrase, const std::vector<std::string>& ids,
                               const std::optional<std::string>& path = std::nullopt);

// `import_connections`: the number of profiles appended to the store. Only
// appended profiles bring key files along; every check (names, Base64) is
// done before anything is written.
// `path` given: that file is read, no dialog.
unsigned import_connections(const std::string& passphrase,
                            const std::optional<std::string>& path = std::nullopt);

}  // namespace quorsql::connections
