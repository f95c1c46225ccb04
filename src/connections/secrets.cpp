/*
 * Seals and opens stored secrets with one master key, and finds, caches, creates and deletes that
 * key. Sealing and opening both reach it through master_key, which answers from the cache or else
 * searches the key file and then the credential store. The mutex is taken first and the lock file
 * second, and both stay held until the search ends. A sealed value is the prefix and the Base64 of
 * nonce, ciphertext and tag, so the opening side cuts the nonce off the front.
 */
#include "connections/secrets.hpp"

#include <openssl/crypto.h>
#include <sys/stat.h>

#include <cstdio>
#include <mutex>

#include <fmt/core.h>

#include "connections/secrets_crypto.hpp"
#include "core/codec.hpp"
#include "core/error.hpp"
#include "core/files.hpp"
#include "core/stored_file.hpp"

namespace quorsql::connections {
namespace fs = std::filesystem;

namespace {

// The text is for a human reader; the code here tests only whether the marker exists.
constexpr std::string_view kMarkerText = "master key is stored in the OS credential store\n";

struct SecretStore {
  // Guards both fields below.
  std::mutex mutex;
  std::optional<MasterKey> key;
  std::shared_ptr<CredentialStore> credentials;
};

SecretStore& secret_store() {
  static SecretStore s;
  return s;
}

// REQUIRES: secret_store().mutex held.
std::shared_ptr<CredentialStore> credentials_locked() {
  auto& s = secret_store();
  // Built on first need, so a store installed earlier through set_credential_store is used
  // instead.
  if (!s.credentials) s.credentials = make_secret_service_store();
  return s.credentials;
}

void diagnostic(const std::string& line) {
  // Joined first, so that the line and its end go out in one call.
  std::string text = line + "\n";
  std::fputs(text.c_str(), stderr);
  std::fflush(stderr);
}

std::string key_text(const MasterKey& key) {
  // The 32 bytes become 44 characters, the form decode_master_key reads back. Callers wipe the
  // text after use.
  return core::base64_encode(
      std::string_view(reinterpret_cast<const char*>(key.data()), key.size()));
}

void wipe(std::string& s) {
  // OPENSSL_cleanse is used because a compiler may drop a plain memset on a buffer that is not
  // read again.
  if (!s.empty()) OPENSSL_cleanse(s.data(), s.size());
}

bool marker_present(const fs::path& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0;
}

fs::path resolved_app_data_dir() {
  try {
    return core::app_data_dir();
  } catch (const Error& e) {
    throw Error::format("app_data_dir: {}", e.text());
  }
}

// The key of secret.key; nullopt when there is no such file. A file that is
// there but cannot be read or holds no key is an error: the saved secrets
// were sealed with what it holds, so it is never passed over or replaced.
std::optional<MasterKey> read_key_file(const fs::path& path) {
  std::error_code ec;
  // symlink_status does not follow links, so a dangling link counts as a file that is there and
  // ends in the error below, not in a new key.
  const auto st = fs::symlink_status(path, ec);
  if (st.type() == fs::file_type::not_found) return std::nullopt;
  std::string reason;
  try {
    std::string text = core::read_file(path);
    auto key = decode_master_key(text);
    // Wiped before the result is looked at, so the text is cleared whether or not it held a key.
    wipe(text);
    if (key) return key;
    reason = "it does not hold a key";
  } catch (const Error& e) {
    // The file system's reason, without the path said again.
    reason = e.text();
    const std::string named = fmt::format("Cannot read {}: ", path.string());
    // With path /a/secret.key, "Cannot read /a/secret.key: Permission denied" shrinks to
    // "Permission denied"; a text that begins otherwise is kept whole.
    if (reason.starts_with(named)) reason.erase(0, named.size());
  }
  throw Error::format(
      "The key file {} cannot be read ({}). The saved passwords are sealed with the key in it and "
      "stay as they are; nothing was changed. Give the file back its read rights for this user "
      "(or restore it from a backup) and restart QuorSQL.",
      path.string(), reason);
}

// The stored files that keep values sealed with the master key: the
// profiles and the AI connections, and the copies of them kept aside.
bool holds_sealed_values(const std::string& name) {
  for (std::string_view store : {"connections.json", "ai_connections.json"}) {
    if (name == store) return true;
    // Matches names such as "connections.json.unreadable-1".
    if (name.starts_with(std::string(store) + ".unreadable-")) return true;
  }
  return false;
}

// Whether a value sealed with the master key may be stored in `dir`. A file
// that cannot be read counts as holding one: a key is never made while a
// secret sealed with another may exist.
bool sealed_secrets_may_exist(const fs::path& dir) {
  std::error_code ec;
  fs::directory_iterator it(dir, ec), end;
  // A folder that cannot be listed answers true as well, which leads to a refusal.
  if (ec) return true;
  for (; it != end; it.increment(ec)) {
    if (ec) return true;
    if (!holds_sealed_values(it->path().filename().string())) continue;
    try {
      // Searches the raw text for the prefix, so a file that is no longer valid JSON still counts.
      if (core::read_file(it->path()).find(kEncryptedPrefix) != std::string::npos) return true;
    } catch (const Error&) {
      return true;
    }
  }
  // A failed increment turns the iterator into the end one and leaves the loop; only the error
  // code tells that from a finished scan.
  return static_cast<bool>(ec);
}

// The refusal to make a key while a sealed secret exists.
void refuse_new_key_if_sealed(const fs::path& dir, const std::string& why) {
  // Must run before anything is written, or the promise in the message would not hold.
  if (sealed_secrets_may_exist(dir))
    throw Error::format("{} The saved passwords stay as they are; nothing was changed.", why);
}

fs::path key_file_path() { return resolved_app_data_dir() / kKeyFileName; }

// The key lock of other processes: secret.key.lock beside the key file.
core::StoreLock& key_file_lock() { return core::store_lock<key_file_path>(); }

// Steps 2 to 6 of obtaining the key; with `may_create` false, one that is
// not there is the error that says so, and none is made. REQUIRES: the
// store's mutex and key_file_lock() held, so the files read here are the
// latest and a key made here is the only one.
MasterKey find_or_create_key_locked(bool may_create) {
  const fs::path dir = resolved_app_data_dir();
  const fs::path key_file = dir / kKeyFileName;
  const fs::path marker = dir / kMarkerFileName;

  // The key file comes before the credential store, so a key that once fell back to the file is
  // found again even when the keyring works later.
  if (auto key = read_key_file(key_file)) return *key;

  auto store = credentials_locked();
  auto got = store->read();
  // Why a new key would be needed, said when a sealed secret forbids one.
  std::string lost;
  std::string log;
  switch (got.status) {
    case CredentialStore::Status::ok: {
      auto key = decode_master_key(got.secret);
      wipe(got.secret);
      if (key) {
        // Makes up for a marker that is gone. Without it, a later loss of the entry would look
        // like a keyring that never held a key.
        if (!marker_present(marker)) write_keyring_marker(marker);
        return *key;
      }
      lost =
          "The master key in the system keyring (entry \"QuorSQL/master-key\") is damaged, and "
          "saved passwords were sealed with it. Restore the entry and try again.";
      log = "[secrets] master key in OS store is malformed, generating a new one";
      break;
    }
    case CredentialStore::Status::locked:
      // The entry exists, so a new key is ruled out without looking for sealed values.
      throw Error::format(
          "The system keyring is locked ({}), and it holds the master key of the saved passwords. "
          "Unlock it and try again.",
          got.error);
    case CredentialStore::Status::missing:
      // The marker says that a key was once stored here, so its absence is a loss worth logging.
      // Without the marker `log` stays empty, and a first key is made silently.
      if (marker_present(marker)) {
        lost =
            "The master key is missing from the system keyring (entry \"QuorSQL/master-key\"), "
            "and saved passwords were sealed with it. Unlock the keyring that holds it, or "
            "restore the entry, and try again.";
        log =
            "[secrets] master key was removed from the OS store; values encrypted with it are "
            "unreadable";
      } else {
        lost = fmt::format(
            "The key of the saved passwords cannot be found: there is no {} and the system "
            "keyring holds no QuorSQL master key. Restore the key file, or unlock the keyring "
            "that holds the key, and try again.",
            key_file.string());
      }
      break;
    case CredentialStore::Status::unavailable: {
      // With a marker the key lives in the store that does not answer, so this refuses even when
      // no sealed value is on disk.
      if (marker_present(marker))
        throw Error::format(
            "The system keyring is locked or unavailable ({}). Unlock it and try again.",
            got.error);
      const std::string none = fmt::format(
          "The key of the saved passwords cannot be found: there is no {} and the system keyring "
          "cannot be used ({}). Start the keyring, or restore the key file, and try again.",
          key_file.string(), got.error);
      if (!may_create) throw Error(none);
      refuse_new_key_if_sealed(dir, none);
      diagnostic(fmt::format("[secrets] OS credential store unavailable ({}), using file fallback",
                             got.error));
      MasterKey key = random_key_bytes();
      // Written before the key is returned: if this throws, master_key caches nothing and no
      // secret is sealed with a key that was not kept.
      write_master_key_file(key_file, key);
      return key;
    }
  }
  // Only a damaged or a missing entry gets here; the other cases have returned or thrown.
  if (!may_create) throw Error(lost);
  refuse_new_key_if_sealed(dir, lost);
  // Logged only after the refusal check.
  if (!log.empty()) diagnostic(log);

  MasterKey key = random_key_bytes();
  std::string text = key_text(key);
  auto put = store->write(text);
  wipe(text);
  if (put.status == CredentialStore::Status::ok) {
    // Written only once the store has accepted the key, because a marker without an entry reads as
    // a lost key.
    write_keyring_marker(marker);
    return key;
  }
  diagnostic(fmt::format("[secrets] cannot write to OS credential store ({}), using file fallback",
                         put.error));
  write_master_key_file(key_file, key);
  return key;
}

}  // namespace

void set_credential_store(std::shared_ptr<CredentialStore> store) {
  auto& s = secret_store();
  std::lock_guard lock(s.mutex);
  // A null store brings the default one back at the next use.
  s.credentials = std::move(store);
  s.key.reset();
}

namespace {

// The cache answers before the lock file is touched. The key is cached only after the search has
// returned, so an error leaves the cache empty. A key cached by a creating call also serves
// callers that pass false.
MasterKey master_key(bool may_create) {
  auto& s = secret_store();
  std::lock_guard lock(s.mutex);
  if (s.key) return *s.key;
  std::lock_guard others(key_file_lock());
  MasterKey key = find_or_create_key_locked(may_create);
  s.key = key;
  return key;
}

}  // namespace

MasterKey master_key_get_or_create() { return master_key(true); }

std::string secret_open(std::string_view stored, std::string_view what) {
  if (!is_encrypted_value(stored)) return std::string(stored);
  // Only the key it was sealed with opens it: none is made for it.
  MasterKey key = master_key(false);
  std::string k(reinterpret_cast<const char*>(key.data()), key.size());
  // The array is cleared as soon as `k` holds the copy the cipher needs.
  OPENSSL_cleanse(key.data(), key.size());
  const auto bytes = core::base64_decode(stored.substr(kEncryptedPrefix.size()));
  std::optional<std::string> plain;
  // Guards the two substr calls; a remainder too short for the tag is refused by aes256_gcm_open.
  if (bytes && bytes->size() >= kGcmNonceSize) {
    const std::string_view all(*bytes);
    plain = aes256_gcm_open(k, all.substr(0, kGcmNonceSize), all.substr(kGcmNonceSize));
  }
  wipe(k);
  // Bad Base64, a short value, a failed tag check and text that is not UTF-8 all end in the same
  // message.
  if (!plain || utf8_fault(*plain)) {
    if (plain) wipe(*plain);
    throw Error(undecryptable_secret_message(what));
  }
  return std::move(*plain);
}

std::string secret_encrypt(std::string_view clear) {
  if (clear.empty()) return {};
  if (is_encrypted_value(clear)) return std::string(clear);
  MasterKey key = master_key_get_or_create();
  std::string k(reinterpret_cast<const char*>(key.data()), key.size());
  OPENSSL_cleanse(key.data(), key.size());
  // GCM must not see the same nonce twice under one key, so each value gets a fresh one. Sealing
  // the same text twice therefore gives different results.
  std::string nonce = random_bytes(kGcmNonceSize);
  std::string sealed;
  try {
    sealed = aes256_gcm_seal(k, nonce, clear);
  } catch (...) {
    // The key copy is cleared on the error path too.
    wipe(k);
    throw;
  }
  wipe(k);
  return std::string(kEncryptedPrefix) + core::base64_encode(nonce + sealed);
}

std::string secret_decrypt(std::string_view stored, bool& was_plain) {
  if (stored.empty()) return {};
  if (!is_encrypted_value(stored)) {
    was_plain = true;
    return std::string(stored);
  }
  std::string clear;
  // Answers the reason for a failure, or nullopt after filling `clear`, so that logging happens in
  // one place. Base64 and length are checked before the key is asked for, so a malformed value
  // never prompts for the keyring.
  auto attempt = [&]() -> std::optional<std::string> {
    auto bytes = core::base64_decode(stored.substr(kEncryptedPrefix.size()));
    if (!bytes) return std::string("encrypted value is not valid Base64");
    if (bytes->size() < kGcmNonceSize) return std::string("encrypted value is too short");
    MasterKey key;
    try {
      key = master_key_get_or_create();
    } catch (const Error& e) {
      return std::string(e.text());
    }
    std::string k(reinterpret_cast<const char*>(key.data()), key.size());
    OPENSSL_cleanse(key.data(), key.size());
    std::string_view all(*bytes);
    auto plain = aes256_gcm_open(k, all.substr(0, kGcmNonceSize), all.substr(kGcmNonceSize));
    wipe(k);
    if (!plain) return std::string("cannot decrypt (master key changed)");
    if (auto fault = utf8_fault(*plain)) {
      wipe(*plain);
      return *fault;
    }
    clear = std::move(*plain);
    return std::nullopt;
  };
  if (auto why = attempt()) {
    diagnostic(fmt::format("[secrets] {}", *why));
    // Keeps its prefix, so passing it to secret_encrypt later stores it unchanged.
    return std::string(stored);
  }
  return clear;
}

void delete_master_key(const std::optional<fs::path>& key_file) {
  std::shared_ptr<CredentialStore> store;
  {
    auto& s = secret_store();
    std::lock_guard lock(s.mutex);
    // The shared pointer keeps the store alive while remove() runs without the mutex, even if
    // set_credential_store swaps it meanwhile.
    store = credentials_locked();
  }
  auto r = store->remove();
  if (r.status == CredentialStore::Status::unavailable)
    diagnostic(fmt::format("[secrets] cannot delete master key: {}", r.error));
  if (key_file) {
    std::error_code ec;
    fs::remove(*key_file, ec);
  }
  auto& s = secret_store();
  std::lock_guard lock(s.mutex);
  s.key.reset();
}

bool purge_secrets_switch(int argc, const char* const* argv) {
  for (int i = 0; i < argc; ++i) {
    // Only the exact text matches, so "--purge-secrets=1" does not. The first match ends the
    // search.
    if (argv[i] != nullptr && std::string_view(argv[i]) == "--purge-secrets") {
      delete_master_key();
      return true;
    }
  }
  return false;
}

std::optional<MasterKey> decode_master_key(std::string_view text) {
  // Trimming lets a key file end in a newline; text of nothing but white space gives nullopt.
  constexpr std::string_view ws = " \t\n\r\f\v";
  auto first = text.find_first_not_of(ws);
  if (first == std::string_view::npos) return std::nullopt;
  auto last = text.find_last_not_of(ws);
  auto bytes = core::base64_decode(text.substr(first, last - first + 1));
  if (!bytes || bytes->size() != MasterKey{}.size()) {
    // Bytes of the wrong length may still be part of a real key.
    if (bytes) wipe(*bytes);
    return std::nullopt;
  }
  MasterKey key;
  std::copy(bytes->begin(), bytes->end(), key.begin());
  wipe(*bytes);
  return key;
}

MasterKey random_key_bytes() {
  // Throws when the random source fails, so no partly filled key comes back.
  std::string bytes = random_bytes(MasterKey{}.size());
  MasterKey key;
  std::copy(bytes.begin(), bytes.end(), key.begin());
  wipe(bytes);
  return key;
}

void write_master_key_file(const fs::path& path, const MasterKey& key) {
  fs::path dir = path.parent_path();
  std::error_code ec;
  // Skipped for a bare file name, which has no parent folder.
  if (!dir.empty() && !fs::exists(dir, ec)) core::ensure_private_dir(dir);
  std::string text = key_text(key);
  try {
    core::write_stored_file(path, text);
  } catch (...) {
    wipe(text);
    throw;
  }
  wipe(text);
}

void write_keyring_marker(const fs::path& path) {
  std::error_code ec;
  // The error is ignored because the write below then fails and logs the reason.
  if (!path.parent_path().empty()) fs::create_directories(path.parent_path(), ec);
  try {
    core::write_file_atomic(path, kMarkerText, 0600);
  } catch (const Error& e) {
    // Not fatal, since the key is already in the store; the next successful read there writes the
    // marker again.
    diagnostic(fmt::format("[secrets] cannot write {}: {}", path.string(), e.text()));
  }
}

}  // namespace quorsql::connections
