// Character encodings of export files. Labels follow the WHATWG Encoding
// Standard; ICU converts. A character the encoding cannot represent is
// written as a decimal reference ("&#8364;"). The fixed labels "utf8",
// "utf-8" (and the empty label), "utf8-bom", "utf-8-bom" and "utf-16le" are
// matched exactly; every other label goes through the standard, whose
// UTF-16 and replacement encodings write UTF-8.
//
// A TextEncoder belongs to one export and one thread.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <string_view>

struct UConverter;

namespace quorsql::exports {

// The standard's encoding name for `label` ("latin2" -> "ISO-8859-2"), ASCII
// case and surrounding white space ignored; nullopt for an unknown label.
std::optional<std::string_view> encoding_for_label(std::string_view label);

class TextEncoder {
 public:
  // Throws Error "Nepoznato enkodiranje: {label}" for a label that is
  // neither fixed nor known to the standard.
  static TextEncoder for_label(std::string_view label);

  // The byte-order mark that starts the file ("" for none).
  const std::string& bom() const { return bom_; }
  // True when encode() copies its text unchanged.
  bool is_utf8() const { return kind_ == Kind::utf8; }
  // Appends the bytes of UTF-8 `text`; each call converts its text by itself.
  // REQUIRES: `text` does not end inside a character.
  void encode(std::string_view text, std::string& out);

 private:
  enum class Kind { utf8, utf16le, x_user_defined, icu };
  struct ConverterCloser {
    void operator()(UConverter* c) const;
  };
  TextEncoder() = default;
  Kind kind_ = Kind::utf8;
  std::string bom_;
  std::string name_;
  std::unique_ptr<UConverter, ConverterCloser> converter_;
};

}  // namespace quorsql::exports
