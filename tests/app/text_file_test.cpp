/*
 * Checks the text encoder and the command that writes a text file with it. Encoder output is
 * compared as hex, first with glibc's iconv, then with expected bytes written out by hand where
 * iconv gives no direct reference: byte order marks, character references and refused labels. The
 * last test runs the command through the application's command table in a temporary folder. It
 * carries one file from step to step, so each check there depends on what the calls before it left
 * on disk.
 */
#include <iconv.h>
#include <sys/stat.h>

#include <fstream>

#include <gtest/gtest.h>

#include "app/all_commands.hpp"
#include "app/files/text_encoding.hpp"
#include "core/error.hpp"
#include "support/command_call.hpp"
#include "support/testenv.hpp"

namespace quorsql::app::files {
namespace {

namespace fs = std::filesystem;
using test::run_command;

// glibc's converter, as the independent reference.
std::string iconv_bytes(const std::string& to, const std::string& utf8) {
  // iconv_open takes the target first and the source second. It signals failure with -1 cast to
  // iconv_t, not with null. ADD_FAILURE does not leave the function, so the return keeps the bad
  // handle from being used.
  iconv_t cd = iconv_open(to.c_str(), "UTF-8");
  if (cd == reinterpret_cast<iconv_t>(-1)) {
    ADD_FAILURE() << "iconv lacks " << to;
    return {};
  }
  // Eight output bytes per input byte plus 16 leave room for the escape sequences of stateful
  // encodings. "abc 日本語 def" is 17 bytes of UTF-8 and gets 152 bytes of room.
  std::string in = utf8, out(utf8.size() * 8 + 16, '\0');
  char* ip = in.data();
  char* op = out.data();
  size_t il = in.size(), ol = out.size();
  // The call moves ip and op forward and lowers il and ol by what it used, so a later call carries
  // on where this one stopped.
  if (iconv(cd, &ip, &il, &op, &ol) == static_cast<size_t>(-1))
    ADD_FAILURE() << "iconv cannot encode for " << to;
  iconv(cd, nullptr, nullptr, &op, &ol);  // return to the initial shift state
  iconv_close(cd);
  // ol is the room still unused, so the difference is what was written. The cut has to come after
  // the reset call above, which may add a closing escape sequence.
  out.resize(out.size() - ol);
  return out;
}

std::string hex(const std::string& s) {
  static const char* d = "0123456789ABCDEF";
  std::string out;
  // The unsigned type matters: a plain char holding 0xE8 may be negative and would index outside
  // the digits. Here 0xE8 gives d[14] and d[8], so "E8 ".
  for (unsigned char c : s) {
    out += d[c >> 4];
    out += d[c & 15];
    out += ' ';
  }
  return out;
}

TEST(TextEncoding, LabelsMatchIconvByteForByte) {
  struct Case {
    const char* label;
    const char* iconv_name;
    const char* text;
  };
  // Some labels are paired with a wider table than their name suggests: iso-8859-1 and ascii with
  // CP1252, latin5 with CP1254, shift_jis with CP932 and gb2312 with GBK. That is why the
  // iso-8859-1 text can hold the euro sign and curly quotes.
  const Case cases[] = {
      {"windows-1250", "CP1250", "Čačak, Đurđevak, šuma € „navod“"},
      {"cp1250", "CP1250", "žaba"},
      {"latin2", "ISO-8859-2", "Čačak łódź"},
      {"ISO-8859-2", "ISO-8859-2", "Ščepan"},
      {"iso-8859-1", "CP1252", "café € “quotes” ž"},
      {"ascii", "CP1252", "plain ™"},
      {"windows-1251", "CP1251", "Привет, мир № 5"},
      {"koi8-r", "KOI8-R", "Привет"},
      {"koi8-u", "KOI8-U", "Привіт, ґанок"},
      {"cp866", "CP866", "Привет"},
      {"iso-8859-5", "ISO-8859-5", "Привет"},
      {"greek", "ISO-8859-7", "Καλημέρα"},
      {"windows-1253", "CP1253", "Καλημέρα"},
      {"latin5", "CP1254", "ğüşıöç İ"},
      {"iso-8859-15", "ISO-8859-15", "€ œ Ÿ"},
      {"windows-1255", "CP1255", "שלום"},
      {"windows-1256", "CP1256", "مرحبا"},
      {"windows-1257", "CP1257", "ąčęėįšųūž"},
      {"windows-874", "CP874", "ภาษาไทย"},
      {"iso-8859-13", "ISO-8859-13", "ąčęėįšųūž"},
      {"macintosh", "MACINTOSH", "café ñ"},
      {"x-mac-cyrillic", "MAC-CYRILLIC", "Привет"},
      {"shift_jis", "CP932", "日本語のテキスト、カタカナ"},
      {"euc-jp", "EUC-JP", "日本語のテキスト"},
      {"iso-2022-jp", "ISO-2022-JP", "abc 日本語 def"},
      {"gbk", "GBK", "中文文本"},
      {"gb2312", "GBK", "中文"},
      {"gb18030", "GB18030", "中文 😀 é"},
      {"big5", "BIG5", "繁體中文"},
      {"euc-kr", "EUC-KR", "한국어 텍스트"},
  };
  for (const Case& c : cases) {
    std::string got = encode_text(c.text, std::string(c.label));
    EXPECT_EQ(hex(got), hex(iconv_bytes(c.iconv_name, c.text))) << c.label;
  }
}

TEST(TextEncoding, ExactNamesAndUtf8Labels) {
  // One character each of one, two and four UTF-8 bytes. In UTF-16 the last one needs a surrogate
  // pair.
  const std::string text = "Až😀";
  const std::string utf8 = text;
  struct Case {
    std::optional<std::string> encoding;
    std::string bytes;
  };
  // Case decides for UTF-16: the exact name "utf-16le" gives a mark and two-byte units, while
  // "UTF-16LE" goes through the labels and gives UTF-8. The explicit length 10 is 2 for the mark,
  // 2 for A, 2 for ž and 4 for the pair; without it the string would end at the first zero byte.
  const Case cases[] = {
      {std::nullopt, utf8},
      {"utf-8", utf8},
      {"utf8", utf8},
      {"UTF-8", utf8},  // through the labels
      {" \tUtF8\n", utf8},
      {"utf-8-bom", "\xEF\xBB\xBF" + utf8},
      {"utf8-bom", "\xEF\xBB\xBF" + utf8},
      {"utf-16le", std::string("\xFF\xFE"
                               "A\0"
                               "\x7E\x01"
                               "\x3D\xD8\x00\xDE",
                               10)},
      // the standard's output encoding of UTF-16 and replacement is UTF-8
      {"UTF-16LE", utf8},
      {"utf-16", utf8},
      {"utf-16be", utf8},
      {"iso-2022-kr", utf8},
      {"replacement", utf8},
  };
  for (const Case& c : cases)
    EXPECT_EQ(hex(encode_text(text, c.encoding)), hex(c.bytes)) << c.encoding.value_or("<none>");
}

TEST(TextEncoding, UnrepresentableCharactersBecomeReferences) {
  struct Case {
    const char* label;
    std::string text;
    std::string bytes;
  };
  // References are decimal code points: 😀 is U+1F600, so 128512, and Ω is U+03A9, so 937. In
  // x-user-defined, U+F780 to U+F7FF map to the bytes 80 to FF, so é, which lies outside that
  // range, becomes a reference.
  const Case cases[] = {
      {"windows-1250", "č😀x", "\xE8&#128512;x"},
      {"windows-1252", "Ω1", "&#937;1"},
      {"latin1", "ｆ", "&#65350;"},  // no best-fit to plain "f"
      {"koi8-r", "Ça", "&#199;a"},
      {"shift_jis", "한", "&#54620;"},
      {"x-user-defined", "a\uF780\uF7FF\u00E9", "a\x80\xFF&#233;"},
  };
  for (const Case& c : cases)
    EXPECT_EQ(hex(encode_text(c.text, std::string(c.label))), hex(c.bytes)) << c.label;
  // ISO-2022-JP returns to ASCII before a reference and at the end.
  EXPECT_EQ(encode_text("日한", std::string("iso-2022-jp")), "\x1B$BF|\x1B(B&#54620;");
}

TEST(TextEncoding, UnknownLabels) {
  // The empty label is an error, unlike an absent one, which means UTF-8. Near misses such as
  // "utf_8" are refused too and not corrected.
  for (const char* bad : {"klingon", "utf-7", "", "windows1250", "utf_8"}) {
    try {
      encode_text("x", std::string(bad));
      ADD_FAILURE() << bad;
    } catch (const Error& e) {
      EXPECT_EQ(std::string(e.what()), std::string("Nepoznato enkodiranje: ") + bad);
    }
  }
  // The lookup ignores case and surrounding white space and answers the encoding's standard name.
  // Spaces inside a label still count, so the spaced-out latin1 is not found.
  EXPECT_EQ(encoding_for_label("  LATIN1 "), "windows-1252");
  EXPECT_EQ(encoding_for_label("ks_c_5601-1987"), "EUC-KR");
  EXPECT_EQ(encoding_for_label("l a t i n 1"), std::nullopt);
}

// Reads raw bytes with no decoding. A file that cannot be opened reads as an empty string, not as
// an error.
std::string slurp(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

TEST(WriteTextFile, WritesReplacesAndRefusesWithoutTouchingTheFile) {
  testenv::TempDir dir;
  fs::path p = dir / "out.txt";
  // extra is spliced in right after the content value, so it must be empty or begin with a comma.
  // The answer text is "null" on success and the error message on failure.
  auto call = [&](const std::string& extra) {
    return run_command(app_command_table(), "write_text_file",
                       R"({"path":")" + p.string() + R"(","content":"čA")" + extra + "}");
  };
  EXPECT_EQ(call("").answer.text, "null");
  EXPECT_EQ(slurp(p), "čA");
  EXPECT_EQ(call(R"(,"encoding":null)").answer.text, "null");
  EXPECT_EQ(slurp(p), "čA");
  EXPECT_EQ(call(R"(,"encoding":"windows-1250")").answer.text, "null");
  // č is the single byte E8 in windows-1250, so the file shrinks from three bytes to two and
  // nothing of the old content may remain. The literal is split because "\xE8A" would be read as
  // one longer hex escape.
  EXPECT_EQ(slurp(p),
            "\xE8"
            "A");

  auto out = call(R"(,"encoding":"klingon")");
  EXPECT_EQ(out.answer.text, "Nepoznato enkodiranje: klingon");
  EXPECT_EQ(slurp(p),
            "\xE8"
            "A")
      << "an unknown encoding leaves the file as it was";
  // A value of the wrong type is refused as a bad argument, with a message that names the argument
  // and the command, unlike an unknown label.
  out = call(R"(,"encoding":5)");
  EXPECT_EQ(out.answer.text,
            "invalid args `encoding` for command `write_text_file`: invalid type: integer `5`, "
            "expected a string");

  out = run_command(
      app_command_table(), "write_text_file",
      R"({"path":")" + (dir / "no" / "such" / "x.txt").string() + R"(","content":"x"})");
  EXPECT_EQ(out.answer.text, "No such file or directory (os error 2)") << "no folder is created";
  EXPECT_FALSE(fs::exists(dir / "no"));

  // A replaced file keeps its rights; a new one gets the usual 0666 less the umask.
  fs::permissions(p, fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read);
  // The rights set above are 0640, which differs from the 0644 a new file gets under a umask of
  // 022, so a file recreated without copying its rights would show.
  ASSERT_EQ(call("").answer.text, "null");
  EXPECT_EQ(fs::status(p).permissions() & fs::perms::all,
            fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read);
  // The umask can only be read by setting it, so the next line puts the old value back at once.
  mode_t mask = ::umask(022);
  ::umask(mask);
  fs::path fresh = dir / "fresh.txt";
  ASSERT_EQ(run_command(app_command_table(), "write_text_file",
                        R"({"path":")" + fresh.string() + R"(","content":""})")
                .answer.text,
            "null");
  // With a umask of 022 this expects 0666 & ~022, which is 0644.
  EXPECT_EQ(static_cast<unsigned>(fs::status(fresh).permissions() & fs::perms::all), 0666u & ~mask);

  // A link is written through, so it stays a link.
  fs::path link = dir / "link.txt";
  fs::create_symlink(p, link);
  // Writing a new file and renaming it over this path would replace the link itself and leave p
  // with its old content. The two checks below rule that out.
  ASSERT_EQ(run_command(app_command_table(), "write_text_file",
                        R"({"path":")" + link.string() + R"(","content":"via link"})")
                .answer.text,
            "null");
  EXPECT_TRUE(fs::is_symlink(link));
  EXPECT_EQ(slurp(p), "via link");
}

}  // namespace
}  // namespace quorsql::app::files
