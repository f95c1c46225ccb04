// The secret store: one 32-byte master key that encrypts every secret the
// program writes to disk, kept in the desktop's Secret Service (libsecret),
// with the key file "secret.key" in app data as fallback, and the
// "enc:v1:" values made with it (AES-256-GCM, nonce + ciphertext + tag in
// Base64).
//
// Thread safety: all functions may be called from any thread. The cached key
// sits behind one process-wide mutex that master_key_get_or_create holds
// through its credential-store and file work, together with the lock file
// secret.key.lock that other QuorSQL processes on the same app-data folder
// respect, so two first uses at once, in one process or in two, make one
// key. Callers that also hold a store's lock take it before this one, never
// after.
//
// A key is never replaced while a secret sealed with it may exist: a key
// file that cannot be read, a keyring that is locked or does not answer, or
// a key gone from the keyring while the profiles or AI connections still
// hold "enc:v1:" values is an error that says what to do, and the secrets
// stay as they were.
//
// Diagnostic lines ("[secrets] ...") go to standard error and never carry a
// secret.
#pragma once

#include <array>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "records/sealed_secret.hpp"

namespace quorsql::connections {

using MasterKey = std::array<unsigned char, 32>;

using records::kEncryptedPrefix;
inline constexpr std::string_view kKeyFileName = "secret.key";
inline constexpr std::string_view kMarkerFileName = "secret.os";

// The place that keeps the master key's text: one entry (service "QuorSQL",
// user "master-key"). Implementations tell a missing entry apart from one
// that is there but locked, and from a store that cannot be used; `error`
// carries the store's own text for the last two.
class CredentialStore {
 public:
  enum class Status { ok, missing, locked, unavailable };
  struct Result {
    Status status = Status::ok;
    std::string secret;  // read(): the entry's text when ok
    std::string error;   // unavailable: the store's error text
  };
  virtual ~CredentialStore() = default;
  virtual Result read() = 0;
  // Creates or replaces the entry. Answers ok or unavailable.
  virtual Result write(std::string_view secret) = 0;
  // Answers ok, missing (nothing to delete) or unavailable.
  virtual Result remove() = 0;
};

// The Secret Service entry through libsecret (label "QuorSQL/master-key").
std::shared_ptr<CredentialStore> make_secret_service_store();

// Replaces the process-wide credential store (the Secret Service by
// default) and empties the cached key. For start-up and tests.
void set_credential_store(std::shared_ptr<CredentialStore> store);

// The master key: from the cache, else from secret.key, else from the
// credential store, else a new one (stored in the credential store with the
// secret.os marker beside it, or in secret.key when the store cannot be
// used), made only when no stored file may hold a sealed value. Throws
// Error with the user's text, naming the key file or the keyring and what
// to do, when there is no key to be had; nothing is written then, and the
// next call tries again.
MasterKey master_key_get_or_create();

// The clear text of a sealed value ("enc:v1:..."; any other comes back as
// it is), with the key from the cache, the key file or the keyring, which
// is asked to unlock when locked (its prompt shows). Never makes a key.
// Throws Error with the keyring's or the key file's text when there is no
// key to be had, and undecryptable_secret_message(what) when the key does
// not open it. The records layer's opener (records::set_secret_opener).
std::string secret_open(std::string_view stored, std::string_view what);

// "enc:v1:..." for a non-empty clear text; the empty text and a text that
// already begins with "enc:v1:" come back unchanged. Throws Error when the
// master key cannot be had or the cipher fails.
std::string secret_encrypt(std::string_view clear);

// The clear text of an "enc:v1:" value. Never fails: a value that cannot be
// decrypted comes back unchanged (prefix and all) after a "[secrets]" line.
// Sets `was_plain` (never clears it) for a non-empty text without the
// prefix, which is returned as it is.
std::string secret_decrypt(std::string_view stored, bool& was_plain);

// Deletes the credential entry (a missing one is no error; other failures
// are logged), then `key_file` when given (failure ignored), then empties the
// cache. Never throws.
void delete_master_key(const std::optional<std::filesystem::path>& key_file = std::nullopt);

// True, after delete_master_key() without a key file, when one of the
// arguments (argv[0] included) is exactly "--purge-secrets". The caller then
// ends the process without building the application.
bool purge_secrets_switch(int argc, const char* const* argv);

// The key of a 44-character Base64 text (surrounding white space allowed),
// or nullopt when it is not canonical Base64 of exactly 32 bytes.
std::optional<MasterKey> decode_master_key(std::string_view text);
MasterKey random_key_bytes();
// Writes the key's text as the whole file (0600), creating the folder.
// Throws Error with the file system's text.
void write_master_key_file(const std::filesystem::path& path, const MasterKey& key);
// Writes the marker file; a failure is only logged.
void write_keyring_marker(const std::filesystem::path& path);

// The refusal of a secret still sealed lives below the features that need it
// (records/sealed_secret); these names keep working for this module's callers.
using records::is_encrypted_value;
using records::undecryptable_secret_message;

}  // namespace quorsql::connections
