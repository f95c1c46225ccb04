// A saved secret that is still sealed: the "enc:v1:" form in which the
// profiles and AI connections keep passwords, passphrases and keys, left
// as it is when its decryption failed at load (a keyring locked at login).
// Every road that would send such a value opens it here first, through the
// secret store (connections/secrets), which asks a locked keyring to
// unlock; the text of a value that cannot be opened lives here so the
// pools, the tunnels and the assistant say it alike.
// Safe from any thread; the opener is installed once at start-up.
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

// Opens a sealed value (`stored`, "enc:v1:..."), or throws Error with the
// reason it cannot (the keyring's own text, or
// undecryptable_secret_message(what)).
using SecretOpener = std::string (*)(std::string_view stored, std::string_view what);
// Installed by start-up; without one every sealed value is refused.
void set_secret_opener(SecretOpener opener);

// `value` as it is when it is not sealed; else opened by the installed
// opener. Throws Error when it cannot be opened.
std::string clear_secret(std::string_view value, std::string_view what);

// An SSH login with its password and key passphrase opened the same way.
SshConfig clear_ssh_secrets(SshConfig ssh);

}  // namespace quorsql::records
