// The codec machinery: one Codec<T> per type, each reading from either
// source (source.hpp) and writing through core::JsonWriter. Records and
// enumerations are described once, as a list of fields or words, in their
// own .cpp (see QUORSQL_DEFINE_RECORD and QUORSQL_DEFINE_ENUM below); the
// same description drives the object and array readers and the compact and
// pretty writers.
//
// Reading rules shared by every record:
//  - object form: keys matched exactly; unknown keys skipped with their
//    value; a field seen twice is refused ("duplicate field"); after the
//    last key the first absent required field, in field order, is refused
//    ("missing field"); absent defaulted fields keep the record's default
//    member value, absent optional fields are none;
//  - array form: element i is field i; when the array ends early, defaulted
//    fields keep their default and the first other field refuses the record
//    ("invalid length {index}, expected struct X with N elements"); more
//    elements than fields are refused;
//  - any other JSON value: "invalid type: ..., expected struct X".
//  - JSON types are never converted (a number is no string, null is no
//    default); null is none only for std::optional fields.
#pragma once

#include <cstdint>
#include <limits>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <utility>
#include <vector>

#include <fmt/core.h>
#include <boost/json/value.hpp>

#include "core/json_writer.hpp"
#include "records/source.hpp"

namespace quorsql::records {

template <typename T>
struct Codec;

// ---- primitives ----

template <>
struct Codec<bool> {
  template <typename Src>
  static bool read(Src& s, std::string_view expected = {}) {
    bool b;
    if (!s.take_bool(b)) s.fail_type(expected.empty() ? "a boolean" : expected);
    return b;
  }
  static void write(core::JsonWriter& w, bool v) { w.value(v); }
};

template <>
struct Codec<std::string> {
  template <typename Src>
  static std::string read(Src& s, std::string_view expected = {}) {
    std::string out;
    if (!s.take_string(out)) s.fail_type(expected.empty() ? "a string" : expected);
    return out;
  }
  static void write(core::JsonWriter& w, const std::string& v) { w.value(std::string_view(v)); }
};

template <typename T>
constexpr std::string_view integer_name() {
  if constexpr (std::is_signed_v<T>) {
    if constexpr (sizeof(T) == 1) return "i8";
    if constexpr (sizeof(T) == 2) return "i16";
    if constexpr (sizeof(T) == 4) return "i32";
    if constexpr (sizeof(T) == 8) return "i64";
  } else {
    if constexpr (sizeof(T) == 1) return "u8";
    if constexpr (sizeof(T) == 2) return "u16";
    if constexpr (sizeof(T) == 4) return "u32";
    if constexpr (sizeof(T) == 8) return "u64";
  }
}

template <typename T>
requires(std::is_integral_v<T> && !std::is_same_v<T, bool> &&
         !std::is_same_v<T, char>) struct Codec<T> {
  template <typename Src>
  static T read(Src& s, std::string_view expected = {}) {
    if (expected.empty()) expected = integer_name<T>();
    Number n;
    if (!s.take_number(n)) s.fail_type(expected);
    switch (n.kind) {
      case Number::unsigned_int:
        if (n.u > static_cast<uint64_t>(std::numeric_limits<T>::max()))
          s.fail(invalid_value(found_text(n), expected));
        return static_cast<T>(n.u);
      case Number::signed_int:
        if constexpr (std::is_signed_v<T>) {
          if (n.i >= static_cast<int64_t>(std::numeric_limits<T>::min()))
            return static_cast<T>(n.i);
        }
        s.fail(invalid_value(found_text(n), expected));
      case Number::floating:
        s.fail(invalid_type(found_text(n), expected));
    }
    return T{};
  }
  static void write(core::JsonWriter& w, T v) { w.value(v); }
};

template <>
struct Codec<double> {
  template <typename Src>
  static double read(Src& s, std::string_view expected = {}) {
    Number n;
    if (!s.take_number(n)) s.fail_type(expected.empty() ? "f64" : expected);
    switch (n.kind) {
      case Number::unsigned_int:
        return static_cast<double>(n.u);
      case Number::signed_int:
        return static_cast<double>(n.i);
      case Number::floating:
        return n.f;
    }
    return 0;
  }
  static void write(core::JsonWriter& w, double v) { w.value(v); }
};

// Taken as it is (from text: parsed, a repeated key keeping its last value).
template <>
struct Codec<boost::json::value> {
  template <typename Src>
  static boost::json::value read(Src& s, std::string_view = {}) {
    return s.take_value();
  }
  static void write(core::JsonWriter& w, const boost::json::value& v) { w.value(v); }
};

// ---- containers ----

template <typename T>
struct Codec<std::optional<T>> {
  template <typename Src>
  static std::optional<T> read(Src& s, std::string_view expected = {}) {
    if (s.take_null()) return std::nullopt;
    return Codec<T>::read(s, expected);
  }
  static void write(core::JsonWriter& w, const std::optional<T>& v) {
    if (v)
      Codec<T>::write(w, *v);
    else
      w.null();
  }
};

template <typename T>
struct Codec<std::vector<T>> {
  template <typename Src>
  static std::vector<T> read(Src& s, std::string_view expected = {}) {
    if (s.peek() != Peek::array) s.fail_type(expected.empty() ? "a sequence" : expected);
    std::vector<T> out;
    out.reserve(s.size_hint());
    s.for_each_element([&](size_t, auto& child) { out.push_back(Codec<T>::read(child)); });
    return out;
  }
  static void write(core::JsonWriter& w, const std::vector<T>& v) {
    w.begin_array();
    for (const auto& e : v) Codec<T>::write(w, e);
    w.end_array();
  }
};

// A pair is a two-element array.
template <typename A, typename B>
struct Codec<std::pair<A, B>> {
  template <typename Src>
  static std::pair<A, B> read(Src& s, std::string_view expected = {}) {
    if (s.peek() != Peek::array) s.fail_type(expected.empty() ? "a tuple of size 2" : expected);
    std::pair<A, B> out;
    size_t count = 0;
    s.for_each_element([&](size_t i, auto& child) {
      if (i == 0) out.first = Codec<A>::read(child);
      if (i == 1) out.second = Codec<B>::read(child);
      if (i >= 2) s.fail_long_array();
      count = i + 1;
    });
    if (count < 2) s.fail(invalid_length(count, "a tuple of size 2"));
    return out;
  }
  static void write(core::JsonWriter& w, const std::pair<A, B>& v) {
    w.begin_array();
    Codec<A>::write(w, v.first);
    Codec<B>::write(w, v.second);
    w.end_array();
  }
};

// Object keyed by text; a repeated name keeps its last value.
template <typename T>
struct Codec<std::map<std::string, T>> {
  template <typename Src>
  static std::map<std::string, T> read(Src& s, std::string_view expected = {}) {
    if (s.peek() != Peek::object) s.fail_type(expected.empty() ? "a map" : expected);
    std::map<std::string, T> out;
    s.for_each_member([&](std::string_view key, auto& child) {
      std::string k(key);
      out.insert_or_assign(std::move(k), Codec<T>::read(child));
    });
    return out;
  }
  static void write(core::JsonWriter& w, const std::map<std::string, T>& v) {
    w.begin_object();
    for (const auto& [k, e] : v) {
      w.key(k);
      Codec<T>::write(w, e);
    }
    w.end_object();
  }
};

// ---- records and enumerations (declared with QUORSQL_RECORD_CODEC) ----

template <typename T>
concept DeclaredRecord = requires(ValueSource& vs, TextSource& ts, core::JsonWriter& w,
                                  const T& t) {
  { read_json(vs, Tag<T>{}) } -> std::same_as<T>;
  { read_json(ts, Tag<T>{}) } -> std::same_as<T>;
  write_json(w, t);
};

template <DeclaredRecord T>
struct Codec<T> {
  template <typename Src>
  static T read(Src& s, std::string_view = {}) {
    return read_json(s, Tag<T>{});
  }
  static void write(core::JsonWriter& w, const T& v) { write_json(w, v); }
};

// ---- record descriptions ----

enum class Presence {
  required,   // object: "missing field"; array: must be present
  defaulted,  // object and array: keeps the record's default member value
  optional,   // object: none when absent; array: must be present
};

template <typename Rec, typename M>
struct Field {
  std::string_view key;
  M Rec::*member;
  Presence presence = Presence::required;
  // Expected-type text in place of the type's own ("usize").
  std::string_view expected = {};
  // Written only when it holds a value (never as null).
  bool omit_when_absent = false;
  // Read from the object form only; such fields stand last and leave the
  // array form's length as it was before they existed.
  bool object_only = false;

