// Reading the arguments of one command by the dispatcher's rules.
//
// A body reads its arguments in the order of its parameters; the first one
// that fails throws quorsql::Error with the "invalid args" text and the body
// goes no further, so the first failing argument is the one reported.
//   - Keys are matched exactly (camelCase as sent); keys nobody asks for are
//     ignored, a key in another spelling (snake_case) counts as absent.
//   - required<T>: absent fails with "command {} missing required key {}".
//   - optional<T>: absent or null is "not given" (nullopt).
//   - a present value the records reader refuses fails with the reader's
//     own description of the problem.
//   - a bytes payload fails the first argument read.
// An Args object belongs to one invocation and one thread.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <boost/json/value.hpp>

#include "core/error.hpp"
#include "core/table_feed.hpp"
#include "core/text_table.hpp"
#include "core/window_session.hpp"
#include "records/read.hpp"

namespace quorsql::command {

// "invalid args `{key}` for command `{command}`: {detail}", the refusal of
// an argument, also where a transport reads one for the body.
Error invalid_arg(std::string_view command, std::string_view key, std::string_view detail);

class Args {
 public:
  // `payload` is the invocation's payload (nullopt for a bytes payload).
  // REQUIRES: `payload` outlives this object.
  Args(std::string_view command, const std::optional<boost::json::value>& payload)
      : command_(command), payload_(payload) {}
  // The same for a payload that take() may move values out of, with the
  // arguments the transport read as tables (none: nullptr).
  Args(std::string_view command, std::optional<boost::json::value>& payload,
       std::vector<std::pair<std::string, std::shared_ptr<core::TableFeed>>>* tables = nullptr)
      : command_(command), payload_(payload), movable_(&payload), tables_(tables) {}
  Args(const Args&) = delete;
  Args& operator=(const Args&) = delete;

  const std::string& command() const { return command_; }

  // The window whose call this is, for work that ends with it; nullptr
  // when none (a test, the scheduler).
  const std::shared_ptr<core::WindowSession>& window() const { return window_; }
  void set_window(std::shared_ptr<core::WindowSession> window) { window_ = std::move(window); }

  template <typename T>
  T required(std::string_view key) const {
    const boost::json::value* v = lookup(key);
    if (v == nullptr) throw missing_key(key);
    return read_as<T>(key, *v);
  }

  template <typename T>
  std::optional<T> optional(std::string_view key) const {
    const boost::json::value* v = lookup(key);
    if (v == nullptr || v->is_null()) return std::nullopt;
    return read_as<T>(key, *v);
  }

  // The raw value of `key`, or nullptr when absent. Applies the bytes-payload
  // rule like the readers above.
  const boost::json::value* lookup(std::string_view key) const;

  // The raw value of `key`, moved out of the payload (null stays in its
  // place), for a body that keeps a large argument in a form of its own and
  // so need not hold the request beside it. Absent fails as required<T>
  // does. From a payload given as const the value is copied.
  boost::json::value take(std::string_view key);

  // The list of rows of texts or nulls under `key` as a table: the one the
  // transport read (waiting for all of its rows), else read from the JSON
  // value (let go of row by row). Absent fails as required<T> does; another
  // shape fails with the records reader's text for a list of rows of
  // optional texts.
  core::TextTable take_table(std::string_view key);
  // The same rows as they arrive: the transport's feed, which may still be
  // filling (its next() then throws the reading's fault, such as the rows'
  // shape, when it comes to it), else a finished feed of take_table's
  // table, failing here as take_table does.
  std::shared_ptr<core::TableFeed> take_feed(std::string_view key);

  // "invalid args `{key}` for command `{command}`: {detail}"
  Error invalid(std::string_view key, std::string_view detail) const;

 private:
  template <typename T>
  T read_as(std::string_view key, const boost::json::value& v) const {
    try {
      return records::read<T>(v);
    } catch (const records::ReadError& e) {
      throw invalid(key, e.what());
    }
  }
  Error missing_key(std::string_view key) const;

  std::string command_;
  const std::optional<boost::json::value>& payload_;
  std::optional<boost::json::value>* movable_ = nullptr;
  std::vector<std::pair<std::string, std::shared_ptr<core::TableFeed>>>* tables_ = nullptr;
  std::shared_ptr<core::WindowSession> window_;
  // The transport's table under `key`, taken out of the list; nullptr when none.
  std::shared_ptr<core::TableFeed> take_transport_table(std::string_view key);
};

}  // namespace quorsql::command
