// The AI connection store: ai_connections.json in the app-data folder, a
// JSON array of records kept in the shape the interface gives them, each
// `token` text encrypted by the secret store.
//
// Each save replaces the whole file atomically under the file's lock
// (ai_connections.json.lock, core/stored_file), which this process's threads
// and other QuorSQL processes on the same folder respect: a read never sees
// half a save. The per-record saves read the file afresh under that lock, so
// two instances saving a record each keep both. Safe from any thread.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

#include <boost/json/value.hpp>

namespace quorsql::assistant {

// app data / "ai_connections.json". Throws Error when there is no
// app-data folder.
std::filesystem::path ai_connections_path();

// The stored records with each token in clear (a token that cannot be
// decrypted stays "enc:v1:..."). No file gives an empty list. A file that
// cannot be read as a JSON array is moved aside ("<name>.unreadable-<unix
// time>", with a "[storage]" line) and reported by throwing Error naming the
// kept copy, so a later save never writes over the records in it (said
// once, core::answer_saying_unreadable). A token
// found in clear is encrypted in the file at once; throws Error when that
// rewrite fails.
std::vector<boost::json::value> read_ai_connections();

// Replaces the file with `records`, every non-empty `token` text encrypted.
// Throws Error (the cipher's, the key's or the file system's text); the
// earlier file then stays as it was.
void write_ai_connections(std::vector<boost::json::value> records);

// One record saved by its `id` text: the file is read afresh under its
// lock, the record with that id replaced in place (or `record` appended),
// and written back, so records another instance saved meanwhile stay.
// Throws Error for a record without an id text, and as the save does.
void save_ai_connection(boost::json::value record);
// The records with `id` removed the same way; no such record is no error.
void delete_ai_connection(const std::string& id);

}  // namespace quorsql::assistant
