#include "tunnels/ppk/ppk.hpp"

#include <argon2.h>
#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/hmac.h>

#include <algorithm>
#include <charconv>
#include <memory>
#include <thread>
#include <vector>

#include "core/codec.hpp"
#include "core/error.hpp"
#include "core/text.hpp"

namespace quorsql::tunnels::ppk {
namespace {

constexpr std::string_view kHeaderV2 = "PuTTY-User-Key-File-2: ";
constexpr std::string_view kHeaderV3 = "PuTTY-User-Key-File-3: ";
constexpr std::string_view kBase64Reason = "not valid Base64 text";
constexpr std::string_view kHexReason = "not an even count of hexadecimal digits";

std::vector<std::string_view> split_lines(std::string_view text) {
  std::vector<std::string_view> lines;
  size_t start = 0;
  while (start < text.size()) {
    size_t end = text.find('\n', start);
    std::string_view line =
        end == std::string_view::npos ? text.substr(start) : text.substr(start, end - start);
    if (end != std::string_view::npos && !line.empty() && line.back() == '\r')
      line.remove_suffix(1);
    lines.push_back(line);
    if (end == std::string_view::npos) break;
    start = end + 1;
  }
  return lines;
}

struct PpkFile {
  int version = 0;
  std::string key_type;
  std::string encryption = "none";
  std::string comment;
  std::string public_blob;
  std::string private_blob;
  std::string mac;
  std::string kdf;
  uint32_t argon2_memory = 0;
  uint32_t argon2_passes = 0;
  uint32_t argon2_parallelism = 0;
  std::string argon2_salt;
};

// Reads `count_text` lines after `i` as one Base64 blob; `i` moves past them.
std::string read_blob(const std::vector<std::string_view>& lines, size_t& i,
                      std::string_view count_text, std::string_view which) {
  auto count = core::parse_integer<uint64_t>(core::trim_ascii(count_text));
  if (!count)
    throw Error::format("Invalid {}-Lines count", which == "public" ? "Public" : "Private");
  if (*count > lines.size() - i - 1) throw Error::format("Unexpected EOF in {} blob", which);
  std::string joined;
  for (uint64_t k = 0; k < *count; ++k) joined.append(lines[++i]);
  auto decoded = core::base64_decode(joined);
  if (!decoded) throw Error::format("Invalid {} blob base64: {}", which, kBase64Reason);
  return std::move(*decoded);
}

PpkFile read_fields(std::string_view text) {
  const auto lines = split_lines(text);
  if (lines.empty()) throw Error("Empty PPK file");
  PpkFile f;
  const std::string_view header = lines[0];
  if (header.starts_with(kHeaderV2))
    f.version = 2;
  else if (header.starts_with(kHeaderV3))
    f.version = 3;
  else
    throw Error("Not a PPK file");
  f.key_type = std::string(core::trim_ascii(header.substr(kHeaderV2.size())));

  auto field = [](std::string_view line, std::string_view name, std::string_view& rest) {
    if (!line.starts_with(name)) return false;
    rest = line.substr(name.size());
    return true;
  };
  for (size_t i = 1; i < lines.size(); ++i) {
    const std::string_view line = lines[i];
    if (line.size() < 9) continue;
    std::string_view rest;
    if (field(line, "Encryption: ", rest)) {
      f.encryption = std::string(core::trim_ascii(rest));
    } else if (field(line, "Comment: ", rest)) {
      f.comment = std::string(rest);
    } else if (field(line, "Public-Lines: ", rest)) {
      f.public_blob = read_blob(lines, i, rest, "public");
    } else if (field(line, "Private-Lines: ", rest)) {
      f.private_blob = read_blob(lines, i, rest, "private");
    } else if (field(line, "Private-MAC: ", rest)) {
      auto mac = core::hex_decode(core::trim_ascii(rest));
      if (!mac) throw Error::format("Invalid MAC hex: {}", kHexReason);
      f.mac = std::move(*mac);
    } else if (field(line, "Key-Derivation: ", rest)) {
      f.kdf = std::string(core::trim_ascii(rest));
    } else if (field(line, "Argon2-Memory: ", rest)) {
      f.argon2_memory = core::parse_integer<uint32_t>(core::trim_ascii(rest)).value_or(0);
    } else if (field(line, "Argon2-Passes: ", rest)) {
      f.argon2_passes = core::parse_integer<uint32_t>(core::trim_ascii(rest)).value_or(0);
    } else if (field(line, "Argon2-Parallelism: ", rest)) {
      f.argon2_parallelism = core::parse_integer<uint32_t>(core::trim_ascii(rest)).value_or(0);
    } else if (field(line, "Argon2-Salt: ", rest)) {
      f.argon2_salt = core::hex_decode(core::trim_ascii(rest)).value_or(std::string());
    }
  }
  return f;
}

std::string sha1(std::string_view a, std::string_view b) {
  unsigned char out[EVP_MAX_MD_SIZE];
  unsigned int len = 0;
  std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> ctx(EVP_MD_CTX_new(), EVP_MD_CTX_free);
  if (!ctx || EVP_DigestInit_ex(ctx.get(), EVP_sha1(), nullptr) != 1 ||
      EVP_DigestUpdate(ctx.get(), a.data(), a.size()) != 1 ||
      EVP_DigestUpdate(ctx.get(), b.data(), b.size()) != 1 ||
      EVP_DigestFinal_ex(ctx.get(), out, &len) != 1)
    throw Error("SHA-1 failed");
  return std::string(reinterpret_cast<char*>(out), len);
}

std::string hmac(const EVP_MD* md, std::string_view key, std::string_view data) {
  unsigned char out[EVP_MAX_MD_SIZE];
  unsigned int len = 0;
  // An empty key still needs a non-null pointer for OpenSSL.
  static const unsigned char kEmpty = 0;
  const void* k = key.empty() ? static_cast<const void*>(&kEmpty) : key.data();
  if (!HMAC(md, k, static_cast<int>(key.size()),
            reinterpret_cast<const unsigned char*>(data.data()), data.size(), out, &len))
    throw Error("HMAC failed");
  return std::string(reinterpret_cast<char*>(out), len);
}

std::string aes256_cbc_decrypt(std::string_view key, std::string_view iv, std::string_view data) {
  std::unique_ptr<EVP_CIPHER_CTX, decltype(&EVP_CIPHER_CTX_free)> ctx(EVP_CIPHER_CTX_new(),
                                                                      EVP_CIPHER_CTX_free);
  std::string out(data.size() + 16, '\0');
  int n1 = 0, n2 = 0;
  auto* o = reinterpret_cast<unsigned char*>(out.data());
  if (!ctx ||
      EVP_DecryptInit_ex(ctx.get(), EVP_aes_256_cbc(), nullptr,
                         reinterpret_cast<const unsigned char*>(key.data()),
                         reinterpret_cast<const unsigned char*>(iv.data())) != 1 ||
      EVP_CIPHER_CTX_set_padding(ctx.get(), 0) != 1 ||
      EVP_DecryptUpdate(ctx.get(), o, &n1, reinterpret_cast<const unsigned char*>(data.data()),
                        static_cast<int>(data.size())) != 1 ||
      EVP_DecryptFinal_ex(ctx.get(), o + n1, &n2) != 1)
    throw Error("AES decryption failed");
  out.resize(static_cast<size_t>(n1 + n2));
  return out;
}

std::string argon2_derive(const PpkFile& f, const std::string& passphrase) {
  argon2_type type;
  if (f.kdf == "Argon2id" || f.kdf == "argon2id")
    type = Argon2_id;
  else if (f.kdf == "Argon2i" || f.kdf == "argon2i")
    type = Argon2_i;
  else if (f.kdf == "Argon2d" || f.kdf == "argon2d")
    type = Argon2_d;
  else
    throw Error::format("Nepoznati Argon2 algoritam: {}", f.kdf);

  const uint64_t memory = f.argon2_memory, lanes = f.argon2_parallelism;
  if (lanes < 1 || lanes > 0xFFFFFF)
    throw Error::format("Argon2 parametri neispravni: parallelism {} is outside 1 to 16777215",
                        lanes);
  if (memory < 8 || memory < 8 * lanes)
    throw Error::format(
        "Argon2 parametri neispravni: memory of {} KiB is below 8 KiB per lane ({} lanes)", memory,
        lanes);
  if (f.argon2_passes < 1) throw Error("Argon2 parametri neispravni: passes must be at least 1");
  if (memory > kMaxArgon2MemoryKib)
    throw Error::format("Argon2 parametri neispravni: memory of {} KiB exceeds the limit of {} KiB",
                        memory, kMaxArgon2MemoryKib);

  std::string out(80, '\0');
  std::string pwd = passphrase;
  std::string salt = f.argon2_salt;
  argon2_context ctx{};
  ctx.out = reinterpret_cast<uint8_t*>(out.data());
  ctx.outlen = static_cast<uint32_t>(out.size());
  ctx.pwd = reinterpret_cast<uint8_t*>(pwd.data());
  ctx.pwdlen = static_cast<uint32_t>(pwd.size());
  ctx.salt = reinterpret_cast<uint8_t*>(salt.data());
  ctx.saltlen = static_cast<uint32_t>(salt.size());
  ctx.t_cost = f.argon2_passes;
  ctx.m_cost = f.argon2_memory;
  ctx.lanes = f.argon2_parallelism;
  // Threads do not change the result; lanes do.
  const unsigned hw = std::max(1u, std::thread::hardware_concurrency());
  ctx.threads = static_cast<uint32_t>(std::min<uint64_t>(lanes, hw));
  ctx.version = ARGON2_VERSION_13;
  ctx.flags = ARGON2_DEFAULT_FLAGS;
  const int rc = argon2_ctx(&ctx, type);
  OPENSSL_cleanse(pwd.data(), pwd.size());
  if (rc != ARGON2_OK) throw Error::format("Argon2 KDF error: {}", argon2_error_message(rc));
  return out;
}

std::string mac_input(const PpkFile& f, std::string_view private_blob) {
  std::string m;
  write_ssh_string(m, f.key_type);
  write_ssh_string(m, f.encryption);
  write_ssh_string(m, f.comment);
  write_ssh_string(m, f.public_blob);
  write_ssh_string(m, private_blob);
  return m;
}

bool same_bytes(std::string_view a, std::string_view b) {
  return a.size() == b.size() && CRYPTO_memcmp(a.data(), b.data(), a.size()) == 0;
}

std::string private_section(const PpkFile& f, std::string_view priv) {
  size_t pp = 0, sp = 0;
  std::string section;
  const std::string_view pub = f.public_blob;
  if (f.key_type == "ssh-rsa") {
    if (read_ssh_string(pub, pp) != "ssh-rsa") throw Error("Neispravan rsa public blob");
    std::string e = read_ssh_string(pub, pp), n = read_ssh_string(pub, pp);
    std::string d = read_ssh_string(priv, sp), p = read_ssh_string(priv, sp),
                q = read_ssh_string(priv, sp), iqmp = read_ssh_string(priv, sp);
    for (std::string_view part :
         {std::string_view("ssh-rsa"), std::string_view(n), std::string_view(e),
          std::string_view(d), std::string_view(iqmp), std::string_view(p), std::string_view(q)})
      write_ssh_string(section, part);
    OPENSSL_cleanse(d.data(), d.size());
    OPENSSL_cleanse(p.data(), p.size());
    OPENSSL_cleanse(q.data(), q.size());
    return section;
  }
  if (f.key_type == "ssh-ed25519") {
    if (read_ssh_string(pub, pp) != "ssh-ed25519") throw Error("Neispravan ed25519 public blob");
    std::string pk = read_ssh_string(pub, pp);
    if (pk.size() != 32)
      throw Error::format("ed25519 public key mora biti 32 bajta, dobiveno {}", pk.size());
    std::string seed = read_ssh_string(priv, sp);
    if (seed.size() != 32)
      throw Error::format("ed25519 seed mora biti 32 bajta, dobiveno {}", seed.size());
    write_ssh_string(section, "ssh-ed25519");
    write_ssh_string(section, pk);
    std::string both = seed + pk;
    write_ssh_string(section, both);
    OPENSSL_cleanse(seed.data(), seed.size());
    OPENSSL_cleanse(both.data(), both.size());
    return section;
  }
  if (f.key_type.starts_with("ecdsa-sha2-")) {
    if (read_ssh_string(pub, pp) != f.key_type)
      throw Error::format("Neispravan {} public blob", f.key_type);
    std::string curve = read_ssh_string(pub, pp), q = read_ssh_string(pub, pp);
    std::string scalar = read_ssh_string(priv, sp);
    for (std::string_view part : {std::string_view(f.key_type), std::string_view(curve),
                                  std::string_view(q), std::string_view(scalar)})
      write_ssh_string(section, part);
    OPENSSL_cleanse(scalar.data(), scalar.size());
    return section;
  }
  throw Error::format("PPK algorithm '{}' is not supported", f.key_type);
}

}  // namespace

std::string read_ssh_string(std::string_view blob, size_t& pos) {
  if (pos > blob.size() || blob.size() - pos < 4)
    throw Error("SSH string: buffer too short for the declared length");
  const auto* b = reinterpret_cast<const unsigned char*>(blob.data()) + pos;
  const uint64_t len =
      (uint64_t{b[0]} << 24) | (uint64_t{b[1]} << 16) | (uint64_t{b[2]} << 8) | b[3];
  pos += 4;
  const size_t left = blob.size() - pos;
  if (len > left)
    throw Error::format("SSH string: buffer prekratak za podatke (treba {}, ima {})", len, left);
  std::string out(blob.substr(pos, len));
  pos += len;
  return out;
}

void write_ssh_string(std::string& out, std::string_view bytes) {
  const auto n = static_cast<uint32_t>(bytes.size());
  out.push_back(static_cast<char>(n >> 24));
  out.push_back(static_cast<char>(n >> 16));
  out.push_back(static_cast<char>(n >> 8));
  out.push_back(static_cast<char>(n));
  out.append(bytes);
}

std::string openssh_private_key_pem(std::string_view public_blob, std::string_view private_section,
                                    std::string_view comment) {
  std::string block = "quorquor";
  block.append(private_section);
  write_ssh_string(block, comment);
  for (char pad = 1; block.size() % 8 != 0; ++pad) block.push_back(pad);

  std::string key("openssh-key-v1", 15);  // with its terminating zero byte
  write_ssh_string(key, "none");
  write_ssh_string(key, "none");
  write_ssh_string(key, "");
  key.append("\0\0\0\1", 4);
  write_ssh_string(key, public_blob);
  write_ssh_string(key, block);
  OPENSSL_cleanse(block.data(), block.size());

  const std::string b64 = core::base64_encode(key);
  OPENSSL_cleanse(key.data(), key.size());
  std::string pem = "-----BEGIN OPENSSH PRIVATE KEY-----\n";
  for (size_t i = 0; i < b64.size(); i += 70) {
    pem.append(b64, i, 70);
    pem.push_back('\n');
  }
  pem.append("-----END OPENSSH PRIVATE KEY-----\n");
  return pem;
}

std::string parse_ppk_file(std::string_view text, const std::optional<std::string>& passphrase) {
  PpkFile f = read_fields(text);
  std::string priv = f.private_blob;
  std::string mac_key;
  const bool encrypted = f.encryption == "aes256-cbc";
  if (encrypted) {
    if (!passphrase || passphrase->empty())
      throw Error("This PPK key is passphrase-protected. Enter it in the 'Passphrase' field.");
    if (f.version == 2) {
      std::string key = sha1(std::string_view("\0\0\0\0", 4), *passphrase) +
                        sha1(std::string_view("\0\0\0\1", 4), *passphrase);
      key.resize(32);
      if (priv.size() % 16 != 0) throw Error("Decryption failed — most likely a wrong passphrase");
      priv = aes256_cbc_decrypt(key, std::string(16, '\0'), priv);
      OPENSSL_cleanse(key.data(), key.size());
    } else {
      if (f.kdf.empty()) throw Error("PPK v3: nedostaju Argon2 parametri u fajlu");
      std::string derived = argon2_derive(f, *passphrase);
      if (priv.size() % 16 != 0)
        throw Error("AES decryption failed — most likely a wrong passphrase");
      priv = aes256_cbc_decrypt(std::string_view(derived).substr(0, 32),
                                std::string_view(derived).substr(32, 16), priv);
      mac_key = derived.substr(48, 32);
      OPENSSL_cleanse(derived.data(), derived.size());
    }
  } else if (f.encryption != "none") {
    throw Error::format("PPK encryption '{}' is not supported", f.encryption);
  }

  std::string input = mac_input(f, priv);
  struct Wipe {
    std::string& s;
    ~Wipe() { OPENSSL_cleanse(s.data(), s.size()); }
  } wipe_input{input};
  if (f.version == 2) {
    const std::string key =
        sha1("putty-private-key-file-mac-key", encrypted ? std::string_view(*passphrase) : "");
    if (!same_bytes(hmac(EVP_sha1(), key, input), f.mac))
      throw Error(encrypted ? "MAC verification failed — wrong passphrase or corrupted key"
                            : "MAC verification failed — corrupted PPK file");
  } else if (!same_bytes(hmac(EVP_sha256(), mac_key, input), f.mac)) {
    throw Error("MAC verification failed — wrong passphrase or corrupted key");
  }

  std::string section = private_section(f, priv);
  OPENSSL_cleanse(priv.data(), priv.size());
  std::string pem = openssh_private_key_pem(f.public_blob, section, f.comment);
  OPENSSL_cleanse(section.data(), section.size());
  return pem;
}

}  // namespace quorsql::tunnels::ppk
