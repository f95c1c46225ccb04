/*
 * Gives the outer export file and its inner payload their JSON forms. The two are separate steps:
 * reading an ExportBundle leaves data as hex text, and only after the caller has decoded and
 * decrypted it can export_payload_from_json_text read the result. That function fits version 2; a
 * version 1 payload is a bare list and goes through connection_list_from_json_text.
 */
#include "records/export_bundle.hpp"

#include "records/read.hpp"
#include "records/write.hpp"

namespace quorsql::records {

template <>
struct RecordDesc<ExportBundle> {
  static constexpr std::string_view name = "ExportBundle";
  static constexpr auto fields =
      std::make_tuple(field("version", &ExportBundle::version), field("salt", &ExportBundle::salt),
                      field("nonce", &ExportBundle::nonce), field("data", &ExportBundle::data));
};

template <>
struct RecordDesc<SshKeyAttachment> {
  static constexpr std::string_view name = "SshKeyAttachment";
  static constexpr auto fields =
      std::make_tuple(field("filename", &SshKeyAttachment::filename),
                      field("content_b64", &SshKeyAttachment::content_b64));
};

template <>
struct RecordDesc<ExportPayload> {
  static constexpr std::string_view name = "ExportPayload";
  // connections is required but ssh_keys is defaulted, so {"connections":[]} reads as a payload
  // without key files.
  static constexpr auto fields =
      std::make_tuple(field("connections", &ExportPayload::connections),
                      field("ssh_keys", &ExportPayload::ssh_keys, Presence::defaulted));
};

QUORSQL_DEFINE_RECORD(ExportBundle)
QUORSQL_DEFINE_RECORD(SshKeyAttachment)
QUORSQL_DEFINE_RECORD(ExportPayload)

ExportBundle export_bundle_from_json_text(std::string_view text) {
  return read_text<ExportBundle>(text);
}
std::string export_bundle_to_pretty_json(const ExportBundle& b) { return to_json(b, true); }
ExportPayload export_payload_from_json_text(std::string_view text) {
  return read_text<ExportPayload>(text);
}
std::string export_payload_to_json(const ExportPayload& p) { return to_json(p); }

}  // namespace quorsql::records
