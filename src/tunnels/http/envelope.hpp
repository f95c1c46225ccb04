// Tunnel keys and the sealed envelope that carries every tunnel message in
// both directions: 12-byte random nonce, AES-256-GCM ciphertext, 16-byte
// tag, no associated data. The key is used as the AES key directly.
// Pure functions over OpenSSL; safe from any thread.
#pragma once

#include <string>
#include <string_view>

namespace quorsql::tunnels::http {

inline constexpr size_t kTunnelKeySize = 32;
inline constexpr size_t kEnvelopeNonceSize = 12;
inline constexpr size_t kEnvelopeTagSize = 16;

// The 32 key bytes of a key text (64 hex digits of either case, surrounding
// Unicode white space ignored). Throws Error "Tunnel key is not valid hex"
// or "Tunnel key must be 32 bytes (64 hex chars)".
std::string parse_tunnel_key(std::string_view text);

// 64 lower-case hex digits from the system's secure random source.
std::string new_tunnel_key();
// `n` bytes from the same source as 2n lower-case hex digits.
std::string random_hex(size_t n);

// nonce + ciphertext + tag. REQUIRES: key.size() == 32. Throws Error with
// the cipher's text when sealing fails.
std::string tunnel_encrypt(std::string_view key, std::string_view plain);

// The plaintext. Throws Error "Tunnel response too short" for 27 bytes or
// fewer, "Tunnel response failed to decrypt (wrong key or corrupted)" when
// the tag does not authenticate. REQUIRES: key.size() == 32.
std::string tunnel_decrypt(std::string_view key, std::string_view envelope);
// tunnel_decrypt of an envelope sealed with associated data `aad`; false
// when it does not authenticate under it (or is too short). `plain` is
// overwritten.
bool tunnel_open(std::string_view key, std::string_view envelope, std::string_view aad,
                 std::string& plain);

}  // namespace quorsql::tunnels::http
