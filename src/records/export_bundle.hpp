// The connection export file (ExportBundle) and its decrypted version-2
// payload (ExportPayload with SshKeyAttachment key files). Only JSON forms
// live here; encryption and hex/Base64 decoding belong to the connection
// store. Plain values; one thread per object.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "records/connection.hpp"
#include "records/record.hpp"

namespace quorsql::records {

struct ExportBundle {
  // 1: payload is a bare list of profiles; 2: an ExportPayload. Any value
  // in range is read; the import refuses the others.
  uint32_t version = 0;
  std::string salt;   // hex, not checked here
  std::string nonce;  // hex, not checked here
  std::string data;   // hex of the encrypted payload

  bool operator==(const ExportBundle&) const = default;
};

struct SshKeyAttachment {
  std::string filename;
  std::string content_b64;

  bool operator==(const SshKeyAttachment&) const = default;
};

struct ExportPayload {
  std::vector<Connection> connections;
  // By profile id; a repeated name keeps its last attachment.
  std::map<std::string, SshKeyAttachment> ssh_keys;

  bool operator==(const ExportPayload&) const = default;
};

QUORSQL_RECORD_CODEC(ExportBundle);
QUORSQL_RECORD_CODEC(SshKeyAttachment);
QUORSQL_RECORD_CODEC(ExportPayload);

// Throw ReadError (read.hpp) with the position on a fault.
ExportBundle export_bundle_from_json_text(std::string_view text);
std::string export_bundle_to_pretty_json(const ExportBundle& b);
ExportPayload export_payload_from_json_text(std::string_view text);
std::string export_payload_to_json(const ExportPayload& p);

}  // namespace quorsql::records
