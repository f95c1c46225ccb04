/*
 * Reads and writes connections.json as one whole list: a change loads every profile, edits the
 * list in memory and writes it all back under the store lock. Secrets pass through one helper in
 * both directions, opened after the parse and sealed on a copy just before the write. Saving or
 * deleting a profile drops its pools only once the write has succeeded. The purge goes by file
 * names in app data and parses nothing.
 */
#include "connections/connection_store.hpp"

#include "connections/pool_registry.hpp"

#include <cstdio>
#include <set>

#include <fmt/core.h>

#include "connections/secrets.hpp"
#include "core/error.hpp"
#include "core/files.hpp"
#include "core/stored_file.hpp"
#include "records/source.hpp"

namespace quorsql::connections {
namespace fs = std::filesystem;
using records::Connection;

namespace {

void diagnostic(const std::string& line) {
  std::string text = line + "\n";
  std::fputs(text.c_str(), stderr);
  std::fflush(stderr);
}

// The four secret fields of a profile, each passed through `f` in place.
template <typename F>
void for_each_secret(Connection& c, F&& f) {
  f(c.password);
  if (c.ssh) {
    if (c.ssh->password) f(*c.ssh->password);
    if (c.ssh->passphrase) f(*c.ssh->passphrase);
  }
  if (c.http_tunnel) f(c.http_tunnel->key);
}

// Looks at the entry itself and not at what it points to, so a symlink whose target is gone still
// counts as present and gets removed.
bool present(const fs::path& p) {
  std::error_code ec;
  auto st = fs::symlink_status(p, ec);
  return !ec && st.type() != fs::file_type::not_found;
}

fs::path ssh_keys_dir(const fs::path& app_dir) { return app_dir / "ssh_keys"; }

// The key files that delete_connection may remove: files the import copied
// straight into ssh_keys, nothing else the user pointed a profile at.
std::optional<fs::path> copied_key_file(const Connection& c, const fs::path& keys_dir) {
  // Both sides are normalised as text, without touching the disk, and the parent must match
  // exactly: ssh_keys/k qualifies, while ssh_keys/sub/k and ssh_keys/../k do not.
  if (!c.ssh || !c.ssh->private_key_path || c.ssh->private_key_path->empty()) return std::nullopt;
  fs::path p = fs::path(*c.ssh->private_key_path).lexically_normal();
  if (p.parent_path() != keys_dir.lexically_normal()) return std::nullopt;
  return p;
}

}  // namespace

core::StoreLock& connection_store_lock() { return core::store_lock<connections_path>(); }

fs::path connections_path() { return core::app_data_dir() / "connections.json"; }

std::vector<Connection> load_connections_file() {
  std::vector<Connection> list =
      core::read_stored_file(connections_path(), {"saved connections", "profiles"},
                             records::connection_list_from_json_text)
          .value_or(std::vector<Connection>{});

  // One flag serves the whole list, so a load rewrites the file at most once, however many secrets
  // were stored in clear.
  bool was_plain = false;
  for (auto& c : list)
    for_each_secret(c, [&](std::string& s) {
      // An empty tunnel key is left alone like every empty secret.
      s = secret_decrypt(s, was_plain);
    });
  if (was_plain) {
    try {
      save_connections(list);
    } catch (const Error& e) {
      diagnostic(fmt::format("[storage] migrating connections.json to encrypted secrets failed: {}",
                             e.text()));
    }
  }
  return list;
}

void save_connections(const std::vector<Connection>& list) {
  const fs::path path = connections_path();
  // Refused before any secret is sealed, so a read-only folder or file
  // costs nothing.
  if (auto refusal = core::stored_file_write_refusal(path)) throw Error(*refusal);
  // The caller's list must stay in clear, because load_connections_file still returns it after
  // this call.
  std::vector<Connection> copy = list;
  for (auto& c : copy) for_each_secret(c, [](std::string& s) { s = secret_encrypt(s); });
  core::write_stored_file(path, records::connection_list_to_pretty_json(copy));
}

std::vector<Connection> load_connections() {
  std::lock_guard lock(connection_store_lock());
  return load_connections_file();
}

void save_connection(const Connection& conn) {
  // If the write throws, the pools below are left alone, since the old settings are still the
  // saved ones.
  core::change_stored_file(
      connection_store_lock(), load_connections_file,
      [&](std::vector<Connection>& list) {
        auto it = std::find_if(list.begin(), list.end(),
                               [&](const Connection& c) { return c.id == conn.id; });
        if (it != list.end())
          *it = conn;
        else
          list.push_back(conn);
      },
      save_connections);
  // New settings must apply to the next use, not to pooled sessions.
  forget_pools_for(conn);
}

void delete_connection(const std::string& id) {
  // Held until the key files are gone: an import takes the same lock, so it cannot start using a
  // key file between the check and the removal.
  std::lock_guard lock(connection_store_lock());
  auto list = load_connections_file();
  std::vector<Connection> removed;
  std::vector<Connection> kept;
  for (auto& c : list) (c.id == id ? removed : kept).push_back(std::move(c));
  // Saved before any key file is removed; a failed write throws here and leaves each profile with
  // its key.
  save_connections(kept);

  if (removed.empty()) return;
  for (const auto& c : removed) forget_pools_for(c);
  fs::path keys_dir;
  try {
    keys_dir = ssh_keys_dir(core::app_data_dir());
  } catch (const Error&) {
    return;  // no app data, so no copied key files either
  }
  // Profiles may share a copied key: if a removed and a kept profile both name ssh_keys/k, the
  // file stays.
  std::set<fs::path> in_use;
  for (const auto& c : kept)
    if (auto p = copied_key_file(c, keys_dir)) in_use.insert(*p);
  for (const auto& c : removed) {
    auto p = copied_key_file(c, keys_dir);
    if (!p || in_use.count(*p) != 0) continue;
    // A file already gone returns false with no error and passes silently. A real failure is only
    // logged, because the profile itself is already deleted.
    std::error_code ec;
    if (!fs::remove(*p, ec) && ec)
      diagnostic(fmt::format("[storage] cannot delete {}: {}", p->string(), ec.message()));
  }
}

void purge_local_data() {
  std::lock_guard lock(connection_store_lock());
  const fs::path dir = core::app_data_dir();
  auto remove_one = [](const fs::path& p) {
    if (!present(p)) return;
    std::error_code ec;
    fs::remove(p, ec);
    if (ec) throw Error::format("{}: {}", p.string(), ec.message());
  };
  for (const char* name : {"connections.json", "ai_connections.json", "scheduled_tasks.json"}) {
    remove_one(dir / name);
    // The copies an unreadable file was moved aside as are local data too.
    const std::string aside_prefix = std::string(name) + ".unreadable-";
    std::error_code ec;
    // Collected first and deleted afterwards, since it is unspecified whether a directory iterator
    // notices entries removed during the walk.
    std::vector<fs::path> asides;
    // The prefix must match at position 0, so the pass for connections.json does not pick up the
    // set-aside copies of ai_connections.json.
    for (fs::directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec))
      if (it->path().filename().string().rfind(aside_prefix, 0) == 0) asides.push_back(it->path());
    for (const auto& p : asides) remove_one(p);
  }
  const fs::path keys = ssh_keys_dir(dir);
  if (present(keys)) {
    std::error_code ec;
    fs::remove_all(keys, ec);
    if (ec) throw Error::format("{}: {}", keys.string(), ec.message());
  }
  // The key goes after the files it seals: if an earlier deletion throws, what remains can still
  // be opened.
  delete_master_key(dir / kKeyFileName);
  std::error_code ec;
  fs::remove(dir / kMarkerFileName, ec);
}

}  // namespace quorsql::connections
