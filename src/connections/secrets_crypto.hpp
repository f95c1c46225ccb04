// The few cryptographic steps of stored secrets and export files, over
// OpenSSL's EVP interface: secure random bytes, AES-256-GCM with a 12-byte
// nonce and no associated data, PBKDF2-HMAC-SHA-256. Pure functions; safe
// from any thread.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace quorsql::connections {

inline constexpr size_t kGcmNonceSize = 12;
inline constexpr size_t kGcmTagSize = 16;
inline constexpr size_t kAesKeySize = 32;

// `n` bytes from OpenSSL's CSPRNG. Throws Error when it cannot deliver.
std::string random_bytes(size_t n);

// Ciphertext followed by the 16-byte tag.
// REQUIRES: key.size() == 32, nonce.size() == 12. Throws Error with the
// cipher's text on failure.
std::string aes256_gcm_seal(std::string_view key, std::string_view nonce, std::string_view plain);

// The plaintext, or nullopt when `sealed` is shorter than the tag or does not
// authenticate under key and nonce.
// REQUIRES: key.size() == 32, nonce.size() == 12.
std::optional<std::string> aes256_gcm_open(std::string_view key, std::string_view nonce,
                                           std::string_view sealed);

// 32 bytes of PBKDF2-HMAC-SHA-256 over the passphrase bytes as given.
std::string pbkdf2_sha256_key(std::string_view passphrase, std::string_view salt,
                              unsigned iterations);

// nullopt for valid UTF-8 (no overlong forms, no surrogates, nothing above
// U+10FFFF); otherwise a description of the first fault (its position, never
// the byte itself, since the bytes may be a decrypted secret).
std::optional<std::string> utf8_fault(std::string_view bytes);

}  // namespace quorsql::connections
