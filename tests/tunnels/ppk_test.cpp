// PuTTY key files made by puttygen, converted to OpenSSH keys: the
// converted key must load in libssh and carry the public key that
// `puttygen -L` prints; damaged and odd files give the reader's messages.
#include "tunnels/ppk/ppk.hpp"

#include <libssh/libssh.h>

#include <functional>
#include <map>
#include <memory>
#include <regex>

#include <gtest/gtest.h>

#include "core/codec.hpp"
#include "tunnel_support.hpp"

namespace quorsql::tunnels {
namespace {

using test::error_of;
using test::sh;
using test::shq;

constexpr const char* kPass = "correct horse";

class PpkFiles : public ::testing::Test {
 protected:
  static inline std::filesystem::path dir;

  static void SetUpTestSuite() {
    dir = test::app_data_home() / "ppk-fixtures";
    std::filesystem::create_directories(dir);
    test::write_all(dir / "pass", kPass);
    test::write_all(dir / "empty", "");
    for (const char* type : {"ed25519", "rsa", "ecdsa256", "ecdsa384", "dsa"}) {
      std::string t = type, bits;
      if (t.starts_with("ecdsa")) bits = " -b " + t.substr(5), t = "ecdsa";
      if (t == "rsa") bits = " -b 2048";
      auto r = sh("puttygen -q -t " + t + bits + " -C 'quorsql " + type + "' -o " +
                  shq(dir / (std::string(type) + ".ppk")) + " -O private --new-passphrase " +
                  shq(dir / "pass") + " --ppk-param version=3,kdf=argon2id,passes=1,memory=8192");
      ASSERT_EQ(r.status, 0) << r.out;
    }
  }

  // Re-saves a generated key with other file parameters; "" for no passphrase.
  static std::filesystem::path variant(const std::string& type, const std::string& params,
                                       bool encrypted) {
    const auto out = dir / (type + "-" + params + (encrypted ? "-enc" : "") + ".ppk");
    if (!std::filesystem::exists(out)) {
      // Restating the comment makes puttygen write the file at all.
      auto r = sh("puttygen -q " + shq(dir / (type + ".ppk")) + " --old-passphrase " +
                  shq(dir / "pass") + " -C 'quorsql " + type + "' -o " + shq(out) +
                  " -O private --new-passphrase " + shq(dir / (encrypted ? "pass" : "empty")) +
                  " --ppk-param " + params);
      EXPECT_EQ(r.status, 0) << r.out;
    }
    return out;
  }

