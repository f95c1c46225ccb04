/*
 * Streams an XML file through expat in a single pass, keeping a stack with one entry per open
 * element and a parallel list of their names, from which the path keys are made. One pass gathers
 * counts, repeated paths and values; the other looks the same keys up in a model, opens rows at
 * start tags and hands them over at end tags. Both must treat names, marks and white space alike,
 * or the second pass misses keys the model holds. The handlers capture the locals of their
 * function by reference, which holds because the parse ends before that function returns.
 */
#include "import/xml2db_xml.hpp"

#include <expat.h>
#include <fmt/core.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>
#include <optional>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "core/codec.hpp"
#include "core/error.hpp"
#include "core/file_forms.hpp"
#include "core/utf8.hpp"
#include "import/xml2db_names.hpp"

namespace quorsql::import {

namespace {

using Attrs = std::vector<std::pair<std::string, std::string>>;

struct Handlers {
  std::function<void(std::string name, const Attrs& attrs)> start;
  std::function<void()> end;
  std::function<void(std::string_view text)> text;
};

// "a:item" gives "item" and "item" stays whole, so names that differ only in their prefix become
// the same name.
std::string local_name(std::string_view name) {
  const std::size_t cut = name.rfind(':');
  return std::string(cut == std::string_view::npos ? name : name.substr(cut + 1));
}

struct FileCloser {
  void operator()(std::FILE* f) const { std::fclose(f); }
};

// One document through expat, 8 KiB at a time; a handler's Error stops the
// parse and is rethrown as it stands.
class XmlFileReader {
 public:
  // Expat keeps this object's address as its user data, so the object must stay where it is while
  // parsing; that is why it cannot be copied.
  explicit XmlFileReader(Handlers h) : handlers_(std::move(h)), parser_(XML_ParserCreate(nullptr)) {
    if (!parser_) throw Error("out of memory");
    XML_SetUserData(parser_, this);
    XML_SetElementHandler(parser_, &XmlFileReader::on_start, &XmlFileReader::on_end);
    XML_SetCharacterDataHandler(parser_, &XmlFileReader::on_text);
    XML_SetEntityDeclHandler(parser_, &XmlFileReader::on_entity);
    XML_SetParamEntityParsing(parser_, XML_PARAM_ENTITY_PARSING_NEVER);
  }
  ~XmlFileReader() { XML_ParserFree(parser_); }
  XmlFileReader(const XmlFileReader&) = delete;
  XmlFileReader& operator=(const XmlFileReader&) = delete;

  // Call it once per object: nothing resets the parser, and expat takes no more input after the
  // final piece.
  void read(const std::string& path) {
    std::unique_ptr<std::FILE, FileCloser> file(std::fopen(path.c_str(), "rb"));
    if (!file) throw Error("Cannot open file: " + std::string(std::strerror(errno)));
    struct stat st {};
    // On POSIX systems fopen can open a directory for reading and only the first read fails, so
    // the check here reports it as a failure to open.
    if (fstat(fileno(file.get()), &st) == 0 && S_ISDIR(st.st_mode))
      throw Error("Cannot open file: " + std::string(std::strerror(EISDIR)));
    char buf[8192];
    for (;;) {
      const std::size_t got = std::fread(buf, 1, sizeof buf, file.get());
      if (got < sizeof buf && std::ferror(file.get()))
        throw Error("XML error: " + std::string(std::strerror(errno)));
      // A short read marks the end. A file of exactly 8192 bytes takes a second round with 0
      // bytes, which tells expat that the document is over.
      const bool last = got < sizeof buf;
      const auto rc = XML_Parse(parser_, buf, static_cast<int>(got), last ? XML_TRUE : XML_FALSE);
      // Tested before expat's own status, because a stopped parser also reports an error, which
      // would hide the message kept here.
      if (failure_) throw Error(*failure_);
      // Expat gives the same code for a document that ends with elements still open. The flag
      // tells the two apart, and a cut-off document gets the message with its position below.
      if (rc != XML_STATUS_OK && XML_GetErrorCode(parser_) == XML_ERROR_NO_ELEMENTS &&
          !saw_element_)
        throw Error("The XML file has no root element.");
      // Expat counts lines from 1 but columns from 0, hence the 1 added to the column alone.
      if (rc != XML_STATUS_OK)
        throw Error(fmt::format(
            "XML error: {} (line {}, column {})", XML_ErrorString(XML_GetErrorCode(parser_)),
            XML_GetCurrentLineNumber(parser_), XML_GetCurrentColumnNumber(parser_) + 1));
      if (last) return;
    }
  }

 private:
  static XmlFileReader& self(void* data) { return *static_cast<XmlFileReader*>(data); }

  // An exception must not unwind through expat's C frames, so an Error is kept as text, the parser
  // is stopped, and read() throws it after XML_Parse has returned. Expat may still deliver a few
  // callbacks after the stop; the first test drops them.
  template <typename F>
  void guarded(F&& f) {
    if (failure_) return;
    try {
      f();
    } catch (const Error& e) {
      failure_ = e.text();
      XML_StopParser(parser_, XML_FALSE);
    }
  }

