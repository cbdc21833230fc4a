// Internal access to the storage of Value, shared by the reader, the writer
// and value.cpp. Not part of the module's public interface.
#pragma once

#include <cstddef>
#include <cstring>
#include <new>
#include <string>

#include "core/json/json.h"

namespace corvane::json {

// The heap block of an array or object: this header, then `capacity` slots
// of which the first `size` hold items (Value) or members (Member).
struct Value::Seq {
  std::size_t size;
  std::size_t capacity;
};

class ValueBuilder {
 public:
  using Seq = Value::Seq;

  template <class T>
  static T* data(Seq* s) noexcept {
    return reinterpret_cast<T*>(s + 1);
  }

  template <class T>
  static Seq* allocate(std::size_t capacity) {
    static_assert(sizeof(Seq) % alignof(T) == 0);
    void* raw = ::operator new(sizeof(Seq) + capacity * sizeof(T));
    Seq* s = static_cast<Seq*>(raw);
    s->size = 0;
    s->capacity = capacity;
    return s;
  }

  static void deallocate(Seq* s) noexcept { ::operator delete(static_cast<void*>(s)); }

  static Seq* seq(const Value& v) noexcept { return v.seq_; }

  // Turns `v` (null) into a value of the given kind without touching the
  // offset.
  static void set_null(Value& v) noexcept { v.type_ = Type::null; }
  static void set_bool(Value& v, bool b) noexcept {
    v.u64_ = 0;
    v.bool_ = b;
    v.type_ = Type::boolean;
  }
  static void set_u64(Value& v, std::uint64_t n) noexcept {
    v.u64_ = n;
    v.number_type_ = NumberType::u64;
    v.type_ = Type::number;
  }
  static void set_i64(Value& v, std::int64_t n) noexcept {
    v.i64_ = n;
    v.number_type_ = NumberType::i64;
    v.type_ = Type::number;
  }
  static void set_f64(Value& v, double d) noexcept {
    v.f64_ = d;
    v.number_type_ = NumberType::f64;
    v.type_ = Type::number;
  }
  static void set_string(Value& v, const char* p, std::size_t n) {
    new (&v.str_) std::string(p, n);
    v.type_ = Type::string;
  }
  // `s` becomes the value's block (may be null for an empty container).
  static void set_array(Value& v, Seq* s) noexcept {
    v.seq_ = s;
    v.type_ = Type::array;
  }
  static void set_object(Value& v, Seq* s) noexcept {
    v.seq_ = s;
    v.type_ = Type::object;
  }
  static void set_offset_raw(Value& v, std::size_t offset) noexcept { v.set_offset(offset); }
};

}  // namespace corvane::json

namespace corvane::json::internal {

// Rust's Display of an f64 as serde's messages show it: shortest round-trip
// digits in plain decimal, with ".0" added when there is no fraction.
void append_float_display(std::string& out, double d);

// The unexpected-value wording of a number ("integer `5`", "floating point
// `1.5`").
std::string unexpected_number(NumberType type, std::uint64_t u, std::int64_t i, double d);

// "invalid type: {unexpected}, expected {expected}".
std::string invalid_type_message(std::string_view unexpected, std::string_view expected);

}  // namespace corvane::json::internal
