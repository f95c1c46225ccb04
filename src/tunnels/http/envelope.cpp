/*
 * Creates and checks tunnel keys, and seals and opens the messages that travel under them with
 * AES-256-GCM. tunnel_encrypt lays out nonce, ciphertext and tag in one string, and tunnel_open
 * takes the same layout apart. tunnel_decrypt is tunnel_open without associated data, with
 * failures turned into Errors.
 */
#include "tunnels/http/envelope.hpp"

#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/rand.h>

#include <memory>

#include "core/codec.hpp"
#include "core/error.hpp"
#include "core/utf8.hpp"

namespace quorsql::tunnels::http {
namespace {

using Ctx = std::unique_ptr<EVP_CIPHER_CTX, decltype(&EVP_CIPHER_CTX_free)>;

Ctx new_ctx() {
  Ctx ctx(EVP_CIPHER_CTX_new(), &EVP_CIPHER_CTX_free);
  if (!ctx) throw Error("cannot create a cipher context");
  return ctx;
}

// Takes the earliest queued OpenSSL error and empties the rest of the queue, so that leftovers do
// not show up as the cause of a later failure. The fallback is used when the queue is empty.
std::string openssl_text(const char* fallback) {
  unsigned long code = ERR_get_error();
  ERR_clear_error();
  if (code == 0) return fallback;
  char buf[256];
  ERR_error_string_n(code, buf, sizeof buf);
  return buf;
}

const unsigned char* bytes(std::string_view s) {
  return reinterpret_cast<const unsigned char*>(s.data());
}

std::string random_bytes(size_t n) {
  std::string out(n, '\0');
  if (RAND_bytes(reinterpret_cast<unsigned char*>(out.data()), static_cast<int>(n)) != 1)
    throw Error("cannot read the system's random source");
  return out;
}

}  // namespace

// The size is checked on the decoded bytes, so valid hex of the wrong length gets the second
// message and not the first.
std::string parse_tunnel_key(std::string_view text) {
  auto decoded = core::hex_decode(core::trim_unicode_space(text));
  if (!decoded) throw Error("Tunnel key is not valid hex");
  if (decoded->size() != kTunnelKeySize) throw Error("Tunnel key must be 32 bytes (64 hex chars)");
  return *decoded;
}

std::string new_tunnel_key() { return random_hex(kTunnelKeySize); }

std::string random_hex(size_t n) { return core::hex_encode(random_bytes(n)); }

std::string tunnel_encrypt(std::string_view key, std::string_view plain) {
  // The string starts as the fresh random nonce and is then enlarged, which keeps those 12 bytes
  // at the front. A new nonce for each message is essential: GCM loses its protection when a nonce
  // repeats under one key.
  std::string out = random_bytes(kEnvelopeNonceSize);
  out.resize(kEnvelopeNonceSize + plain.size() + kEnvelopeTagSize);
  auto* dst = reinterpret_cast<unsigned char*>(out.data());
  Ctx ctx = new_ctx();
  int len = 0;
  int tail = 0;
  // The cipher is chosen first, then the nonce length, and only then are key and nonce given,
  // because the length must be set before the nonce is read. The tag exists only after the final
  // step, so it is fetched last.
  if (EVP_EncryptInit_ex(ctx.get(), EVP_aes_256_gcm(), nullptr, nullptr, nullptr) != 1 ||
      EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_SET_IVLEN, kEnvelopeNonceSize, nullptr) != 1 ||
      EVP_EncryptInit_ex(ctx.get(), nullptr, nullptr, bytes(key), dst) != 1 ||
      EVP_EncryptUpdate(ctx.get(), dst + kEnvelopeNonceSize, &len, bytes(plain),
                        static_cast<int>(plain.size())) != 1 ||
      EVP_EncryptFinal_ex(ctx.get(), dst + kEnvelopeNonceSize + len, &tail) != 1 ||
      EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_GET_TAG, kEnvelopeTagSize,
                          dst + kEnvelopeNonceSize + plain.size()) != 1)
    throw Error(openssl_text("AES-256-GCM encryption failed"));
  return out;
}

bool tunnel_open(std::string_view key, std::string_view envelope, std::string_view aad,
                 std::string& plain) {
  plain.clear();
  if (envelope.size() < kEnvelopeNonceSize + kEnvelopeTagSize) return false;
  const std::string_view nonce = envelope.substr(0, kEnvelopeNonceSize);
  // What remains between nonce and tag is ciphertext: a 40-byte envelope has 12 bytes of it, at
  // offsets 12 to 23. An envelope of exactly 28 bytes holds an empty message.
  const size_t n = envelope.size() - kEnvelopeNonceSize - kEnvelopeTagSize;
  const std::string_view cipher = envelope.substr(kEnvelopeNonceSize, n);
  // A copy, because EVP_CIPHER_CTX_ctrl takes a non-const pointer.
  std::string tag(envelope.substr(kEnvelopeNonceSize + n));
  plain.resize(n);
  auto* dst = reinterpret_cast<unsigned char*>(plain.data());
  Ctx ctx = new_ctx();
  int len = 0;
  int tail = 0;
  int aad_len = 0;
  // The steps run in order and stop at the first failure. Associated data goes in before the
  // ciphertext, with a null output since it is authenticated but not decrypted. The tag must be
  // set before the final step, which is the one that verifies it.
  const bool ok =
      EVP_DecryptInit_ex(ctx.get(), EVP_aes_256_gcm(), nullptr, nullptr, nullptr) == 1 &&
      EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_SET_IVLEN, kEnvelopeNonceSize, nullptr) == 1 &&
      EVP_DecryptInit_ex(ctx.get(), nullptr, nullptr, bytes(key), bytes(nonce)) == 1 &&
      (aad.empty() || EVP_DecryptUpdate(ctx.get(), nullptr, &aad_len, bytes(aad),
                                        static_cast<int>(aad.size())) == 1) &&
      EVP_DecryptUpdate(ctx.get(), dst, &len, bytes(cipher), static_cast<int>(n)) == 1 &&
      EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_SET_TAG, kEnvelopeTagSize, tag.data()) == 1 &&
      EVP_DecryptFinal_ex(ctx.get(), dst + len, &tail) == 1;
  ERR_clear_error();
  // Decryption writes into plain before the tag is verified, so on failure those unauthenticated
  // bytes must not reach the caller.
  if (!ok) plain.clear();
  return ok;
}

std::string tunnel_decrypt(std::string_view key, std::string_view envelope) {
  if (envelope.size() <= kEnvelopeNonceSize + kEnvelopeTagSize - 1)
    throw Error("Tunnel response too short");
  std::string plain;
  if (!tunnel_open(key, envelope, {}, plain))
    throw Error("Tunnel response failed to decrypt (wrong key or corrupted)");
  return plain;
}

}  // namespace quorsql::tunnels::http