  static void on_start(void* data, const XML_Char* name, const XML_Char** atts) {
    XmlFileReader& r = self(data);
    r.saw_element_ = true;
    r.guarded([&] {
      Attrs attrs;
      // Expat passes a flat list of name, value, name, value, closed by a null. The strings are
      // copied, since expat's pointers last only for the callback.
      for (int i = 0; atts[i] && atts[i + 1]; i += 2)
        attrs.emplace_back(local_name(atts[i]), atts[i + 1]);
      r.handlers_.start(local_name(name), attrs);
    });
  }
  static void on_end(void* data, const XML_Char*) {
    XmlFileReader& r = self(data);
    r.guarded([&] { r.handlers_.end(); });
  }
  static void on_text(void* data, const XML_Char* t, int len) {
    XmlFileReader& r = self(data);
    r.guarded([&] { r.handlers_.text(std::string_view(t, static_cast<std::size_t>(len))); });
  }
  // Runs at the declaration, so a document is refused even when it never uses the entity. An
  // earlier failure keeps its message.
  static void on_entity(void* data, const XML_Char*, int, const XML_Char*, int, const XML_Char*,
                        const XML_Char*, const XML_Char*, const XML_Char*) {
    XmlFileReader& r = self(data);
    if (!r.failure_) r.failure_ = "The document declares entities, which are not read.";
    XML_StopParser(r.parser_, XML_FALSE);
  }

