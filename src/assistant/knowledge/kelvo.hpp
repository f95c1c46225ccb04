// Where the knowledge add-on and its data live: the add-on program `kelvo`,
// the data root "knowledge" in app data with its "models" and "patches"
// folders, and the rules that keep names from the user inside them.
// Nothing is cached: every call looks at the environment and the disk
// again, so these are safe from any thread.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace quorsql::assistant::knowledge {

namespace fs = std::filesystem;

inline constexpr std::string_view kNotInstalled = "The KELVO add-on is not installed";

// The add-on program, or nullopt when it is not installed. Looked for, in
// this order: $QUORSQL_KELVO_PATH; "kelvo" then "kelvo.exe" beside our own
// executable; the same names in <app data>/plugins/kelvo; the absolute
// folders of $PATH (executable files only). Only regular files count.
// Throws Error "app_data_dir: {}" when app data cannot be resolved and no
// other place holds the program.
std::optional<fs::path> find_kelvo();
// The same with the folder of our executable given (nullopt: unknown).
std::optional<fs::path> find_kelvo_in(const std::optional<fs::path>& exe_dir);
// find_kelvo(), throwing Error kNotInstalled when there is none.
fs::path require_kelvo();

// <app data>/knowledge and its "models" folder; created by nobody here.
// Throw Error "app_data_dir: {}" when app data cannot be resolved.
fs::path knowledge_root();
fs::path models_dir();

// True when `name` can stand as one path component: not empty-or-dot
// ("." and ".." refused), and free of "/", "\", ":" and NUL.
bool is_plain_name(std::string_view name);

// "Model '{}' was not found or has not been prepared"
std::string model_not_found_text(std::string_view model);

// <models>/<model>.vindex when it holds a regular file "index.json".
// Throws Error model_not_found_text(model) otherwise, or for a model name
// holding "/", "\", ":" or NUL (looked at nowhere).
fs::path model_dir(std::string_view model);
// <root>/patches/<model>; not checked or created. Throws Error
// model_not_found_text(model) for a name that is no plain name.
fs::path patches_dir(std::string_view model);

// `s` fit for the inside of a double-quoted KVQ string: "\" becomes "/"
// and '"' becomes "'"; the length stays the same.
std::string kvq_text(std::string_view s);
// A path as text, bytes that are no UTF-8 replaced by U+FFFD.
std::string path_text(const fs::path& p);
// A path as it goes between the quotes of a KVQ statement. Throws Error
// when kvq_text or the U+FFFD repair would change it, since the add-on
// would then open some other file than the one meant.
std::string kvq_path(const fs::path& p);

// "<system message> (os error N)"
std::string os_error_text(int code);

}  // namespace quorsql::assistant::knowledge
