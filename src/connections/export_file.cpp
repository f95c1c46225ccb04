/*
 * Moves profiles, with their secrets and SSH key files, between installations as one file sealed
 * under a passphrase. An export loads the profiles, attaches the key files it can read, seals the
 * JSON and writes it with its binary parts in hex. An import goes the other way, checks and
 * decodes each attachment it will use before writing any, and saves the profile list last. The
 * import holds the store lock from its load to its save, the export only for its load, so neither
 * a dialog nor the key derivation runs under it.
 */
#include "connections/export_file.hpp"

#include <openssl/crypto.h>

#include <algorithm>
#include <cstdio>
#include <ctime>
#include <map>
#include <set>

#include <fmt/core.h>

#include "connections/connection_store.hpp"
#include "connections/secrets_crypto.hpp"
#include "core/codec.hpp"
#include "core/dialogs.hpp"
#include "core/error.hpp"
#include "core/files.hpp"
#include "core/utf8.hpp"
#include "records/source.hpp"

namespace quorsql::connections {
namespace fs = std::filesystem;
using records::Connection;
using records::ExportBundle;
using records::ExportPayload;
using records::SshKeyAttachment;

namespace {

constexpr size_t kSaltSize = 16;
const char* const kFilterLabel = "QuorSQL konekcije";

void diagnostic(const std::string& line) {
  std::string text = line + "\n";
  std::fputs(text.c_str(), stderr);
  std::fflush(stderr);
}

// Holds clear secrets (payload text, derived key); wiped when it goes.
struct Sensitive {
  std::string bytes;
  Sensitive() = default;
  explicit Sensitive(std::string b) : bytes(std::move(b)) {}
  // Copying is deleted so that no second buffer of the secret can come from this type; each holder
  // wipes its own bytes.
  Sensitive(const Sensitive&) = delete;
  Sensitive& operator=(const Sensitive&) = delete;
  ~Sensitive() {
    // A plain memset just before the memory is freed may be optimised away; OPENSSL_cleanse is
    // not.
    if (!bytes.empty()) OPENSSL_cleanse(bytes.data(), bytes.size());
  }
};

// The character at byte `i` for an error text: a whole UTF-8 character,
// control characters escaped so the message stays on one line.
std::string shown_char(std::string_view s, size_t i) {
  auto b = static_cast<unsigned char>(s[i]);
  if (b < 0x20 || b == 0x7f) return fmt::format("'\\u{{{:x}}}'", b);
  if (b == '\'' || b == '\\') return fmt::format("'\\{}'", char(b));
  // The text was read from JSON, so it is UTF-8; a stray byte shows alone.
  const size_t len = std::max<size_t>(1, core::decode_utf8(s, i).length);
  return fmt::format("'{}'", s.substr(i, len));
}

// Checks the text itself so that the error can name the place: "7g" reports 'g' at position 1. Odd
// length is reported before any bad digit, and empty text decodes to empty bytes.
std::string decode_hex(std::string_view text) {
  if (text.size() % 2 != 0) throw Error("Odd number of digits");
  for (size_t i = 0; i < text.size(); ++i) {
    char c = text[i];
    bool digit = (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
    if (!digit) throw Error::format("Invalid character {} at position {}", shown_char(text, i), i);
  }
  // Even length and hex digits are established by now, which is why the result is dereferenced
  // without a check.
  return *core::hex_decode(text);
}

// The first 8 bytes of an id, shortened to whole UTF-8 characters.
std::string id_prefix(const std::string& id) { return std::string(core::utf8_cut(id, 8)); }

bool has_separator(std::string_view s) {
  // The length 3 is needed because the set contains a NUL, where a view made from the bare literal
  // would stop.
  return s.find_first_of(std::string_view("/\\\0", 3)) != std::string_view::npos;
}

std::string local_stamp() {
  std::time_t now = std::time(nullptr);
  std::tm tm{};
  localtime_r(&now, &tm);
  // Eight date digits, an underscore and six time digits make 15 characters, which fit with the
  // terminator.
  char buf[32];
  std::strftime(buf, sizeof buf, "%Y%m%d_%H%M%S", &tm);
  return buf;
}

// One key file the import will write.
struct PlannedKey {
  size_t profile;  // index into the appended profiles
  fs::path path;
  std::string bytes;
};

}  // namespace

ExportBundle seal_export(const ExportPayload& payload, const std::string& passphrase) {
  Sensitive plain(records::export_payload_to_json(payload));
  // Salt and nonce are drawn anew for each export, so the same passphrase gives a different key
  // each time; GCM must not see one nonce twice under one key. Both are stored unsealed, because
  // the import needs them before it can decrypt.
  const std::string salt = random_bytes(kSaltSize);
  const std::string nonce = random_bytes(kGcmNonceSize);
  Sensitive key(pbkdf2_sha256_key(passphrase, salt, kExportIterations));
  const std::string sealed = aes256_gcm_seal(key.bytes, nonce, plain.bytes);
  ExportBundle b;
  // Version 2 seals a payload object with profiles and key files; version 1, which open_export
  // still reads, sealed a bare profile list.
  b.version = 2;
  b.salt = core::hex_encode(salt);
  b.nonce = core::hex_encode(nonce);
  b.data = core::hex_encode(sealed);
  return b;
}

ExportPayload open_export(std::string_view file_text, const std::string& passphrase) {
  ExportBundle bundle;
  try {
    bundle = records::export_bundle_from_json_text(file_text);
  } catch (const Error&) {
    throw Error("The file is not a valid QuorSQL export");
  }
  if (bundle.version != 1 && bundle.version != 2)
    throw Error::format("Unsupported format version: {}", bundle.version);
  const std::string salt = decode_hex(bundle.salt);
  const std::string nonce = decode_hex(bundle.nonce);
  const std::string data = decode_hex(bundle.data);
  // Checked before the costly derivation; the cipher takes no other size.
  if (nonce.size() != kGcmNonceSize)
    throw Error::format(
        "The file is not a valid QuorSQL export (its nonce has {} bytes instead of 12)",
        nonce.size());
  // The iteration count is not written into the bundle, so sealing and opening must use the same
  // constant. Changing it would make existing exports fail as if the password were wrong.
  Sensitive key(pbkdf2_sha256_key(passphrase, salt, kExportIterations));
  auto opened = aes256_gcm_open(key.bytes, nonce, data);
  // GCM authentication fails in the same way for a wrong key and for altered bytes, so one message
  // has to cover both.
  if (!opened) throw Error("Wrong password or corrupted file");
  Sensitive plain(std::move(*opened));
  if (bundle.version == 1) {
    // This format has no attachments, so ssh_keys stays empty and the import writes no key files
    // for it.
    ExportPayload p;
    p.connections = records::connection_list_from_json_text(plain.bytes);
    return p;
  }
  return records::export_payload_from_json_text(plain.bytes);
}

std::string export_connections(const std::string& passphrase, const std::vector<std::string>& ids,
                               const std::optional<std::string>& path) {
  std::vector<Connection> stored;
  {
    std::lock_guard lock(connection_store_lock());  // the load may migrate the file
    stored = load_connections_file();
  }
  const std::set<std::string> wanted(ids.begin(), ids.end());
  ExportPayload payload;
  // No ids means all profiles, and unknown ids are ignored: with a, b and c stored, asking for c
  // and x exports c alone.
  for (auto& c : stored)
    if (wanted.empty() || wanted.count(c.id) != 0) payload.connections.push_back(std::move(c));
  if (payload.connections.empty()) throw Error("Nema konekcija za eksport");

  for (const auto& c : payload.connections) {
    if (!c.ssh || c.ssh->auth_method != "key" || !c.ssh->private_key_path) continue;
    const std::string& key_path = *c.ssh->private_key_path;
    std::string content;
    try {
      // A path from another installation may name a device or a pipe;
      // reading one would never end.
      std::error_code ec;
      if (!fs::is_regular_file(key_path, ec))
        throw Error::format("{}: {}", key_path,
                            ec ? ec.message() : std::string("not a regular file"));
      content = core::read_file(key_path);
    } catch (const Error& e) {
      // An unreadable key does not stop the export; the profile still goes in, without an
      // attachment.
      diagnostic(fmt::format("[export] SSH key read error for {}: {}", c.id, e.text()));
      continue;
    }
    SshKeyAttachment a;
    // Only the last component travels: /keys/id_work is attached as id_work, and the import
    // chooses the folder on its side.
    a.filename = fs::path(key_path).filename().string();
    if (a.filename.empty()) a.filename = c.id + "_key";
    a.content_b64 = core::base64_encode(content);
    OPENSSL_cleanse(content.data(), content.size());
    payload.ssh_keys.insert_or_assign(c.id, std::move(a));
  }

  const ExportBundle bundle = seal_export(payload, passphrase);
  for (auto& c : payload.connections) c = Connection{};  // drop clear secrets early

  // A given path skips the dialog. A cancelled dialog leaves by throwing, before anything is
  // written.
  std::optional<std::string> chosen = path;
  if (!chosen) {
    core::FileDialogRequest req;
    req.kind = core::FileDialogRequest::Kind::save_file;
    req.title = "Eksportuj konekcije";
    req.filters = {core::FileFilter{kFilterLabel, {"enc"}}};
    req.default_name = fmt::format("quorsql_connections_{}.enc", local_stamp());
    chosen = core::run_file_dialog(req);
    if (!chosen) throw Error("Otkazano");
  }
  core::write_file_atomic(*chosen, records::export_bundle_to_pretty_json(bundle), 0600);
  return *chosen;
}

unsigned import_connections(const std::string& passphrase, const std::optional<std::string>& path) {
  std::optional<std::string> chosen = path;
  if (!chosen) {
    core::FileDialogRequest req;
    req.kind = core::FileDialogRequest::Kind::open_file;
    req.title = "Uvezi konekcije";
    req.filters = {core::FileFilter{kFilterLabel, {"enc"}}};
    chosen = core::run_file_dialog(req);
    if (!chosen) throw Error("Otkazano");
  }

  const std::string text = core::read_file(*chosen);
  if (auto fault = utf8_fault(text)) throw Error(*fault);
  // Opened before the lock is taken, so a wrong password or the slow derivation holds up no other
  // user of the store.
  ExportPayload payload = open_export(text, passphrase);

  std::lock_guard lock(connection_store_lock());
  std::vector<Connection> stored = load_connections_file();
  // Saved profiles win: with a and b stored, an export of b and c appends only c and returns 1.
  // The set is not extended while appending, so two profiles sharing one new id are both taken,
  // which the key name check below allows for.
  std::set<std::string> stored_ids;
  for (const auto& c : stored) stored_ids.insert(c.id);

  std::vector<Connection> appended;
  for (auto& c : payload.connections)
    if (stored_ids.count(c.id) == 0) appended.push_back(std::move(c));

  // Every key file is checked and decoded before the first one is written,
  // so a hostile or broken file leaves nothing behind.
  std::vector<PlannedKey> plan;
  // Stays empty until the first attachment turns up, so an import without keys neither resolves
  // nor creates the folder.
  fs::path keys_dir;
  for (size_t i = 0; i < appended.size(); ++i) {
    auto att = payload.ssh_keys.find(appended[i].id);
    if (att == payload.ssh_keys.end()) continue;
    if (keys_dir.empty()) keys_dir = (core::app_data_dir() / "ssh_keys").lexically_normal();
    const std::string& filename = att->second.filename;
    const std::string prefix = id_prefix(appended[i].id);
    // The name comes from the imported file, and one such as "../x" would lead out of ssh_keys.
    if (filename.empty() || filename == "." || filename == ".." || has_separator(filename))
      throw Error::format(
          "The SSH key file name \"{}\" in this export is not a plain file name; nothing was "
          "imported",
          filename);
    // The id comes from the same file, and its first bytes become part of the path, so it has to
    // meet the same rule.
    if (has_separator(prefix))
      throw Error::format(
          "The profile id \"{}\" in this export cannot name an SSH key file; nothing was imported",
          appended[i].id);
    // An id of "3f2a9c1e-77b0" with the file id_work gives "3f2a9c1e_id_work".
    const std::string name = prefix + "_" + filename;
    // The atomic write's temporary name is longer still: refuse now, before
    // any key file is written, rather than halfway through the import.
    if (name.size() + core::kAtomicWriteNameRoom > core::kMaxFileNameBytes)
      throw Error::format("The SSH key file name \"{}\" is too long; nothing was imported", name);
    auto bytes = core::base64_decode(att->second.content_b64);
    if (!bytes) throw Error("SSH key decode error: the key file is not valid Base64");
    plan.push_back({i, keys_dir / name, std::move(*bytes)});
  }

  // A name may be shared only by profiles of one id (they carry the same
  // attachment); never take over a key file that a saved profile uses.
  std::map<fs::path, std::string> owner;
  for (const auto& k : plan) {
    // emplace keeps the first owner of a path. The ids "profile-1" and "profile-2" share their
    // first 8 bytes, so with equal file names both would claim one path, and the import is
    // refused.
    auto [it, fresh] = owner.emplace(k.path, appended[k.profile].id);
    if (!fresh && it->second != appended[k.profile].id)
      throw Error::format(
          "Two profiles in this export would share the SSH key file {}; nothing was imported",
          k.path.string());
  }
  for (const auto& c : stored) {
    if (!c.ssh || !c.ssh->private_key_path) continue;
    // Normalised like keys_dir above, since the lookup compares paths as text and another spelling
    // of the same path would be missed.
    fs::path used = fs::path(*c.ssh->private_key_path).lexically_normal();
    if (owner.count(used) != 0)
      throw Error::format(
          "The SSH key file {} already belongs to the saved profile \"{}\"; nothing was imported",
          used.string(), c.name);
  }

  // Writing starts here, keys before the list: if a key file fails, connections.json is still as
  // it was and no saved profile names a missing copy.
  if (!plan.empty()) core::ensure_private_dir(keys_dir);
  for (auto& k : plan) {
    core::write_file_atomic(k.path, k.bytes, 0600);
    OPENSSL_cleanse(k.bytes.data(), k.bytes.size());
    auto& ssh = appended[k.profile].ssh;
    // Replaces the path recorded on the exporting machine with the local copy, which is also how
    // delete_connection later recognises the file as one it may remove.
    if (ssh) ssh->private_key_path = k.path.string();
  }

  const auto count = static_cast<unsigned>(appended.size());
  for (auto& c : appended) stored.push_back(std::move(c));
  save_connections(stored);
  return count;
}

}  // namespace quorsql::connections
