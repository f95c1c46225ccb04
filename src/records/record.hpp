// What every record header needs to declare its JSON codec, and nothing
// heavier: the readers and the writer are declared here and defined in the
// record's .cpp, so including a record header does not pull in the codec
// machinery.
#pragma once

namespace quorsql::core {
class JsonWriter;
}

namespace quorsql::records {

class ValueSource;
class TextSource;
template <typename T>
struct Tag {};

}  // namespace quorsql::records

// Declares the three codec functions of a record or enumeration `Type`; use
// inside namespace quorsql::records. Callers use read<T>, read_text<T>,
// write and to_json (read.hpp, write.hpp) rather than these.
#define QUORSQL_RECORD_CODEC(Type)                \
  Type read_json(ValueSource& source, Tag<Type>); \
  Type read_json(TextSource& source, Tag<Type>);  \
  void write_json(::quorsql::core::JsonWriter& w, const Type& v)
