// The codec of a wire record that a feature module declares beside its own
// types, outside namespace records: the same three functions as
// QUORSQL_RECORD_CODEC (record.hpp), named in full so the module needs no
// using-declarations. The module's .cpp specialises records::RecordDesc for
// the type and includes records/codec.hpp before defining it.
#pragma once

#include "records/record.hpp"

// Declares the codec of `Type`, in the namespace of `Type` (a header, or
// an anonymous namespace of the .cpp).
#define QUORSQL_MODULE_RECORD_CODEC(Type)                                                 \
  Type read_json(::quorsql::records::ValueSource& source, ::quorsql::records::Tag<Type>); \
  Type read_json(::quorsql::records::TextSource& source, ::quorsql::records::Tag<Type>);  \
  void write_json(::quorsql::core::JsonWriter& w, const Type& v)

// Defines it from records::RecordDesc<Type>, in the same namespace.
#define QUORSQL_DEFINE_MODULE_RECORD(Type)                                                 \
  Type read_json(::quorsql::records::ValueSource& source, ::quorsql::records::Tag<Type>) { \
    return ::quorsql::records::read_record<Type>(source);                                  \
  }                                                                                        \
  Type read_json(::quorsql::records::TextSource& source, ::quorsql::records::Tag<Type>) {  \
    return ::quorsql::records::read_record<Type>(source);                                  \
  }                                                                                        \
  void write_json(::quorsql::core::JsonWriter& w, const Type& v) {                         \
    ::quorsql::records::write_record(w, v);                                                \
  }
