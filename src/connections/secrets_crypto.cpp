/*
 * Wraps the OpenSSL calls behind sealing, opening, key derivation and random bytes, and checks
 * opened text for valid UTF-8. Sealed output is the ciphertext followed by the tag; the nonce is
 * not in it, so the caller must keep it. Sealing, derivation and random bytes throw Error with
 * OpenSSL's reason, while opening answers nullopt when a step is refused.
 */
#include "connections/secrets_crypto.hpp"

#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/rand.h>

#include <memory>

#include <fmt/core.h>

#include "core/error.hpp"
#include "core/utf8.hpp"

namespace quorsql::connections {
namespace {

std::string openssl_error(const char* step) {
  // Takes the oldest queued error and drops the rest, so a later failure does not report a stale
  // one. An empty queue gives code 0 and a text such as "AES-GCM setup failed".
  unsigned long code = ERR_get_error();
  ERR_clear_error();
  if (code == 0) return fmt::format("{} failed", step);
  char buf[256];
  ERR_error_string_n(code, buf, sizeof buf);
  return fmt::format("{} failed: {}", step, buf);
}

// Lets the context be freed on every return and throw.
struct CtxFree {
  void operator()(EVP_CIPHER_CTX* c) const { EVP_CIPHER_CTX_free(c); }
};
using Ctx = std::unique_ptr<EVP_CIPHER_CTX, CtxFree>;

const unsigned char* u8(std::string_view s) {
  return reinterpret_cast<const unsigned char*>(s.data());
}

}  // namespace

std::string random_bytes(size_t n) {
  std::string out(n, '\0');
  // RAND_bytes reports failure as 0 or -1, hence the test against 1.
  if (n > 0 && RAND_bytes(reinterpret_cast<unsigned char*>(out.data()), static_cast<int>(n)) != 1)
    throw Error(openssl_error("random source"));
  return out;
}

// The key must be 32 bytes long: the cipher reads that many through a bare pointer, and nothing
// here checks it.
std::string aes256_gcm_seal(std::string_view key, std::string_view nonce, std::string_view plain) {
  Ctx ctx(EVP_CIPHER_CTX_new());
  if (!ctx) throw Error(openssl_error("AES-GCM setup"));
  // The order matters: the cipher first, then the nonce length, and only then key and nonce,
  // because the last call reads as many nonce bytes as were set.
  if (EVP_EncryptInit_ex(ctx.get(), EVP_aes_256_gcm(), nullptr, nullptr, nullptr) != 1 ||
      EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_SET_IVLEN, static_cast<int>(nonce.size()),
                          nullptr) != 1 ||
      EVP_EncryptInit_ex(ctx.get(), nullptr, nullptr, u8(key), u8(nonce)) != 1)
    throw Error(openssl_error("AES-GCM setup"));
  // GCM adds no padding, so 5 bytes of text give 5 plus kGcmTagSize.
  std::string out(plain.size() + kGcmTagSize, '\0');
  auto* dst = reinterpret_cast<unsigned char*>(out.data());
  int len = 0;
  if (!plain.empty() &&
      EVP_EncryptUpdate(ctx.get(), dst, &len, u8(plain), static_cast<int>(plain.size())) != 1)
    throw Error(openssl_error("AES-GCM encryption"));
  int tail = 0;
  // The tag can be fetched only after this call, which itself adds no bytes in GCM.
  if (EVP_EncryptFinal_ex(ctx.get(), dst + len, &tail) != 1)
    throw Error(openssl_error("AES-GCM encryption"));
  if (EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_GET_TAG, static_cast<int>(kGcmTagSize),
                          dst + plain.size()) != 1)
    throw Error(openssl_error("AES-GCM encryption"));
  return out;
}

std::optional<std::string> aes256_gcm_open(std::string_view key, std::string_view nonce,
                                           std::string_view sealed) {
  // Exactly kGcmTagSize bytes is valid: it is a sealed empty text, with n = 0.
  if (sealed.size() < kGcmTagSize) return std::nullopt;
  size_t n = sealed.size() - kGcmTagSize;
  Ctx ctx(EVP_CIPHER_CTX_new());
  if (!ctx) return std::nullopt;
  if (EVP_DecryptInit_ex(ctx.get(), EVP_aes_256_gcm(), nullptr, nullptr, nullptr) != 1 ||
      EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_SET_IVLEN, static_cast<int>(nonce.size()),
                          nullptr) != 1 ||
      EVP_DecryptInit_ex(ctx.get(), nullptr, nullptr, u8(key), u8(nonce)) != 1) {
    // Empties the error queue, so this failure is not blamed on a later call.
    ERR_clear_error();
    return std::nullopt;
  }
  std::string out(n, '\0');
  auto* dst = reinterpret_cast<unsigned char*>(out.data());
  int len = 0;
  // The bytes written here are unverified until the final call has compared the tag.
  if (n > 0 && EVP_DecryptUpdate(ctx.get(), dst, &len, u8(sealed), static_cast<int>(n)) != 1) {
    ERR_clear_error();
    return std::nullopt;
  }
  // Copied because the control call takes a non-const pointer.
  std::string tag(sealed.substr(n));
  if (EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_SET_TAG, static_cast<int>(kGcmTagSize),
                          tag.data()) != 1) {
    ERR_clear_error();
    return std::nullopt;
  }
  int tail = 0;
  // Fails when the key, nonce, ciphertext or tag does not match; the decrypted bytes are then
  // dropped.
  if (EVP_DecryptFinal_ex(ctx.get(), dst + len, &tail) != 1) {
    ERR_clear_error();
    return std::nullopt;
  }
  return out;
}

std::string pbkdf2_sha256_key(std::string_view passphrase, std::string_view salt,
                              unsigned iterations) {
  // The buffer's size also sets how many bytes are derived.
  std::string out(kAesKeySize, '\0');
  // A null pointer with length 0 is refused by some OpenSSL builds; pass a
  // real (empty) buffer for the empty passphrase.
  static const char kEmpty[1] = {0};
  const char* pass = passphrase.empty() ? kEmpty : passphrase.data();
  const unsigned char* s = salt.empty() ? reinterpret_cast<const unsigned char*>(kEmpty) : u8(salt);
  if (PKCS5_PBKDF2_HMAC(pass, static_cast<int>(passphrase.size()), s, static_cast<int>(salt.size()),
                        static_cast<int>(iterations), EVP_sha256(), static_cast<int>(out.size()),
                        reinterpret_cast<unsigned char*>(out.data())) != 1)
    throw Error(openssl_error("key derivation"));
  return out;
}

std::optional<std::string> utf8_fault(std::string_view bytes) {
  for (size_t i = 0; i < bytes.size();) {
    // A length of 0 marks a fault; any other moves on to the next character.
    if (const size_t len = core::decode_utf8(bytes, i).length) {
      i += len;
      continue;
    }
    const size_t claimed = core::utf8_lead_length(static_cast<unsigned char>(bytes[i]));
    if (claimed == 0) return fmt::format("invalid UTF-8 at position {}", i);
    // With a claimed length of 2 at position 2 of 3 bytes, 4 > 3, so the sequence is cut off by
    // the end.
    if (i + claimed > bytes.size())
      return fmt::format("incomplete UTF-8 sequence at position {}", i);
    return fmt::format("invalid UTF-8 sequence at position {}", i);
  }
  return std::nullopt;
}

}  // namespace quorsql::connections
