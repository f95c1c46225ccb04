/*
 * Passes the events of an expat parser to optional handlers while the caller feeds the document in
 * pieces. The handlers run inside feed(); an Error from one of them is kept as text until expat
 * has returned and is then thrown from there. Names and text reach the handlers as views into
 * expat's memory, so a handler must copy what it wants to keep.
 */
#include "import/xml_stream.hpp"

#include <expat.h>
#include <fmt/core.h>

#include "core/error.hpp"

namespace quorsql::import {

namespace {

// In namespace mode expat joins the URI and the local name with the separator given to the parser,
// a space. The URI may hold colons, but the space follows them: "urn:x item" gives "item".
std::string_view local_name(const XML_Char* name) {
  std::string_view s(name);
  const std::size_t cut = s.find_last_of(" :");
  return cut == std::string_view::npos ? s : s.substr(cut + 1);
}

}  // namespace

struct XmlStreamCallbacks {
  static XmlStream& self(void* data) { return *static_cast<XmlStream*>(data); }

  template <typename F>
  static void guarded(XmlStream& s, F&& f) {
    // Drops the callbacks expat may still deliver after a stop.
    if (!s.failure_.empty()) return;
    try {
      f();
    } catch (const Error& e) {
      s.failure_ = e.text();
      XML_StopParser(s.parser_, XML_FALSE);
    }
  }

  static void start(void* data, const XML_Char* name, const XML_Char** atts) {
    XmlStream& s = self(data);
    // A handler may be left empty; its events are then skipped.
    if (!s.handlers_.start) return;
    guarded(s, [&] {
      XmlAttrs attrs;
      for (int i = 0; atts[i] && atts[i + 1]; i += 2)
        attrs.emplace_back(local_name(atts[i]), std::string_view(atts[i + 1]));
      s.handlers_.start(local_name(name), attrs);
    });
  }
  static void end(void* data, const XML_Char* name) {
    XmlStream& s = self(data);
    if (s.handlers_.end) guarded(s, [&] { s.handlers_.end(local_name(name)); });
  }
  static void text(void* data, const XML_Char* t, int len) {
    XmlStream& s = self(data);
    if (s.handlers_.text)
      guarded(s, [&] { s.handlers_.text(std::string_view(t, static_cast<std::size_t>(len))); });
  }
  static void entity(void* data, const XML_Char*, int, const XML_Char*, int, const XML_Char*,
                     const XML_Char*, const XML_Char*, const XML_Char*) {
    XmlStream& s = self(data);
    if (s.failure_.empty()) s.failure_ = "The document declares entities, which are not read.";
    XML_StopParser(s.parser_, XML_FALSE);
  }
};

// The space given as separator must stay among the characters local_name cuts at.
XmlStream::XmlStream(XmlHandlers handlers)
    : parser_(XML_ParserCreateNS(nullptr, ' ')), handlers_(std::move(handlers)) {
  if (!parser_) throw Error("out of memory");
  XML_SetUserData(parser_, this);
  XML_SetElementHandler(parser_, &XmlStreamCallbacks::start, &XmlStreamCallbacks::end);
  XML_SetCharacterDataHandler(parser_, &XmlStreamCallbacks::text);
  XML_SetEntityDeclHandler(parser_, &XmlStreamCallbacks::entity);
  XML_SetParamEntityParsing(parser_, XML_PARAM_ENTITY_PARSING_NEVER);
}

XmlStream::~XmlStream() { XML_ParserFree(parser_); }

void XmlStream::feed(std::string_view piece, bool last) {
  const auto rc = XML_Parse(parser_, piece.data(), static_cast<int>(piece.size()), last);
  // Comes before expat's status, since a stopped parser reports an error of its own.
  if (!failure_.empty()) throw Error(failure_);
  if (rc != XML_STATUS_OK)
    throw Error(fmt::format("XML error at line {}: {}", XML_GetCurrentLineNumber(parser_),
                            XML_ErrorString(XML_GetErrorCode(parser_))));
}

std::string_view xml_attr(const XmlAttrs& attrs, std::string_view name) {
  // The first match wins, and an absent attribute looks the same as one with an empty value.
  for (const auto& [k, v] : attrs)
    if (k == name) return v;
  return {};
}

}  // namespace quorsql::import
