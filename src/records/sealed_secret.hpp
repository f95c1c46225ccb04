// A saved secret that is still sealed: the "enc:v1:" form in which the
// profiles and AI connections keep passwords, passphrases and keys, left
// as it is when its decryption failed at load. Features that would send
// such a value refuse it with one text, which lives here so the pools, the
// SSH tunnels and the assistant say it alike. The sealing itself is the
// secret store's (connections/secrets).
// Pure functions; safe from any thread.
#pragma once

#include <string>
#include <string_view>

#include "records/connection.hpp"

namespace quorsql::records {

inline constexpr std::string_view kEncryptedPrefix = "enc:v1:";

bool is_encrypted_value(std::string_view value);

// The message with which features refuse a secret that is still an
// "enc:v1:" value; `what` is "password", "SSH password", "SSH key
// passphrase", "tunnel key" or "API key".
std::string undecryptable_secret_message(std::string_view what);

// Throws Error(undecryptable_secret_message(what)) when `value` is still
// encrypted, i.e. its decryption failed at load.
void require_clear_secret(std::string_view value, std::string_view what);

// The same for an SSH login's password and key passphrase, in that order.
void require_clear_ssh_secrets(const SshConfig& ssh);

}  // namespace quorsql::records