  constexpr Field expecting(std::string_view text) const {
    Field f = *this;
    f.expected = text;
    return f;
  }
  constexpr Field omitted_when_absent() const {
    Field f = *this;
    f.omit_when_absent = true;
    return f;
  }
  constexpr Field in_object_only() const {
    Field f = *this;
    f.object_only = true;
    return f;
  }
};

template <typename Rec, typename M>
constexpr Field<Rec, M> field(std::string_view key, M Rec::*member,
                              Presence presence = Presence::required) {
  return Field<Rec, M>{key, member, presence};
}

// Specialised once per record, in the record's .cpp:
//   template <> struct RecordDesc<X> {
//     static constexpr std::string_view name = "X";
//     static constexpr auto fields = std::make_tuple(field("a", &X::a), ...);
//   };
template <typename Rec>
struct RecordDesc;

namespace detail {

template <typename Tuple, typename F, size_t... I>
constexpr void for_each_field(const Tuple& t, F&& f, std::index_sequence<I...>) {
  (f(std::integral_constant<size_t, I>{}, std::get<I>(t)), ...);
}

template <typename Tuple, typename F>
constexpr void for_each_field(const Tuple& t, F&& f) {
  for_each_field(t, f, std::make_index_sequence<std::tuple_size_v<Tuple>>{});
}

template <typename Tuple>
constexpr size_t array_field_count(const Tuple& t) {
  size_t n = 0;
  for_each_field(t, [&](auto, const auto& f) { n += f.object_only ? 0 : 1; });
  return n;
}

}  // namespace detail

template <typename Rec, typename Src>
Rec read_record(Src& s) {
  using D = RecordDesc<Rec>;
  constexpr auto& fields = D::fields;
  constexpr size_t kCount = std::tuple_size_v<std::remove_cvref_t<decltype(fields)>>;
  Rec rec{};
  const Peek kind = s.peek();
  if (kind == Peek::object) {
    bool seen[kCount] = {};
    s.for_each_member([&](std::string_view key, auto& child) {
      bool matched = false;
      detail::for_each_field(fields, [&](auto index, const auto& f) {
        if (matched || f.key != key) return;
        matched = true;
        if (seen[index]) child.fail(fmt::format("duplicate field `{}`", f.key));
        seen[index] = true;
        using M = std::remove_cvref_t<decltype(rec.*(f.member))>;
        rec.*(f.member) = Codec<M>::read(child, f.expected);
      });
      if (!matched) child.skip();
    });
    detail::for_each_field(fields, [&](auto index, const auto& f) {
      if (!seen[index] && f.presence == Presence::required)
        s.fail(fmt::format("missing field `{}`", f.key));
    });
    return rec;
  }
  if (kind == Peek::array) {
    constexpr size_t kArrayCount = detail::array_field_count(fields);
    size_t count = 0;
    s.for_each_element([&](size_t i, auto& child) {
      if (i >= kArrayCount) s.fail_long_array();
      detail::for_each_field(fields, [&](auto index, const auto& f) {
        if (index != i) return;
        using M = std::remove_cvref_t<decltype(rec.*(f.member))>;
        rec.*(f.member) = Codec<M>::read(child, f.expected);
      });
      count = i + 1;
    });
    detail::for_each_field(fields, [&](auto index, const auto& f) {
      if (index >= count && index < kArrayCount && f.presence != Presence::defaulted)
        s.fail(
            invalid_length(index, fmt::format("struct {} with {} elements", D::name, kArrayCount)));
    });
    return rec;
  }
  s.fail_type(fmt::format("struct {}", D::name));
}

template <typename Rec>
void write_record(core::JsonWriter& w, const Rec& rec) {
  w.begin_object();
  detail::for_each_field(RecordDesc<Rec>::fields, [&](auto, const auto& f) {
    using M = std::remove_cvref_t<decltype(rec.*(f.member))>;
    if constexpr (requires { (rec.*(f.member)).has_value(); }) {
      if (f.omit_when_absent && !(rec.*(f.member)).has_value()) return;
    }
    w.key(f.key);
    Codec<M>::write(w, rec.*(f.member));
  });
  w.end_object();
}

// ---- enumerations ----

// Specialised once per enumeration: its words in the order of the values.
//   template <> struct EnumDesc<E> { static constexpr std::string_view words[] = {...}; };
template <typename E>
struct EnumDesc;

template <typename E>
std::string variant_list() {
  std::string out = "one of ";
  bool first = true;
  for (std::string_view w : EnumDesc<E>::words) {
    if (!first) out += ", ";
    first = false;
    out += fmt::format("`{}`", w);
  }
  return out;
}

template <typename E, typename Src>
E match_variant(Src& s, std::string_view word) {
  const auto& words = EnumDesc<E>::words;
  for (size_t i = 0; i < std::size(words); ++i)
    if (words[i] == word) return static_cast<E>(i);
  s.fail(fmt::format("unknown variant `{}`, expected {}", word, variant_list<E>()));
}

// A word given as a string, or as an object with that one key and null.
template <typename E, typename Src>
E read_enum(Src& s) {
  const Peek kind = s.peek();
  if (kind == Peek::string) {
    std::string word;
    s.take_string(word);
    return match_variant<E>(s, word);
  }
  if (kind == Peek::object) {
    if constexpr (!Src::is_text) {
      if (s.object_size() != 1) s.fail(invalid_value("map", "map with a single key"));
    }
    std::optional<E> result;
    s.for_each_member([&](std::string_view key, auto& child) {
      if (result) child.fail(invalid_value("map", "map with a single key"));
      E e = match_variant<E>(child, key);
      if (!child.take_null()) child.fail_type("unit");
      result = e;
    });
    if (!result) s.fail(invalid_value("map", "map with a single key"));
    return *result;
  }
  s.fail_type("string or map");
}

template <typename E>
void write_enum(core::JsonWriter& w, E e) {
  w.value(EnumDesc<E>::words[static_cast<size_t>(e)]);
}

}  // namespace quorsql::records

// Shorthand for a field whose key is the member's own name, inside a
// RecordDesc that declares `using Self = Record;`.
#define QUORSQL_FIELD(member, ...) field(#member, &Self::member __VA_OPT__(, ) __VA_ARGS__)

// Defines the codec functions declared by QUORSQL_RECORD_CODEC(Type), from
// RecordDesc<Type>; use inside namespace quorsql::records.
#define QUORSQL_DEFINE_RECORD(Type)                                                    \
  Type read_json(ValueSource& source, Tag<Type>) { return read_record<Type>(source); } \
  Type read_json(TextSource& source, Tag<Type>) { return read_record<Type>(source); }  \
  void write_json(::quorsql::core::JsonWriter& w, const Type& v) { write_record(w, v); }

// The same for an enumeration described by EnumDesc<Type>.
#define QUORSQL_DEFINE_ENUM(Type)                                                    \
  Type read_json(ValueSource& source, Tag<Type>) { return read_enum<Type>(source); } \
  Type read_json(TextSource& source, Tag<Type>) { return read_enum<Type>(source); }  \
  void write_json(::quorsql::core::JsonWriter& w, const Type& v) { write_enum(w, v); }
