// The user interface's files, packed into the program at build time from
// ui/dist: each stored gzip-compressed with its content type. The table is
// constant data; safe from any thread.
#pragma once

#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace quorsql::app::shell {

struct Asset {
  std::string_view path;          // "/index.html", "/assets/index-3f2a.js"
  std::string_view content_type;  // with charset for text types
  std::string_view gzip;          // the gzip-compressed bytes
  std::size_t size = 0;           // uncompressed size
};

// Every packed file. Empty when the interface was not built before the program.
std::span<const Asset> embedded_assets();

// The asset served for a request path (query and fragment already removed);
// "/" is the entry document. nullptr when there is none.
const Asset* find_asset(std::span<const Asset> assets, std::string_view path);

// The content type for a file name, by its extension.
std::string_view content_type_for(std::string_view file_name);

// Inflates gzip data. Throws quorsql::Error when it is not valid gzip.
std::string gunzip(std::string_view gzip);
// Compresses as gzip (best compression).
std::string gzip_compress(std::string_view data);

}  // namespace quorsql::app::shell
