/*
 * Turns an XLSX workbook held in memory into sheet names or a grid of optional cell texts, and
 * cuts a preview out of such a grid. Archive unpacks one part at a time in blocks and feeds them
 * to an XmlStream, whose handlers pick out the elements wanted. Relationship parts lead from the
 * package root to the workbook, and from there to its sheets, shared strings and styles. Strings
 * and styles are loaded before the sheet is streamed, because its cells name both by index. Cells
 * are first gathered in a flat list, and the rectangle they span is laid out only once its size is
 * known and accepted. Each call opens its own archive, so nothing carries over between calls.
 */
#include "import/xlsx_reader.hpp"

#include <zip.h>

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <map>
#include <memory>
#include <tuple>

#include <fmt/core.h>

#include "core/error.hpp"
#include "core/file_forms.hpp"
#include "core/text.hpp"
#include "core/utf8.hpp"
#include "import/xml_stream.hpp"

namespace quorsql::import {

namespace {

// Parts larger than this once unpacked are refused (archive bombs).
constexpr std::uint64_t kMaxPartBytes = 1ull << 30;
// A used range beyond this many cells is refused rather than filled.
constexpr std::uint64_t kMaxGridCells = 20'000'000;
// Nor are more cell texts than this read: shared strings count once per
// cell that names them, as the grid will copy them.
constexpr std::uint64_t kMaxGridTextBytes = 512ull << 20;

// The opening words matter: parse_part recognises an error made here by "The file is not" and lets
// it through unchanged. Reworded here alone, such errors would be wrapped a second time.
Error unreadable(std::string_view why) {
  return Error(fmt::format("The file is not a readable XLSX workbook: {}", why));
}

// Discards rather than closes: the archive is opened for reading only, so there is nothing to
// write back.
struct ZipClose {
  void operator()(zip_t* z) const noexcept { zip_discard(z); }
};
struct ZipFileClose {
  void operator()(zip_file_t* f) const noexcept { zip_fclose(f); }
};

class Archive {
 public:
  // The bytes are borrowed, not copied: the 0 tells libzip not to free them, so the caller's
  // buffer must outlive the Archive.
  explicit Archive(std::string_view bytes) {
    zip_error_t err;
    zip_error_init(&err);
    zip_source_t* src = zip_source_buffer_create(bytes.data(), bytes.size(), 0, &err);
    if (!src) throw unreadable(zip_error_strerror(&err));
    zip_t* z = zip_open_from_source(src, ZIP_RDONLY, &err);
    if (!z) {
      // A successful open hands the source to the archive, which frees it when discarded; after a
      // failed open it still belongs to this code. The message is copied before zip_error_fini,
      // since zip_error_strerror points into memory that the error owns.
      zip_source_free(src);
      std::string why = zip_error_strerror(&err);
      zip_error_fini(&err);
      throw unreadable(why);
    }
    zip_.reset(z);
  }

  bool has(const std::string& name) { return zip_name_locate(zip_.get(), name.c_str(), 0) >= 0; }

  // Streams the part through `stream`. REQUIRES has(name).
  void parse(const std::string& name, XmlStream& stream) {
    std::unique_ptr<zip_file_t, ZipFileClose> f(zip_fopen(zip_.get(), name.c_str(), 0));
    if (!f) throw unreadable(fmt::format("{} cannot be opened", name));
    char buf[64 * 1024];
    // Counts the bytes really unpacked, not the size the archive declares, and tests them before
    // the parser sees the block. A part is therefore stopped at most one 64 KiB buffer past the
    // limit.
    std::uint64_t total = 0;
    for (;;) {
      const zip_int64_t n = zip_fread(f.get(), buf, sizeof buf);
      if (n < 0) throw unreadable(fmt::format("{} cannot be unpacked", name));
      total += static_cast<std::uint64_t>(n);
      if (total > kMaxPartBytes) throw unreadable(fmt::format("{} is too large", name));
      // The empty read at the end is fed too, with the last-block flag set, so the parser learns
      // that the document is over and can refuse one that stops half way.
      stream.feed(std::string_view(buf, static_cast<std::size_t>(n)), n == 0);
      if (n == 0) return;
    }
  }

