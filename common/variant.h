// Variant and the late-bound object interface: what every automation object of the system
// takes and gives, in-process and across processes.
#pragma once

#include <compare>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace sw {

class Object;
// Automation objects are shared: a reference keeps the object alive; the last one ends it.
using ObjectRef = std::shared_ptr<Object>;

// An automation date: days since 1899-12-30 00:00 local time, the time of day as the fraction.
struct Date {
  double serial = 0.0;
  auto operator<=>(const Date&) const = default;
};

class Variant {
 public:
  enum class Type : uint8_t {
    Empty,
    Object,  // an object reference; a null one is the null object ("Nothing")
    Boolean,
    Integer,  // 16-bit
    Long,     // 32-bit
    Double,
    Date,
    String,
    StringArray,
  };

  Variant() = default;
  Variant(bool v) : value_(v) {}
  Variant(int16_t v) : value_(v) {}
  Variant(int32_t v) : value_(v) {}
  Variant(double v) : value_(v) {}
  Variant(Date v) : value_(v) {}
  Variant(std::string v) : value_(std::move(v)) {}
  Variant(std::string_view v) : value_(std::string(v)) {}
  Variant(const char* v) : value_(std::string(v)) {}
  Variant(std::vector<std::string> v) : value_(std::move(v)) {}
  Variant(ObjectRef v) : value_(std::move(v)) {}
  template <class T>
    requires std::is_base_of_v<Object, T>
  Variant(std::shared_ptr<T> v) : value_(ObjectRef(std::move(v))) {}
  // Other integer widths would silently pick a type; say which one is meant.
  Variant(int64_t) = delete;
  Variant(uint32_t) = delete;

  static Variant nothing() { return Variant(ObjectRef()); }

  Type type() const { return static_cast<Type>(value_.index()); }
  bool isEmpty() const { return type() == Type::Empty; }
  bool isObject() const { return type() == Type::Object; }
  bool isNothing() const { return isObject() && !std::get<ObjectRef>(value_); }
  bool isNumeric() const;  // Boolean, Integer, Long, Double or Date
  bool isString() const { return type() == Type::String; }

  // Conversions with the automation rules (see conversions.h); each raises 13 "Type mismatch"
  // for a value that has no such form and 6 "Overflow" for a number out of range.
  int16_t toInteger() const;  // rounds halves to even
  int32_t toLong() const;     // rounds halves to even
  double toDouble() const;
  bool toBool() const;
  Date toDate() const;
  std::string toText() const;
  std::vector<std::string> toTextArray() const;
  // The object reference; raises 424 "Object required" for a value that is no object.
  // A null object gives a null reference.
  ObjectRef toObject() const;

  // Exact access for code that knows the type; null when the type differs.
  template <class T>
  const T* getIf() const {
    return std::get_if<T>(&value_);
  }

  friend bool operator==(const Variant& a, const Variant& b) { return a.value_ == b.value_; }

 private:
  std::variant<std::monostate, ObjectRef, bool, int16_t, int32_t, double, Date, std::string,
               std::vector<std::string>>
      value_;
};

using Args = std::vector<Variant>;

enum class InvokeKind : uint8_t { Get, Put, Method };

// The late-bound interface: a member is reached by its name, matched without regard to case.
// Arguments are passed by reference: a member may write back into them (out parameters), and
// the broker carries such writes back to a caller in another process.
// For a put, the value to store is the last argument.
class Object : public std::enable_shared_from_this<Object> {
 public:
  virtual ~Object() = default;
  virtual Variant invoke(std::string_view member, InvokeKind kind, Args& args) = 0;
};

// Call helpers for client code. A null reference raises 91.
Variant getProperty(const ObjectRef& object, std::string_view member, Args args = {});
void putProperty(const ObjectRef& object, std::string_view member, Variant value);
Variant callMethod(const ObjectRef& object, std::string_view member, Args args = {});
// The same, for a method whose out arguments the caller wants back.
Variant callMethodByRef(const ObjectRef& object, std::string_view member, Args& args);

// Case-insensitive comparison of ASCII names, as member, key and section names are compared.
bool equalsIgnoreCase(std::string_view a, std::string_view b);
std::string toLowerAscii(std::string_view s);

}  // namespace sw
