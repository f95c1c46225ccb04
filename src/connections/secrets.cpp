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

namespace quorsql::connections {
namespace fs = std::filesystem;

namespace {

constexpr std::string_view kMarkerText = "master key is stored in the OS credential store\n";

struct SecretStore {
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
  if (!s.credentials) s.credentials = make_secret_service_store();
  return s.credentials;
}

void diagnostic(const std::string& line) {
  std::string text = line + "\n";
  std::fputs(text.c_str(), stderr);
  std::fflush(stderr);
}

std::string key_text(const MasterKey& key) {
  return core::base64_encode(
      std::string_view(reinterpret_cast<const char*>(key.data()), key.size()));
}

void wipe(std::string& s) {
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

std::optional<MasterKey> read_key_file(const fs::path& path) {
  std::error_code ec;
  if (!fs::is_regular_file(path, ec)) return std::nullopt;
  try {
    std::string text = core::read_file(path);
    auto key = decode_master_key(text);
    wipe(text);
    return key;
  } catch (const Error&) {
    return std::nullopt;  // an unreadable key file is passed over like a missing one
  }
}

// Steps 2 to 6 of obtaining the key. REQUIRES: the store's mutex held.
MasterKey find_or_create_key_locked() {
  const fs::path dir = resolved_app_data_dir();
  const fs::path key_file = dir / kKeyFileName;
  const fs::path marker = dir / kMarkerFileName;

  if (auto key = read_key_file(key_file)) return *key;

  auto store = credentials_locked();
  auto got = store->read();
  switch (got.status) {
    case CredentialStore::Status::ok: {
      auto key = decode_master_key(got.secret);
      wipe(got.secret);
      if (key) {
        if (!marker_present(marker)) write_keyring_marker(marker);
        return *key;
      }
      diagnostic("[secrets] master key in OS store is malformed, generating a new one");
      break;
    }
    case CredentialStore::Status::missing:
      if (marker_present(marker))
        diagnostic(
            "[secrets] master key was removed from the OS store; values encrypted with it are "
            "unreadable");
      break;
    case CredentialStore::Status::unavailable: {
      if (marker_present(marker))
        throw Error::format(
            "The system keyring is locked or unavailable ({}). Unlock it and try again.",
            got.error);
      diagnostic(fmt::format("[secrets] OS credential store unavailable ({}), using file fallback",
                             got.error));
      MasterKey key = random_key_bytes();
      write_master_key_file(key_file, key);
      return key;
    }
  }

  MasterKey key = random_key_bytes();
  std::string text = key_text(key);
  auto put = store->write(text);
  wipe(text);
  if (put.status == CredentialStore::Status::ok) {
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
  s.credentials = std::move(store);
  s.key.reset();
}

MasterKey master_key_get_or_create() {
  auto& s = secret_store();
  std::lock_guard lock(s.mutex);
  if (s.key) return *s.key;
  MasterKey key = find_or_create_key_locked();
  s.key = key;
  return key;
}

std::string secret_encrypt(std::string_view clear) {
  if (clear.empty()) return {};
  if (is_encrypted_value(clear)) return std::string(clear);
  MasterKey key = master_key_get_or_create();
  std::string k(reinterpret_cast<const char*>(key.data()), key.size());
  OPENSSL_cleanse(key.data(), key.size());
  std::string nonce = random_bytes(kGcmNonceSize);
  std::string sealed;
  try {
    sealed = aes256_gcm_seal(k, nonce, clear);
  } catch (...) {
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
    return std::string(stored);
  }
  return clear;
}

void delete_master_key(const std::optional<fs::path>& key_file) {
  std::shared_ptr<CredentialStore> store;
  {
    auto& s = secret_store();
    std::lock_guard lock(s.mutex);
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
    if (argv[i] != nullptr && std::string_view(argv[i]) == "--purge-secrets") {
      delete_master_key();
      return true;
    }
  }
  return false;
}

std::optional<MasterKey> decode_master_key(std::string_view text) {
  constexpr std::string_view ws = " \t\n\r\f\v";
  auto first = text.find_first_not_of(ws);
  if (first == std::string_view::npos) return std::nullopt;
  auto last = text.find_last_not_of(ws);
  auto bytes = core::base64_decode(text.substr(first, last - first + 1));
  if (!bytes || bytes->size() != MasterKey{}.size()) {
    if (bytes) wipe(*bytes);
    return std::nullopt;
  }
  MasterKey key;
  std::copy(bytes->begin(), bytes->end(), key.begin());
  wipe(*bytes);
  return key;
}

MasterKey random_key_bytes() {
  std::string bytes = random_bytes(MasterKey{}.size());
  MasterKey key;
  std::copy(bytes.begin(), bytes.end(), key.begin());
  wipe(bytes);
  return key;
}

void write_master_key_file(const fs::path& path, const MasterKey& key) {
  fs::path dir = path.parent_path();
  std::error_code ec;
  if (!dir.empty() && !fs::exists(dir, ec)) core::ensure_private_dir(dir);
  std::string text = key_text(key);
  try {
    core::write_file_atomic(path, text, 0600);
  } catch (...) {
    wipe(text);
    throw;
  }
  wipe(text);
}

void write_keyring_marker(const fs::path& path) {
  std::error_code ec;
  if (!path.parent_path().empty()) fs::create_directories(path.parent_path(), ec);
  try {
    core::write_file_atomic(path, kMarkerText, 0600);
  } catch (const Error& e) {
    diagnostic(fmt::format("[secrets] cannot write {}: {}", path.string(), e.text()));
  }
}

}  // namespace quorsql::connections
