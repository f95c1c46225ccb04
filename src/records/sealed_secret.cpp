#include "records/sealed_secret.hpp"

#include <fmt/core.h>

#include "core/error.hpp"

namespace quorsql::records {

bool is_encrypted_value(std::string_view value) { return value.starts_with(kEncryptedPrefix); }

std::string undecryptable_secret_message(std::string_view what) {
  return fmt::format(
      "The saved {} could not be decrypted — the system keyring is locked or the encryption key "
      "is missing. Unlock the keyring and restart QuorSQL, or re-enter the {}.",
      what, what);
}

void require_clear_secret(std::string_view value, std::string_view what) {
  if (is_encrypted_value(value)) throw Error(undecryptable_secret_message(what));
}

void require_clear_ssh_secrets(const SshConfig& ssh) {
  if (ssh.password) require_clear_secret(*ssh.password, "SSH password");
  if (ssh.passphrase) require_clear_secret(*ssh.passphrase, "SSH key passphrase");
}

}  // namespace quorsql::records