  Handlers handlers_;
  XML_Parser parser_;
  // Once set, the guarded handlers are no longer called and read() throws this text.
  std::optional<std::string> failure_;
  bool saw_element_ = false;
};

std::string trimmed(std::string_view s) { return std::string(core::trim_unicode_space(s)); }

// The program's own XML export writes NULL as an element marked
// null="true", the empty text as an empty element, and a value that XML
// cannot carry (control characters) as its Base64 in an element marked
// encoding="base64"; the marks are no attributes of the data.
bool is_null_mark(const std::pair<std::string, std::string>& attr) {
  return attr.first == "null" && attr.second == "true";
}
bool is_base64_mark(const std::pair<std::string, std::string>& attr) {
  return attr.first == core::kXmlBase64Name && attr.second == core::kXmlBase64Value;
}
bool is_mark(const std::pair<std::string, std::string>& attr) {
  return is_null_mark(attr) || is_base64_mark(attr);
}

bool null_marked(const Attrs& attrs) {
  for (const auto& a : attrs)
    if (is_null_mark(a)) return true;
  return false;
}
bool base64_marked(const Attrs& attrs) {
  for (const auto& a : attrs)
    if (is_base64_mark(a)) return true;
  return false;
}

// An element's own text is a value when it is marked NULL (none), holds no
// child element (even when empty: the empty text), or holds text beside its
// children. The text of an element without children is the value as it
// stands, spaces and line breaks included; beside children, the white space
// around them is layout and is trimmed. A Base64-marked text is decoded
// (kept as written when it is not Base64).
std::optional<std::string> own_value(bool is_null, bool has_child, bool base64,
                                     std::string_view text) {
  if (is_null) return std::nullopt;
  if (!has_child) {
    // White space around the Base64 is dropped for decoding only; when decoding fails, the
    // untrimmed text is returned.
    if (base64)
      if (auto bytes = core::base64_decode(core::trim_unicode_space(text))) return bytes;
    return std::string(text);
  }
  // With a child b, the text " x " gives "x" and a lone space gives no value; without children the
  // same lone space is the value. A Base64 mark has no effect here.
  std::string value = trimmed(text);
  if (value.empty()) return std::nullopt;
  return value;
}

}  // namespace

// Attributes are recorded at the start tag, but an element's own text has to wait for the end tag,
// when it is known whether children came and the text is complete.
Xml2DbScan analyze_xml_file(const std::string& path) {
  struct Open {
    // Gathered by appending, since expat may split one run of text over several callbacks.
    std::string text;
    std::unordered_map<std::string, std::uint64_t> child_counts;
    bool is_null = false;
    bool base64 = false;
    bool has_child = false;
  };
  Xml2DbScan scan;
  std::vector<std::string> names;
  std::vector<Open> stack;
  Handlers h;
  h.start = [&](std::string name, const Attrs& attrs) {
    if (!scan.root) scan.root = name;
    if (!stack.empty()) stack.back().has_child = true;
    // True just once per parent and name: of three "item" children, the second inserts the path
    // and the third finds a count of 3. Two parents with one "item" each insert nothing. The
    // child's name is put on the list for the key alone and taken off again, as its real push
    // comes below.
    if (!stack.empty() && ++stack.back().child_counts[name] == 2) {
      names.push_back(name);
      scan.repeated_paths.insert(path_key(names));
      names.pop_back();
    }
    names.push_back(std::move(name));
    stack.emplace_back();
    stack.back().is_null = null_marked(attrs);
    stack.back().base64 = base64_marked(attrs);
    count_element(scan, names);
    for (const auto& a : attrs)
      if (!is_mark(a))
        record_value(scan, names, std::string_view(a.first), core::trim_unicode_space(a.second));
  };
  h.text = [&](std::string_view text) {
    if (!stack.empty()) stack.back().text.append(text);
  };
  h.end = [&] {
    // A reference into the stack, so the value is recorded before the pop; the name list must also
    // still end with this element.
    const Open& done = stack.back();
    if (auto value = own_value(done.is_null, done.has_child, done.base64, done.text))
      record_value(scan, names, std::nullopt, *value);
    stack.pop_back();
    names.pop_back();
  };
  XmlFileReader(std::move(h)).read(path);
  if (!scan.root) throw Error("The XML file has no root element.");
  return scan;
}

void read_xml_rows(const std::string& path, const Xml2DbModel& model, const RowConsumer& push,
                   const std::function<void()>& every_2000_rows) {
  struct Open {
    std::string text;
    // Set only for an element whose path names a table; the table index below means nothing
    // without it.
    std::optional<ImportRow> row;
    std::size_t table = 0;
    bool is_null = false;
    bool base64 = false;
    bool has_child = false;
  };
  std::vector<std::string> names;
  std::vector<Open> stack;
  // One counter per table, running over the whole file and not starting again under a new parent;
  // the first row gets 1.
  std::vector<std::int64_t> next_id(model.tables.size(), 0);
  std::size_t rows_since_progress = 0;

  // The value goes to the innermost open row, and only when that row is of
  // the column's table; the last value of a cell wins.
  auto place_xml_value = [&](const std::string& key, std::string value) {
    const auto it = model.column_by_key.find(key);
    if (it == model.column_by_key.end()) return;
    for (auto e = stack.rbegin(); e != stack.rend(); ++e) {
      if (!e->row) continue;
      if (e->table != it->second.table) return;
      // Cell 0 is the row's id and, in a table with a parent key, cell 1 the parent's id. Column 0
      // of the model therefore lands in cell 2 with a parent key and in cell 1 without.
      const std::size_t offset = model.tables[e->table].parent_key ? 2 : 1;
      (*e->row)[it->second.column + offset] = std::move(value);
      return;
    }
  };

  Handlers h;
  h.start = [&](std::string name, const Attrs& attrs) {
    if (!stack.empty()) stack.back().has_child = true;
    names.push_back(std::move(name));
    stack.emplace_back();
    stack.back().is_null = null_marked(attrs);
    stack.back().base64 = base64_marked(attrs);
    const std::string path = path_key(names);
    if (auto t = model.table_by_path.find(path); t != model.table_by_path.end()) {
      const Xml2DbTable& table = model.tables[t->second];
      Open& open = stack.back();
      open.table = t->second;
      // Opened before the attributes are placed, so that they find this row as the innermost one.
      // A table with a parent key and three columns gets 1 + 1 + 3 = 5 cells.
      open.row.emplace(1 + (table.parent_key ? 1 : 0) + table.columns.size());
      (*open.row)[0] = std::to_string(++next_id[t->second]);
      if (table.parent_key && stack.size() >= 2) {
        // Starts one below the top to pass over the row just opened. Elements without a row are
        // skipped, and the nearest open row already has its id from its own start tag.
        for (auto e = stack.rbegin() + 1; e != stack.rend(); ++e)
          if (e->row) {
            (*open.row)[1] = (*e->row)[0];
            break;
          }
      }
    }
    // Trimmed as the scan trimmed it, so the value fits the column the scan sized.
    for (const auto& a : attrs)
      if (!is_mark(a))
        place_xml_value(field_key(path, std::string_view(a.first)), trimmed(a.second));
  };
  h.text = [&](std::string_view text) {
    if (!stack.empty()) stack.back().text.append(text);
  };
  h.end = [&] {
    const Open& top = stack.back();
    // Placed while the element is still on the stack: if it opened a row, its text belongs to that
    // row, otherwise to the nearest one around it.
    if (auto value = own_value(top.is_null, top.has_child, top.base64, top.text))
      place_xml_value(field_key(path_key(names), std::nullopt), std::move(*value));
    // The row is moved out before the pop destroys the entry, and handed over once the stack and
    // names are back at the parent.
    Open done = std::move(stack.back());
    stack.pop_back();
    names.pop_back();
    if (done.row) {
      push(done.table, std::move(*done.row));
      // Counts the rows of all tables together, and a remainder brings no call: 4500 rows give
      // two.
      if (++rows_since_progress == 2000) {
        rows_since_progress = 0;
        every_2000_rows();
      }
    }
  };
  XmlFileReader(std::move(h)).read(path);
}

}  // namespace quorsql::import