 private:
  std::unique_ptr<zip_t, ZipClose> zip_;
};

// Adds the part's name to whatever goes wrong in it. An error thrown by a handler is wrapped as
// well unless it already has the unreadable() wording, which is why xlsx_sheet_grid keeps its "too
// large" message aside.
void parse_part(Archive& zip, const std::string& name, XmlHandlers handlers) {
  XmlStream stream(std::move(handlers));
  try {
    zip.parse(name, stream);
  } catch (const Error& e) {
    if (std::string_view(e.text()).starts_with("The file is not")) throw;
    throw unreadable(fmt::format("{}: {}", name, e.text()));
  }
}

// Keeps the trailing slash, so that a relative name can simply be appended: "xl/workbook.xml"
// gives "xl/", and a part at the root gives an empty folder.
std::string folder_of(const std::string& path) {
  const std::size_t slash = path.rfind('/');
  return slash == std::string::npos ? "" : path.substr(0, slash + 1);
}

// A relationship target against the folder of its source part.
std::string resolve(const std::string& base_folder, std::string_view target) {
  // A target with a leading slash counts from the package root, any other from the source part's
  // folder. Part names in the archive have no leading slash, so it is dropped.
  std::string joined =
      target.starts_with("/") ? std::string(target.substr(1)) : base_folder + std::string(target);
  std::vector<std::string> parts;
  std::size_t at = 0;
  // Walks the segments, dropping empty ones and "."; ".." removes the one before it and does
  // nothing at the root. With base "xl/" and target "../data/a.xml" the parts go xl, (none), data,
  // a.xml, giving "data/a.xml". The last segment sets `at` to size + 1, which ends the loop.
  while (at <= joined.size()) {
    std::size_t slash = joined.find('/', at);
    if (slash == std::string::npos) slash = joined.size();
    std::string seg = joined.substr(at, slash - at);
    if (seg == "..") {
      if (!parts.empty()) parts.pop_back();
    } else if (!seg.empty() && seg != ".") {
      parts.push_back(seg);
    }
    at = slash + 1;
  }
  return core::join(parts, "/");
}

// Id → target of a relationships part (empty when the part is missing).
std::map<std::string, std::string> relationships(Archive& zip, const std::string& part,
                                                 const std::string& type_suffix = "") {
  std::map<std::string, std::string> out;
  if (!zip.has(part)) return out;
  parse_part(zip, part,
             {[&](std::string_view name, const XmlAttrs& a) {
                if (name != "Relationship") return;
                std::string_view type = xml_attr(a, "Type");
                // Only the end of the type is compared, because the namespace in front of it
                // differs between the Transitional and Strict forms of the format.
                if (!type_suffix.empty() && !type.ends_with(type_suffix)) return;
                out[std::string(xml_attr(a, "Id"))] = std::string(xml_attr(a, "Target"));
              },
              nullptr, nullptr});
  return out;
}

struct SheetEntry {
  std::string name;
  std::string part;
};

struct Workbook {
  std::string part;
  std::vector<SheetEntry> sheets;
};

Workbook read_workbook(Archive& zip) {
  Workbook wb;
  // The package's root relationships name the workbook part; the usual path is only the fallback
  // when they name none.
  for (const auto& [id, target] : relationships(zip, "_rels/.rels", "/officeDocument"))
    wb.part = resolve("", target);
  if (wb.part.empty()) wb.part = "xl/workbook.xml";
  if (!zip.has(wb.part)) throw unreadable("it has no workbook part");
  const std::string folder = folder_of(wb.part);
  // A part's relationships lie in a _rels folder beside it, under its own name plus ".rels":
  // "xl/workbook.xml" has "xl/_rels/workbook.xml.rels".
  auto rels = relationships(zip, folder + "_rels/" + wb.part.substr(folder.size()) + ".rels");
  parse_part(zip, wb.part,
             {[&](std::string_view name, const XmlAttrs& a) {
                if (name != "sheet") return;
                SheetEntry s;
                s.name = std::string(xml_attr(a, "name"));
                auto it = rels.find(std::string(xml_attr(a, "id")));
                // A sheet whose id has no relationship keeps an empty part. It is still listed by
                // name, and is refused only when xlsx_sheet_grid is asked to read it.
                if (it != rels.end()) s.part = resolve(folder, it->second);
                wb.sheets.push_back(std::move(s));
              },
              nullptr, nullptr});
  return wb;
}

int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// The UTF-16 unit of an "_xHHHH_" escape at `at`, or -1.
int escaped_unit(std::string_view s, std::size_t at) {
  // The length is tested first, so the indexing after it stays within the text. The caller may
  // therefore ask at the very end of the text when it looks for a second surrogate, and gets -1.
  if (at + 7 > s.size() || s[at] != '_' || s[at + 1] != 'x' || s[at + 6] != '_') return -1;
  int v = 0;
  for (std::size_t k = at + 2; k < at + 6; ++k) {
    const int d = hex_value(s[k]);
    if (d < 0) return -1;
    v = v * 16 + d;
  }
  return v;
}

// Workbook text carries characters XML cannot hold (a carriage return,
// control characters) as "_xHHHH_", and a literal "_x" as "_x005F_x".
std::string unescape_xstring(std::string_view s) {
  if (s.find("_x") == std::string_view::npos) return std::string(s);
  std::string out;
  std::size_t i = 0;
  while (i < s.size()) {
    int unit = s[i] == '_' ? escaped_unit(s, i) : -1;
    if (unit < 0) {
      out += s[i++];
      continue;
    }
    std::size_t used = 7;
    char32_t cp = static_cast<char32_t>(unit);
    // A character beyond the 16-bit range is written as two escapes, a high and a low surrogate.
    // "_xD83D__xDE00_" gives 0x10000 + (0x3D << 10) + 0x200 = 0x1F600, and 14 characters are
    // consumed. A surrogate without its partner has no UTF-8 form, so its escape stays in the text
    // as written.
    if (unit >= 0xD800 && unit <= 0xDBFF) {
      const int low = escaped_unit(s, i + 7);
      if (low < 0xDC00 || low > 0xDFFF) {
        out += s[i++];
        continue;
      }
      cp = 0x10000 + ((static_cast<char32_t>(unit) - 0xD800) << 10) +
           (static_cast<char32_t>(low) - 0xDC00);
      used = 14;
    } else if (unit >= 0xDC00 && unit <= 0xDFFF) {
      out += s[i++];
      continue;
    }
    core::append_utf8(out, cp);
    // Steps past the whole escape, so a decoded underscore is never read again as the start of
    // another: "_x005F_x000D_" becomes the literal "_x000D_", not a carriage return.
    i += used;
  }
  return out;
}

std::vector<std::string> shared_strings(Archive& zip, const Workbook& wb) {
  std::string part;
  for (const auto& [id, target] : relationships(
           zip, folder_of(wb.part) + "_rels/" + wb.part.substr(folder_of(wb.part).size()) + ".rels",
           "/sharedStrings"))
    part = resolve(folder_of(wb.part), target);
  if (part.empty()) part = folder_of(wb.part) + "sharedStrings.xml";
  std::vector<std::string> out;
  if (!zip.has(part)) return out;
  int phonetic = 0;
  bool in_t = false;
  parse_part(zip, part,
             {[&](std::string_view name, const XmlAttrs&) {
                // Each si element adds an entry, even one without text, because cells refer to
                // strings by position and a skipped entry would shift all later ones.
                if (name == "si") out.emplace_back();
                if (name == "rPh") ++phonetic;
                // Text inside rPh is a phonetic reading of the string, not part of it, and is left
                // out. The test for an empty list keeps out.back() valid when a t element comes
                // before the first si.
                if (name == "t") in_t = phonetic == 0 && !out.empty();
              },
              [&](std::string_view name) {
                if (name == "rPh") --phonetic;
                if (name == "t") in_t = false;
              },
              [&](std::string_view text) {
                if (in_t) out.back() += text;
              }});
  // Unescaped only once each string is complete: its text is appended piece by piece, and an
  // escape split between two pieces would not be recognised.
  for (auto& text : out) text = unescape_xstring(text);
  return out;
}

// Per cell format (the s attribute of a cell): it is the Text format, in
// which a blank cell is the empty text (core/file_forms.hpp).
std::vector<bool> text_formats(Archive& zip, const Workbook& wb) {
  const std::string folder = folder_of(wb.part);
  std::string part;
  for (const auto& [id, target] :
       relationships(zip, folder + "_rels/" + wb.part.substr(folder.size()) + ".rels", "/styles"))
    part = resolve(folder, target);
  if (part.empty()) part = folder + "styles.xml";
  std::vector<bool> out;
  if (!zip.has(part)) return out;
  bool in_cell_xfs = false;
  const std::string text_id = std::to_string(core::kXlsxTextFormat);
  parse_part(zip, part,
             {[&](std::string_view name, const XmlAttrs& a) {
                // A cell's s attribute indexes the xf entries of cellXfs alone. Other lists in the
                // styles part, such as cellStyleXfs, hold xf elements too, and counting them would
                // shift the index.
                if (name == "cellXfs") in_cell_xfs = true;
                if (in_cell_xfs && name == "xf") out.push_back(xml_attr(a, "numFmtId") == text_id);
              },
              [&](std::string_view name) {
                if (name == "cellXfs") in_cell_xfs = false;
              },
              nullptr});
  return out;
}

// "C5" → (5, 3); zeros where a part is missing or unreadable.
std::pair<std::uint64_t, std::uint64_t> cell_ref(std::string_view ref) {
  // Letters are read as base 26 with A as 1, in either case: "AA10" gives column 1 * 26 + 1 = 27
  // and row 10. The bounds in the loop conditions stop a very long reference before it can
  // overflow; the column then still fits the 32 bits a Cell has for it.
  std::uint64_t col = 0, row = 0;
  std::size_t i = 0;
  for (; i < ref.size() && ((ref[i] | 0x20) >= 'a' && (ref[i] | 0x20) <= 'z') && col < (1u << 20);
       ++i)
    col = col * 26 + static_cast<std::uint64_t>((ref[i] | 0x20) - 'a' + 1);
  for (; i < ref.size() && ref[i] >= '0' && ref[i] <= '9' && row < (1ull << 32); ++i)
    row = row * 10 + static_cast<std::uint64_t>(ref[i] - '0');
  return {row, col};
}

// Gives 0 for text that does not start with a number or is out of range, as from_chars then leaves
// `v` untouched. Callers read 0 as "no row given" or as the first cell format.
std::uint64_t number_attr(std::string_view text) {
  std::uint64_t v = 0;
  std::from_chars(text.data(), text.data() + text.size(), v);
  return v;
}

}  // namespace

std::string xlsx_number_text(double value) {
  // Whole numbers below 1e15 are exact in a double and fit a long long, so 3.0 is written "3" and
  // a negative zero "0".
  if (std::isfinite(value) && value == std::trunc(value) && std::fabs(value) < 1e15)
    return fmt::format("{}", static_cast<long long>(value));
  // Fixed notation keeps exponents out of the text, and without a precision to_chars writes the
  // shortest digits that read back as the same double: 0.1 stays "0.1", 1e20 becomes a 1 and
  // twenty zeros. The longest finite double needs fewer than 350 characters this way, so the
  // buffer is ample.
  char buf[512];
  auto res = std::to_chars(buf, buf + sizeof buf, value, std::chars_format::fixed);
  if (res.ec != std::errc()) return fmt::format("{}", value);
  return std::string(buf, res.ptr);
}

XlsxCell xlsx_cell_text(std::string_view type, std::string_view value) {
  if (type == "s" || type == "str" || type == "inlineStr" || type == "d") return std::string(value);
  if (type == "b") return std::string(value == "1" || value == "true" ? "true" : "false");
  if (type == "e") {
    static const std::pair<std::string_view, std::string_view> kinds[] = {
        {"#DIV/0!", "Div0"},  {"#N/A", "NA"},
        {"#NAME?", "Name"},   {"#NULL!", "Null"},
        {"#NUM!", "Num"},     {"#REF!", "Ref"},
        {"#VALUE!", "Value"}, {"#GETTING_DATA", "GettingData"}};
    for (const auto& [code, kind] : kinds)
      if (value == code) return "#ERR:" + std::string(kind);
    // A code outside the table keeps its own text: "#DIV/0!" becomes "#ERR:Div0", but "#SPILL!"
    // becomes "#ERR:#SPILL!".
    return "#ERR:" + std::string(value);
  }
  // Any other type, a missing one included, is taken as a number and rewritten in plain form; a
  // value that does not parse is passed on as it stands.
  auto number = core::parse_double(core::trim_ascii(value));
  if (!number) return std::string(value);
  return xlsx_number_text(*number);
}

std::vector<std::string> xlsx_sheet_names(std::string_view bytes) {
  Archive zip(bytes);
  std::vector<std::string> names;
  for (auto& s : read_workbook(zip).sheets) names.push_back(std::move(s.name));
  return names;
}

XlsxGrid xlsx_sheet_grid(std::string_view bytes, std::string_view sheet) {
  Archive zip(bytes);
  Workbook wb = read_workbook(zip);
  // The name must match exactly, case included; of two sheets with the same name the first is
  // taken.
  auto found = std::find_if(wb.sheets.begin(), wb.sheets.end(),
                            [&](const SheetEntry& s) { return s.name == sheet; });
  if (found == wb.sheets.end())
    throw Error(fmt::format("The workbook has no sheet \"{}\".", sheet));
  if (found->part.empty() || !zip.has(found->part))
    throw unreadable(fmt::format("the part of sheet \"{}\" is missing", sheet));
  const std::vector<std::string> strings = shared_strings(zip, wb);
  const std::vector<bool> text_format = text_formats(zip, wb);

  // A cell that names a shared string keeps the index until the grid is
  // built; the limits are counted as cells arrive, so a small file that
  // names one long string a million times stops early.
  // Texts of their own go to one arena, so a cell costs 24 bytes.
  constexpr std::uint32_t kShared = UINT32_MAX;
  struct Cell {
    std::uint64_t row;
    std::uint64_t at;  // into `arena`, or the shared string's index
    std::uint32_t col;
    std::uint32_t length;  // kShared for a shared string
  };
  std::vector<Cell> cells;
  std::string arena;
  std::uint64_t text_bytes = 0;
  std::optional<std::string> too_large;  // answered as it stands, not as unreadable
  // Called before a cell is stored, so both limits hold for what is kept. A shared string of 1,000
  // bytes named by 600,000 cells counts 600,000,000 bytes, over the limit of 536,870,912, although
  // the file holds it once.
  auto count = [&](std::size_t bytes) {
    if (cells.size() >= kMaxGridCells)
      too_large =
          fmt::format("The sheet has more than {} cells; it is too large to read.", kMaxGridCells);
    text_bytes += bytes;
    if (text_bytes > kMaxGridTextBytes)
      too_large = fmt::format(
          "The sheet's cells hold more than {} MB of text; it is too large "
          "to read.",
          kMaxGridTextBytes >> 20);
    if (too_large) throw Error(*too_large);
  };
  // count() comes first: it refuses any text over 512 MB, so a length always fits 32 bits and can
  // never equal kShared. The cell must record arena.size() before the append, since that is where
  // its text will start.
  auto add_text = [&](std::uint64_t r, std::uint64_t c, std::string_view text) {
    count(text.size());
    cells.push_back(
        {r, arena.size(), static_cast<std::uint32_t>(c), static_cast<std::uint32_t>(text.size())});
    arena.append(text);
  };
  auto add_shared = [&](std::uint64_t r, std::uint64_t c, std::size_t index) {
    count(strings[index].size());
    cells.push_back({r, index, static_cast<std::uint32_t>(c), kShared});
  };
  // Parser state kept between the handlers: the position of the last cell, and what has been
  // gathered of the current one. The cell is stored when its c element ends.
  std::uint64_t row = 0, col = 0;
  std::string type, value;
  bool in_cell = false, in_v = false, in_is_t = false, has_value = false, text_styled = false;
  int in_is = 0, phonetic = 0;
  try {
    parse_part(zip, found->part,
               {[&](std::string_view name, const XmlAttrs& a) {
                  if (name == "row") {
                    const std::uint64_t r = number_attr(xml_attr(a, "r"));
                    // Row and cell references are optional in the format, so a missing one means
                    // the next position. After C5 a cell without a reference is D5; a row without
                    // a number follows the one before it. A cell's own reference overrides the
                    // row's number, and positions start at 1, never 0.
                    row = r ? r : row + 1;
                    col = 0;
                  } else if (name == "c") {
                    auto [r, c] = cell_ref(xml_attr(a, "r"));
                    if (r) row = r;
                    if (row == 0) row = 1;
                    col = c ? c : col + 1;
                    type = std::string(xml_attr(a, "t"));
                    const std::uint64_t style = number_attr(xml_attr(a, "s"));
                    text_styled = style < text_format.size() && text_format[style];
                    value.clear();
                    in_cell = true;
                    has_value = false;
                  } else if (in_cell && name == "v") {
                    in_v = true;
                    has_value = true;
                  } else if (in_cell && name == "is") {
                    ++in_is;
                    has_value = true;
                  } else if (in_is && name == "rPh") {
                    ++phonetic;
                  } else if (in_is && name == "t") {
                    in_is_t = phonetic == 0;
                  }
                },
                [&](std::string_view name) {
                  if (name == "v") in_v = false;
                  if (name == "t") in_is_t = false;
                  if (name == "rPh" && phonetic) --phonetic;
                  if (name == "is" && in_is) --in_is;
                  if (name != "c" || !in_cell) return;
                  in_cell = false;
                  // A cell that holds only formatting is left out, so it does not widen the used
                  // range. In the Text format it is stored as an empty text instead, which keeps
                  // it distinct from a cell with no value.
                  if (!has_value) {
                    if (text_styled) add_text(row, col, {});
                    return;
                  }
                  if (type == "s") {
                    std::uint64_t at = 0;
                    auto t = core::trim_ascii(value);
                    auto res = std::from_chars(t.data(), t.data() + t.size(), at);
                    // This check is what makes the index usable without another one, both in
                    // count() and when the grid is filled.
                    if (res.ec != std::errc() || at >= strings.size())
                      throw unreadable(fmt::format("a cell names shared string {}", value));
                    add_shared(row, col, static_cast<std::size_t>(at));
                  } else {
                    // Only text typed as such can carry "_xHHHH_" escapes. Shared strings were
                    // already unescaped when loaded, and doing it twice would spoil a literal
                    // "_x".
                    const bool text = in_is || type == "inlineStr" || type == "str";
                    // xlsx_cell_text gives every cell with a value a text.
                    add_text(row, col,
                             *xlsx_cell_text(in_is ? "inlineStr" : type,
                                             text ? unescape_xstring(value) : value));
                  }
                },
                [&](std::string_view text) {
                  // Text elsewhere in a cell is ignored, notably a formula in its f element: the
                  // result stored in v is what gets read.
                  if (in_v || in_is_t) value += text;
                }});
  } catch (const Error&) {
    // parse_part has by now wrapped the limit's message as an unreadable workbook. The file is
    // readable, only too large, so the plain message is thrown in its place.
    if (too_large) throw Error(*too_large);
    throw;
  }

  XlsxGrid grid;
  if (cells.empty()) return grid;
  // Finds the smallest rectangle around the stored cells. Cells B3 and D4 give rows 3 to 4 and
  // columns 2 to 4, so a grid of 2 by 3 with B3 at [0][0] and D4 at [1][2].
  std::uint64_t r0 = UINT64_MAX, c0 = UINT64_MAX, r1 = 0, c1 = 0;
  for (const auto& c : cells) {
    r0 = std::min(r0, c.row);
    r1 = std::max(r1, c.row);
    c0 = std::min<std::uint64_t>(c0, c.col);
    c1 = std::max<std::uint64_t>(c1, c.col);
  }
  const std::uint64_t height = r1 - r0 + 1, width = c1 - c0 + 1;
  // Two distant cells are enough to span a huge range, so the area is tested before memory is
  // taken. Dividing avoids an overflow in height * width: at 16,384 columns the most rows allowed
  // is 20,000,000 / 16,384 = 1,220.
  if (width > kMaxGridCells || height > kMaxGridCells / width)
    throw Error(fmt::format("The sheet's used range ({} rows, {} columns) is too large to read.",
                            height, width));
  // Positions without a stored cell stay unset. Cells are copied in the order they were read, so
  // if two have the same position the later one wins.
  grid.assign(height, std::vector<XlsxCell>(width));
  for (const auto& c : cells)
    grid[c.row - r0][c.col - c0] =
        c.length == kShared ? strings[c.at] : std::string(arena, c.at, c.length);
  return grid;
}

// Row numbers count from 1 within the given grid. For one from xlsx_sheet_grid, row 1 is the first
// used row, which need not be row 1 of the sheet.
XlsxPreview xlsx_preview(XlsxGrid grid, std::uint32_t header_row, std::uint32_t first_data_row,
                         std::uint32_t max_rows) {
  XlsxPreview p;
  const std::size_t width = grid.empty() ? 0 : grid[0].size();
  // Header row 0 means there is none, and the columns are named col1, col2 and so on; a blank
  // header cell gets the same kind of name. A header row past the end of the grid leaves the
  // headers empty.
  if (header_row == 0) {
    for (std::size_t i = 0; i < width; ++i) p.headers.push_back(fmt::format("col{}", i + 1));
  } else if (header_row <= grid.size()) {
    const auto& h = grid[header_row - 1];
    // Headers are copied, not moved, because the same row may also be among the data rows moved
    // out below.
    for (std::size_t i = 0; i < h.size(); ++i)
      p.headers.push_back(h[i] ? *h[i] : fmt::format("col{}", i + 1));
  }
  // A first data row of 0 counts as 1. With 10 rows, first data row 2 and at most 5 wanted, `from`
  // is 1, total_rows 9 and `to` 6, so 5 rows are returned while the total still counts all the
  // data. Clamping to the grid's size keeps the iterators valid when the first data row lies past
  // the end.
  const std::size_t skip = first_data_row > 1 ? first_data_row - 1 : 0;
  const std::size_t from = std::min<std::size_t>(skip, grid.size());
  p.total_rows = grid.size() - from;
  const std::size_t to = from + std::min<std::size_t>(max_rows, grid.size() - from);
  p.rows.assign(std::make_move_iterator(grid.begin() + static_cast<std::ptrdiff_t>(from)),
                std::make_move_iterator(grid.begin() + static_cast<std::ptrdiff_t>(to)));
  return p;
}

}  // namespace quorsql::import