  static std::string text(const std::filesystem::path& p) { return test::read_all(p); }
};

// "type base64" of the public half of an OpenSSH private-key text.
std::string public_of_openssh(const std::string& pem) {
  ssh_key key = nullptr;
  if (ssh_pki_import_privkey_base64(pem.c_str(), nullptr, nullptr, nullptr, &key) != SSH_OK)
    return "";
  std::unique_ptr<std::remove_pointer_t<ssh_key>, decltype(&ssh_key_free)> owned(key, ssh_key_free);
  ssh_key pub = nullptr;
  if (ssh_pki_export_privkey_to_pubkey(key, &pub) != SSH_OK) return "";
  std::unique_ptr<std::remove_pointer_t<ssh_key>, decltype(&ssh_key_free)> pub_owned(pub,
                                                                                     ssh_key_free);
  char* b64 = nullptr;
  if (ssh_pki_export_pubkey_base64(pub, &b64) != SSH_OK) return "";
  std::string out = std::string(ssh_key_type_to_char(ssh_key_type(pub))) + " " + b64;
  ssh_string_free_char(b64);
  // libssh names every ECDSA key by its curve type.
  return out;
}

// The first two fields of `puttygen -L`.
std::string public_of_puttygen(const std::filesystem::path& ppk,
                               const std::filesystem::path& pass) {
  auto r = sh("puttygen " + shq(ppk) + " --old-passphrase " + shq(pass) + " -L");
  std::istringstream in(r.out);
  std::string type, b64;
  in >> type >> b64;
  return type + " " + b64;
}

// The binary key inside the armour, and the comment and padding at the end
// of its private block.
struct Decoded {
  std::string comment;
  std::string padding;
};
// `bare`: the private section is empty, the comment follows the check bytes.
Decoded decode_tail(const std::string& pem, bool bare = false) {
  std::string body;
  std::istringstream in(pem);
  for (std::string line; std::getline(in, line);)
    if (!line.starts_with("-----")) body += line;
  const std::string bin = core::base64_decode(body).value();
  size_t pos = 15;
  for (int i = 0; i < 3; ++i) ppk::read_ssh_string(bin, pos);
  pos += 4;  // key count
  ppk::read_ssh_string(bin, pos);
  const std::string block = ppk::read_ssh_string(bin, pos);
  EXPECT_EQ(block.substr(0, 8), "quorquor");
  size_t b = 8;
  if (!bare) {
    const std::string type = ppk::read_ssh_string(block, b);
    const int parts = type == "ssh-rsa" ? 6 : type == "ssh-ed25519" ? 2 : 3;
    for (int i = 0; i < parts; ++i) ppk::read_ssh_string(block, b);
  }
  Decoded d;
  d.comment = ppk::read_ssh_string(block, b);
  d.padding = block.substr(b);
  return d;
}

TEST_F(PpkFiles, EveryVersionTypeAndKdfConvertsToThePuttygenPublicKey) {
  struct Case {
    std::string type, params;
    bool encrypted;
  };
  std::vector<Case> cases;
  for (const char* type : {"ed25519", "rsa", "ecdsa256", "ecdsa384"}) {
    cases.push_back({type, "version=2", false});
    cases.push_back({type, "version=2", true});
    cases.push_back({type, "version=3", false});
    cases.push_back({type, "version=3,kdf=argon2id,passes=2,memory=8192", true});
  }
  cases.push_back({"ed25519", "version=3,kdf=argon2i,passes=2,memory=8192,parallelism=2", true});
  cases.push_back({"rsa", "version=3,kdf=argon2d,passes=1,memory=16384,parallelism=4", true});
  for (const auto& c : cases) {
    SCOPED_TRACE(c.type + " " + c.params + (c.encrypted ? " encrypted" : ""));
    const auto file = variant(c.type, c.params, c.encrypted);
    std::string pem;
    ASSERT_NO_THROW(pem = ppk::parse_ppk_file(text(file), std::string(kPass)));
    EXPECT_TRUE(pem.starts_with("-----BEGIN OPENSSH PRIVATE KEY-----\n")) << pem;
    EXPECT_TRUE(pem.ends_with("\n-----END OPENSSH PRIVATE KEY-----\n"));
    const std::string expected = public_of_puttygen(file, dir / "pass");
    ASSERT_GT(expected.size(), 20u);
    std::string got = public_of_openssh(pem);
    EXPECT_EQ(got, expected);
    EXPECT_EQ(decode_tail(pem).comment, "quorsql " + c.type);
  }
}

TEST_F(PpkFiles, PassphraseProblems) {
  const auto v2 = text(variant("ed25519", "version=2", true));
  const auto v3 = text(variant("ed25519", "version=3,kdf=argon2id,passes=2,memory=8192", true));
  const std::string wrong = "MAC verification failed — wrong passphrase or corrupted key";
  EXPECT_EQ(error_of([&] { ppk::parse_ppk_file(v2, std::string("nope")); }), wrong);
  EXPECT_EQ(error_of([&] { ppk::parse_ppk_file(v3, std::string("nope")); }), wrong);
  const std::string needed =
      "This PPK key is passphrase-protected. Enter it in the 'Passphrase' field.";
  EXPECT_EQ(error_of([&] { ppk::parse_ppk_file(v3, std::nullopt); }), needed);
  EXPECT_EQ(error_of([&] { ppk::parse_ppk_file(v2, std::string()); }), needed);
  // An unencrypted file ignores a passphrase.
  const auto plain = text(variant("ed25519", "version=3", false));
  EXPECT_EQ(ppk::parse_ppk_file(plain, std::string("anything")),
            ppk::parse_ppk_file(plain, std::nullopt));
}

// Replaces the first match of `pattern` (multi-line text) with `with`.
std::string edit(const std::string& text, const std::string& pattern, const std::string& with) {
  return std::regex_replace(text, std::regex(pattern), with,
                            std::regex_constants::format_first_only);
}

// The file with the last digit of its MAC changed.
std::string flip_mac(std::string file) {
  auto at = file.find("Private-MAC: ");
  at = file.find_first_of("\r\n", at) - 1;
  file[at] = file[at] == '0' ? '1' : '0';
  return file;
}

TEST_F(PpkFiles, DamagedAndUnusualFiles) {
  const auto v2 = text(variant("ed25519", "version=2", false));
  const auto v3 = text(variant("ed25519", "version=3", false));
  const auto v3enc = text(variant("ed25519", "version=3,kdf=argon2id,passes=2,memory=8192", true));
  const auto v2enc = text(variant("ed25519", "version=2", true));
  const auto dsa = text(dir / "dsa.ppk");
  const std::string ok = ppk::parse_ppk_file(v2, std::nullopt);

  struct Case {
    const char* what;
    std::string file;
    std::string expected;  // error text, or its start when ending in "…"; "" converts
  };
  const std::string mac_wrong = "MAC verification failed — wrong passphrase or corrupted key";
  const std::vector<Case> cases = {
      {"CR LF line ends", std::regex_replace(v2, std::regex("\n"), "\r\n"), ""},
      {"count with plus sign", edit(v2, "Public-Lines: (\\d+)", "Public-Lines: +$1"), ""},
      {"Argon2 lines in a v2 file",
       edit(v2, "Private-MAC", "Argon2-Memory: 99\nArgon2-Passes: x\nPrivate-MAC"), ""},
      {"comment without a blank is no comment", edit(v2, "Public-Lines", "Comment:x\nPublic-Lines"),
       ""},
      {"negative count", edit(v2, "Public-Lines: \\d+", "Public-Lines: -2"),
       "Invalid Public-Lines count"},
      {"blank count", edit(v2, "Public-Lines: \\d+", "Public-Lines:    "),
       "Invalid Public-Lines count"},
      {"private count overflow",
       edit(v2, "Private-Lines: \\d+", "Private-Lines: 99999999999999999999999"),
       "Invalid Private-Lines count"},
      {"count past the end", edit(v2, "Public-Lines: \\d+", "Public-Lines: 99"),
       "Unexpected EOF in public blob"},
      {"public line not Base64", edit(v2, "Public-Lines: (\\d+)\n.", "Public-Lines: $1\n*"),
       "Invalid public blob base64: …"},
      {"MAC not hex", edit(v2, "Private-MAC: .*", "Private-MAC: zz"), "Invalid MAC hex: …"},
      {"v2 damaged MAC", flip_mac(v2), "MAC verification failed — corrupted PPK file"},
      {"v3 comment changed", edit(v3, "Comment: quorsql", "Comment: quorsqL"), mac_wrong},
      {"encryption in capitals", edit(v2enc, "aes256-cbc", "AES256-CBC"),
       "PPK encryption 'AES256-CBC' is not supported"},
      {"v3 without salt", edit(v3enc, "Argon2-Salt: .*\n", ""), "Argon2 KDF error: …"},
      {"v3 without key derivation", edit(v3enc, "Key-Derivation: .*\n", ""),
       "PPK v3: nedostaju Argon2 parametri u fajlu"},
      {"unknown Argon2 flavour", edit(v3enc, "Key-Derivation: .*", "Key-Derivation: Argon2x"),
       "Nepoznati Argon2 algoritam: Argon2x"},
      {"Argon2 memory beyond the limit",
       edit(v3enc, "Argon2-Memory: .*", "Argon2-Memory: 4294967295"),
       "Argon2 parametri neispravni: memory of 4294967295 KiB exceeds the limit of 1048576 KiB"},
      {"Argon2 memory below 8 per lane", edit(v3enc, "Argon2-Memory: .*", "Argon2-Memory: 7"),
       "Argon2 parametri neispravni: …"},
      {"Argon2 passes zero", edit(v3enc, "Argon2-Passes: .*", "Argon2-Passes: nope"),
       "Argon2 parametri neispravni: …"},
      {"DSA key", dsa, "PPK algorithm 'ssh-dss' is not supported"},
      {"empty file", "", "Empty PPK file"},
      {"other header", "PuTTY-User-Key-File-1: ssh-rsa\n", "Not a PPK file"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const std::optional<std::string> pass = std::string(kPass);
    if (c.expected.empty()) {
      EXPECT_EQ(ppk::parse_ppk_file(c.file, pass), ok);
    } else if (c.expected.ends_with("…")) {
      const auto prefix = c.expected.substr(0, c.expected.size() - std::string("…").size());
      const auto got = error_of([&] { ppk::parse_ppk_file(c.file, pass); });
      EXPECT_TRUE(got.starts_with(prefix) && got.size() > prefix.size()) << got;
    } else {
      EXPECT_EQ(error_of([&] { ppk::parse_ppk_file(c.file, pass); }), c.expected);
    }
  }
}

TEST_F(PpkFiles, CommentKeepsTrailingBlanks) {
  const auto out = dir / "blanks.ppk";
  auto r = sh("puttygen -q " + shq(dir / "ed25519.ppk") + " --old-passphrase " + shq(dir / "pass") +
              " -C 'ends with blanks  ' -o " + shq(out) + " -O private --new-passphrase " +
              shq(dir / "empty") + " --ppk-param version=2");
  ASSERT_EQ(r.status, 0) << r.out;
  EXPECT_EQ(decode_tail(ppk::parse_ppk_file(text(out), std::nullopt)).comment,
            "ends with blanks  ");
}

TEST(PpkWire, StringsNeverReadPastTheBlob) {
  std::string blob;
  ppk::write_ssh_string(blob, "abc");
  EXPECT_EQ(blob, std::string("\0\0\0\3abc", 7));
  size_t pos = 0;
  EXPECT_EQ(ppk::read_ssh_string(blob, pos), "abc");
  EXPECT_EQ(pos, 7u);
  EXPECT_EQ(error_of([&] { ppk::read_ssh_string(blob, pos); }),
            "SSH string: buffer too short for the declared length");
  const std::string lying("\0\0\0\12abc", 7);
  pos = 0;
  EXPECT_EQ(error_of([&] { ppk::read_ssh_string(lying, pos); }),
            "SSH string: buffer prekratak za podatke (treba 10, ima 3)");
  const std::string huge("\xff\xff\xff\xff", 4);
  pos = 0;
  EXPECT_EQ(error_of([&] { ppk::read_ssh_string(huge, pos); }),
            "SSH string: buffer prekratak za podatke (treba 4294967295, ima 0)");
}

TEST(PpkWire, PrivateBlockPaddedToEightBytes) {
  // Check bytes (8) + an empty section + the comment string (4 + n).
  EXPECT_EQ(decode_tail(ppk::openssh_private_key_pem("pub", "", "abcd"), true).padding, "");
  EXPECT_EQ(decode_tail(ppk::openssh_private_key_pem("pub", "", "a"), true).padding, "\1\2\3");
  const std::string pem = ppk::openssh_private_key_pem(std::string(200, 'p'), "", "");
  std::istringstream in(pem);
  std::string line;
  std::getline(in, line);
  std::getline(in, line);
  EXPECT_EQ(line.size(), 70u);
}

}  // namespace
}  // namespace quorsql::tunnels
