// A thin expat parser for the import's readers: local element and
// attribute names (namespace prefixes dropped), text delivered in pieces,
// and any DTD entity declaration refused, so neither external entities nor
// entity expansion can reach a reader. One parser per document and thread.
#pragma once

#include <functional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

struct XML_ParserStruct;

namespace quorsql::import {

using XmlAttrs = std::vector<std::pair<std::string_view, std::string_view>>;

struct XmlHandlers {
  std::function<void(std::string_view name, const XmlAttrs& attrs)> start;
  std::function<void(std::string_view name)> end;
  std::function<void(std::string_view text)> text;
};

class XmlStream {
 public:
  explicit XmlStream(XmlHandlers handlers);
  ~XmlStream();
  XmlStream(const XmlStream&) = delete;
  XmlStream& operator=(const XmlStream&) = delete;

  // Feeds the next piece; `last` on the final one. Throws Error with
  // expat's message and the line, or the handler's own Error.
  void feed(std::string_view piece, bool last);

 private:
  XML_ParserStruct* parser_;
  XmlHandlers handlers_;
  std::string failure_;  // set by a handler that stopped the parser
  friend struct XmlStreamCallbacks;
};

// The value of the attribute with local name `name`, or empty.
std::string_view xml_attr(const XmlAttrs& attrs, std::string_view name);

}  // namespace quorsql::import
