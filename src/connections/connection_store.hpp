// The saved connection profiles: connections.json in app data, a pretty
// JSON array of Connection with every stored secret (password, SSH password
// and passphrase, tunnel key) as an "enc:v1:" value. Nothing is kept in
// memory: every operation reads the whole file and every change writes it
// anew, atomically, as a 0600 file in the 0700 app-data folder.
//
// Thread safety and other processes: every sequence that reads the file and
// may write it back holds connection_store_lock() from its read to the end
// of its write. That lock is respected by every thread and by other QuorSQL
// processes on the same app-data folder (core/stored_file), so two
// instances saving at once lose nothing. The secret store's lock is only
// ever taken inside it. load_connections_file and save_connections expect
// the caller to hold the lock; the command bodies below take it themselves.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

#include "core/stored_file.hpp"
#include "records/connection.hpp"

namespace quorsql::connections {

// The lock of connections.json (its lock file is connections.json.lock).
core::StoreLock& connection_store_lock();

// connections.json in app data. Throws Error when app data cannot be
// resolved: the profiles are never written anywhere else.
std::filesystem::path connections_path();

// The profiles with their secrets decrypted (a value that cannot be
// decrypted keeps its "enc:v1:" text). A missing file is the empty list.
// A file that cannot be read or parsed is moved aside as
// "connections.json.unreadable-<unix time>" with a "[storage]" line and
// reported by throwing Error, so a later save can never overwrite the
// profiles in it; the report is also kept for the next command of the
// store (core::answer_saying_unreadable), for a file met by background
// work. Secrets found stored in clear are rewritten encrypted at once (a
// failed rewrite is only logged).
// REQUIRES: connection_store_lock() held.
std::vector<records::Connection> load_connections_file();

// Encrypts the secrets of a copy of `list` and writes the file. Throws
// Error (key, JSON or file system text) leaving the old file in place.
// REQUIRES: connection_store_lock() held.
void save_connections(const std::vector<records::Connection>& list);

// Command bodies; each takes the lock.
std::vector<records::Connection> load_connections();
// Replaces the first profile with conn's id in place, or appends it.
void save_connection(const records::Connection& conn);
// Removes every profile with `id`, and the key files the import copied for
// them into ssh_keys that no remaining profile uses.
void delete_connection(const std::string& id);
// Deletes connections.json, ai_connections.json, scheduled_tasks.json (with
// the copies kept aside of them), the ssh_keys folder, the master key and
// the secret.os marker. Throws Error "{path}: {reason}" at the first file
// that cannot be deleted, touching nothing after it.
void purge_local_data();

}  // namespace quorsql::connections
