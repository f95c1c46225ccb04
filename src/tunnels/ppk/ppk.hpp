// PuTTY private-key files (format versions 2 and 3) turned into unencrypted
// OpenSSH private keys ("openssh-key-v1"), which the SSH library reads.
// The MAC is checked before anything of the key is used; an encrypted file
// is decrypted with the passphrase (SHA-1 derivation for version 2, Argon2
// for version 3).
//
// Pure functions over memory; safe from any thread.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace quorsql::tunnels::ppk {

// Argon2 memory a file may ask for, in KiB (1 GiB). PuTTY's own default is
// 8 MiB; a larger request is refused up front instead of exhausting memory.
inline constexpr uint32_t kMaxArgon2MemoryKib = 1024 * 1024;

// The OpenSSH private-key text of a PuTTY key file. The passphrase is used
// only for an encrypted file. Throws Error with the reader's message.
std::string parse_ppk_file(std::string_view text, const std::optional<std::string>& passphrase);

// The next SSH wire string of `blob` at `pos` (a 32-bit big-endian length,
// then the bytes); `pos` moves past it. Throws Error when the blob is too
// short; never reads past its end.
std::string read_ssh_string(std::string_view blob, size_t& pos);

// Appends `bytes` as an SSH wire string.
void write_ssh_string(std::string& out, std::string_view bytes);

// The armoured, unencrypted OpenSSH private key holding one key.
std::string openssh_private_key_pem(std::string_view public_blob, std::string_view private_section,
                                    std::string_view comment);

}  // namespace quorsql::tunnels::ppk
