/*
 * Decides whether a secret is sealed by its prefix alone and opens sealed ones through an
 * installed function pointer. Plain values pass through unchanged, even with no opener installed.
 */
#include "records/sealed_secret.hpp"

#include <atomic>

#include <fmt/core.h>

#include "core/error.hpp"

namespace quorsql::records {
namespace {

// Null until start-up stores an opener; atomic, so readers on other threads do not race with that
// store.
std::atomic<SecretOpener> g_opener{nullptr};

}  // namespace

bool is_encrypted_value(std::string_view value) { return value.starts_with(kEncryptedPrefix); }

std::string undecryptable_secret_message(std::string_view what) {
  return fmt::format(
      "The saved {} could not be decrypted — the system keyring is locked or the encryption key "
      "is missing. Unlock the keyring and restart QuorSQL, or re-enter the {}.",
      what, what);
}

void set_secret_opener(SecretOpener opener) { g_opener.store(opener); }

std::string clear_secret(std::string_view value, std::string_view what) {
  if (!is_encrypted_value(value)) return std::string(value);
  const SecretOpener open = g_opener.load();
  if (open == nullptr) throw Error(undecryptable_secret_message(what));
  return open(value, what);
}

// Works on its own copy, so a throw leaves no half-opened login with the caller.
SshConfig clear_ssh_secrets(SshConfig ssh) {
  if (ssh.password) ssh.password = clear_secret(*ssh.password, "SSH password");
  if (ssh.passphrase) ssh.passphrase = clear_secret(*ssh.passphrase, "SSH key passphrase");
  return ssh;
}

}  // namespace quorsql::records
