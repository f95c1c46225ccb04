// Stands in for the kelvo add-on in the tests. It speaks the statements the
// program writes (USE, BEGIN PATCH, INSERT INTO EDGES, SAVE PATCH, APPLY
// PATCH, INFER, and PRINT for console tests) and the two conversion command
// lines, and can misbehave on request.
//
// Environment:
//   FAKE_KELVO_LOG   folder that receives "cwd", "argc" and "arg1", "arg2"...
//   FAKE_KELVO_MODE  speak (default) | print | big_stderr | no_index
//                    | fail_silently
//   print mode: FAKE_KELVO_OUT / FAKE_KELVO_ERR name files copied to the
//   two streams byte for byte, FAKE_KELVO_EXIT the exit code.
//
// A fact whose entity starts with "?" is not confirmed; one starting with
// "!" is confirmed by a line without a blank after "Inserted:".
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include <boost/json.hpp>

namespace fs = std::filesystem;
namespace json = boost::json;

namespace {

// Acts out one call of the add-on: `main` records the call, lets the mode variable replace or
// disturb the normal behaviour, then hands the arguments to `kvq` or `convert`. A script is cut
// into statements that run in order over facts held in memory, and the printed lines are what the
// caller has to interpret. Nothing survives the process but the files it writes, so a later run
// learns earlier facts only by reading a saved patch.
std::string env(const char* name, const char* fallback = "") {
  const char* v = std::getenv(name);
  return v ? v : fallback;
}

// A file that cannot be opened reads as empty text, with no error.
std::string slurp(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

void spill(const fs::path& path, const std::string& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << bytes;
}

void log_call(int argc, char** argv) {
  const std::string dir = env("FAKE_KELVO_LOG");
  // Without a log folder the call leaves no trace and carries on.
  if (dir.empty()) return;
  fs::create_directories(dir);
  spill(fs::path(dir) / "cwd", fs::current_path().string());
  // The program name is not counted. Files from an earlier, longer call stay in the folder, so
  // after 8 arguments and then 2, this number tells that arg3 to arg8 are stale.
  spill(fs::path(dir) / "argc", std::to_string(argc - 1));
  for (int i = 1; i < argc; ++i) spill(fs::path(dir) / ("arg" + std::to_string(i)), argv[i]);
}

struct Fact {
  std::string entity, relation, target;
};

std::string trim(std::string s) {
  const char* ws = " \t\r\n";
  // For an all-blank text this erases everything; the next line then finds nothing, and npos + 1
  // wraps to 0, which is harmless on an empty string.
  s.erase(0, s.find_first_not_of(ws));
  s.erase(s.find_last_not_of(ws) + 1);
  return s;
}

// The texts between double quotes, in order.
std::vector<std::string> quoted(const std::string& stmt) {
  std::vector<std::string> out;
  size_t i = 0;
  while ((i = stmt.find('"', i)) != std::string::npos) {
    const size_t j = stmt.find('"', i + 1);
    // An opening quote without a partner ends the scan, and the text after it is dropped.
    if (j == std::string::npos) break;
    out.push_back(stmt.substr(i + 1, j - i - 1));
    // Steps past the closing quote, which would otherwise be taken for the next opening one.
    i = j + 1;
  }
  return out;
}

// Statements end at a ";" outside double quotes.
std::vector<std::string> statements(const std::string& script) {
  std::vector<std::string> out;
  std::string cur;
  bool in_quotes = false;
  for (char c : script) {
    // There are no escapes: a quote after a backslash toggles too. Quotes stay in the statement
    // because `quoted` needs them later.
    if (c == '"') in_quotes = !in_quotes;
    if (c == ';' && !in_quotes) {
      out.push_back(trim(cur));
      cur.clear();
    } else {
      cur += c;
    }
  }
  // The last statement may lack its ";", while blank text after the final one adds nothing.
  if (!trim(cur).empty()) out.push_back(trim(cur));
  return out;
}

// INFER compares prompts for exact equality, so this wording must match the caller's. Entity
// France with relation capital_city gives "The capital city of France is".
std::string prompt_of(const Fact& f) {
  std::string r = f.relation;
  for (char& c : r)
    if (c == '-' || c == '_') c = ' ';
  return "The " + r + " of " + f.entity + " is";
}

std::vector<Fact> read_patch(const std::string& path) {
  std::vector<Fact> out;
  json::value v = json::parse(slurp(path));
  for (const auto& op : v.at("operations").as_array()) {
    const auto& o = op.as_object();
    if (o.at("op").as_string() != "insert") continue;
    out.push_back({std::string(o.at("entity").as_string()),
                   std::string(o.at("relation").as_string()),
                   std::string(o.at("target").as_string())});
  }
  return out;
}

int kvq(const std::string& script) {
  // `known` feeds INFER, while `patch` is what SAVE PATCH writes. An insert goes into both, an
  // applied patch only into `known`.
  std::vector<Fact> known;
  std::string patch_path;
  std::vector<Fact> patch;
  for (const std::string& stmt : statements(script)) {
    const auto q = quoted(stmt);
    if (stmt.rfind("USE ", 0) == 0) {
      if (q.empty() || !fs::is_regular_file(fs::path(q[0]) / "index.json")) {
        std::cerr << "cannot open vindex " << (q.empty() ? "" : q[0]) << "\n";
        return 1;
      }
      std::cout << "Using " << q[0] << "\n";
    } else if (stmt.rfind("BEGIN PATCH ", 0) == 0) {
      patch_path = q.at(0);
      // Loading the existing file first makes a later save write old and new facts together
      // instead of replacing the old ones.
      if (fs::exists(patch_path)) patch = read_patch(patch_path);
    } else if (stmt.rfind("INSERT INTO EDGES ", 0) == 0) {
      Fact f{q.at(0), q.at(1), q.at(2)};
      // A skipped fact enters neither list, so it is neither saved nor found by INFER.
      if (f.entity.rfind("?", 0) == 0) {
        std::cout << "Skipped: " << f.entity << "\n";
        continue;
      }
      patch.push_back(f);
      known.push_back(f);
      if (f.entity.rfind("!", 0) == 0)
        std::cout << "Inserted:" << f.entity << "\n";
      else
        std::cout << "  Inserted: " << f.entity << " \u2014 " << f.relation << " \u2192 "
                  << f.target << "\n";
    } else if (stmt == "SAVE PATCH") {
      json::array ops;
      for (const Fact& f : patch)
        ops.push_back({{"op", "insert"},
                       {"entity", f.entity},
                       {"relation", f.relation},
                       {"target", f.target}});
      spill(patch_path, json::serialize(json::object{{"version", 1}, {"operations", ops}}));
      std::cout << "Saved " << patch_path << "\n";
    } else if (stmt.rfind("APPLY PATCH ", 0) == 0) {
      for (const Fact& f : read_patch(q.at(0))) known.push_back(f);
      std::cout << "Applied " << q.at(0) << "\n";
    } else if (stmt.rfind("INFER ", 0) == 0) {
      const std::string prompt = q.at(0);
      // The last "TOP " is taken, so the same word inside the prompt does no harm when the real
      // one follows it.
      const int top = std::stoi(stmt.substr(stmt.rfind("TOP ") + 4));
      std::vector<std::string> tokens = {"the",  "a",      "Paris",  "London",   "Rome",
                                         "it",   "one",    "two",    "three",    "four",
                                         "five", "six",    "seven",  "eight",    "nine",
                                         "ten",  "eleven", "twelve", "thirteen", "fourteen"};
      // Each match goes to the front, so of two facts with the same prompt the later one ranks
      // first.
      for (const Fact& f : known)
        if (prompt_of(f) == prompt) tokens.insert(tokens.begin(), f.target);
      // `top` may not exceed the 20 fixed words plus the matches. The shares fall as 60.00, 30.00,
      // 20.00.
      for (int rank = 1; rank <= top; ++rank) {
        char pct[32];
        std::snprintf(pct, sizeof pct, "%.2f", 60.0 / rank);
        std::cout << rank << ". " << tokens[rank - 1] << " (" << pct << "%, logit 1.5)\n";
      }
    } else if (stmt.rfind("PRINT ", 0) == 0) {
      std::cout << q.at(0) << "\n";
    } else if (!stmt.empty()) {
      // The error goes to standard output and the run still ends with 0, so the caller has to
      // notice it by the text.
      std::cout << "Error: unknown statement: " << stmt << "\n";
    }
  }
  return 0;
}

int convert(const std::string& source, const std::string& target, const std::string& mode) {
  // Blank lines, indentation and a carriage return give the reader of the progress something
  // untidy to handle.
  std::cout << "Reading " << source << "\n\n   layer 1/2   \r\n";
  std::cout.flush();
  fs::create_directories(target);
  // Weights come before the index, so both failing modes leave a folder that has data but no
  // index.json.
  spill(fs::path(target) / "attn_weights.bin", std::string(64, 'w'));
  if (mode == "no_index") {
    std::cerr << "\n  conversion aborted: out of memory  \n";
    // Exit 0 despite the abort: only the error text and the absent index show it.
    return 0;
  }
  if (mode == "fail_silently") return 2;
  spill(fs::path(target) / "index.json", "{}");
  std::cout << "Wrote " << target << "\n";
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  // Logging comes first so that calls ending in print mode or in the usage text are recorded too.
  log_call(argc, argv);
  const std::string mode = env("FAKE_KELVO_MODE", "speak");
  if (mode == "print") {
    std::cout << slurp(env("FAKE_KELVO_OUT", "/dev/null"));
    std::cerr << slurp(env("FAKE_KELVO_ERR", "/dev/null"));
    return std::atoi(env("FAKE_KELVO_EXIT", "0").c_str());
  }
  if (mode == "big_stderr") {
    // A whole mebibyte before the first byte of output: more than any pipe holds.
    const std::string line(1023, 'e');
    // 1024 lines of 1023 characters plus a line break make 1048576 bytes. The call then goes on as
    // usual.
    for (int i = 0; i < 1024; ++i) std::cerr << line << '\n';
    std::cerr.flush();
  }
  std::vector<std::string> args(argv + 1, argv + argc);
  // The script must arrive as a single argument; if it were split, the count would differ and the
  // call would end in the usage text with 64.
  if (args.size() == 2 && args[0] == "kvq") return kvq(args[1]);
  if (args.size() == 8 && args[0] == "convert" && args[1] == "gguf-to-vindex" && args[3] == "-o" &&
      args[5] == "--level" && args[6] == "inference" && args[7] == "--f16")
    return convert(args[2], args[4], mode);
  if (args.size() == 4 && args[0] == "extract" && args[2] == "-o")
    return convert(args[1], args[3], mode);
  std::cerr
      << "usage: kelvo kvq SCRIPT | convert gguf-to-vindex SRC -o DST ... | extract SRC -o DST\n";
  return 64;
}
