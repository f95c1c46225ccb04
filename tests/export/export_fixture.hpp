// Helpers of the export tests: option records, whole-file reads, and the
// independent readers (python3's zipfile, csv and xml modules; xmllint)
// that check the files the exports write.
#pragma once

#include <cstdlib>
#include <filesystem>
#include <string>

#include <gtest/gtest.h>

#include "core/files.hpp"
#include "records/options.hpp"
#include "scripting/script_runner.hpp"
#include "support/testenv.hpp"

namespace quorsql::exports::testing {

using scripting::testing::run_command;
using scripting::testing::shell_quote;

// Points the program's private temporary folder (TMPDIR) into a folder of
// this test while it lives, so checks on spool files see only this test's
// files even when other test processes export at the same time.
class OwnTempFolder {
 public:
  OwnTempFolder() {
    if (const char* old = std::getenv("TMPDIR")) old_ = old;
    ::setenv("TMPDIR", dir_.path().c_str(), 1);
  }
  ~OwnTempFolder() {
    if (old_.empty())
      ::unsetenv("TMPDIR");
    else
      ::setenv("TMPDIR", old_.c_str(), 1);
  }
  OwnTempFolder(const OwnTempFolder&) = delete;
  OwnTempFolder& operator=(const OwnTempFolder&) = delete;

 private:
  testenv::TempDir dir_;
  std::string old_;
};

inline records::ExportOptions options_for(const std::string& format) {
  records::ExportOptions o;
  o.format = format;
  return o;
}

inline std::string slurp(const std::filesystem::path& p) { return core::read_file(p); }

// Runs a python3 program (given as text) with the arguments; answers its
// output and fails the test when it exits non-zero.
inline std::string python(const std::string& program, const std::string& args) {
  const auto r = run_command("/usr/bin/python3 -c " + shell_quote(program) + " " + args);
  EXPECT_EQ(r.status, 0) << r.output;
  return r.output;
}

// The cells of the first sheet of an XLSX file, read with zipfile and
// ElementTree: one line per row, cells "t:value" joined by "|" where t is
// "s" for a string (inline or shared) and "n" for a number.
inline std::string xlsx_cells(const std::filesystem::path& file) {
  static const char* kProgram = R"PY(
import re, sys, zipfile, xml.etree.ElementTree as ET
# OOXML writes characters XML cannot carry as _xHHHH_; readers decode them.
def x(s): return re.sub('_x([0-9A-Fa-f]{4})_', lambda m: chr(int(m.group(1), 16)), s)
ns = {'m': 'http://schemas.openxmlformats.org/spreadsheetml/2006/main'}
z = zipfile.ZipFile(sys.argv[1])
shared = []
if 'xl/sharedStrings.xml' in z.namelist():
    for si in ET.fromstring(z.read('xl/sharedStrings.xml')).findall('m:si', ns):
        shared.append(''.join(t.text or '' for t in si.iter('{%s}t' % ns['m'])))
sheet = ET.fromstring(z.read('xl/worksheets/sheet1.xml'))
for row in sheet.iter('{%s}row' % ns['m']):
    out = []
    for c in row.findall('m:c', ns):
        t = c.get('t')
        if t == 'inlineStr':
            out.append('s:' + x(''.join(t.text or '' for t in c.iter('{%s}t' % ns['m']))))
        elif t == 's':
            out.append('s:' + x(shared[int(c.find('m:v', ns).text)]))
        else:
            out.append('n:' + c.find('m:v', ns).text)
    sys.stdout.write('|'.join(out).encode('unicode_escape').decode() + '\n')
)PY";
  return python(kProgram, shell_quote(file.string()));
}

// The entries of a ZIP file in order ("name method" per line, then the
// mimetype entry's bytes) and the
// table cells of its content.xml ("t:text" joined by "|", t "s" string,
// "f" float with its office:value, "e" empty).
inline std::string ods_cells(const std::filesystem::path& file) {
  static const char* kProgram = R"PY(
import sys, zipfile, xml.etree.ElementTree as ET
z = zipfile.ZipFile(sys.argv[1])
for i in z.infolist():
    print(i.filename, i.compress_type)
print(repr(z.read('mimetype')))
T = '{urn:oasis:names:tc:opendocument:xmlns:table:1.0}'
O = '{urn:oasis:names:tc:opendocument:xmlns:office:1.0}'
X = '{urn:oasis:names:tc:opendocument:xmlns:text:1.0}'
root = ET.fromstring(z.read('content.xml'))
for row in root.iter(T + 'table-row'):
    out = []
    for c in row.findall(T + 'table-cell'):
        p = c.find(X + 'p')
        text = p.text or '' if p is not None else ''
        kind = c.get(O + 'value-type')
        if kind == 'float':
            out.append('f:' + c.get(O + 'value') + '=' + text)
        elif kind == 'string':
            out.append('s:' + text)
        else:
            out.append('e:')
    sys.stdout.write('|'.join(out).encode('unicode_escape').decode() + '\n')
)PY";
  return python(kProgram, shell_quote(file.string()));
}

// xmllint's verdict on the content.xml of an ODS package: "" when it is
// well-formed, else xmllint's complaint.
inline std::string ods_content_lint(const std::filesystem::path& file) {
  const auto r = run_command("/usr/bin/python3 -c " +
                             shell_quote("import sys, zipfile; sys.stdout.buffer.write("
                                         "zipfile.ZipFile(sys.argv[1]).read('content.xml'))") +
                             " " + shell_quote(file.string()) + " | xmllint --noout -");
  return r.status == 0 ? r.output : "status " + std::to_string(r.status) + ": " + r.output;
}

}  // namespace quorsql::exports::testing
