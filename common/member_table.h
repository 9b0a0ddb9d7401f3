// Member tables: each automation class declares its members once, in interface order, and the
// table answers invoke() by name without regard to case.
//
//   class Thing final : public AutomationObject<Thing> {
//    public:
//     static const MemberTable<Thing>& members() {
//       static const MemberTable<Thing> table{
//           property<&Thing::count_>("Count"),
//           method("Reset", [](Thing& t, Args&) { t.count_ = 0; return Variant(); }),
//       };
//       return table;
//     }
//   };
#pragma once

#include <span>
#include <string>
#include <string_view>
#include <type_traits>
#include <unordered_map>
#include <vector>

#include "common/automation_date.h"
#include "common/automation_error.h"
#include "common/conversions.h"
#include "common/variant.h"

namespace sw {

// The value of a Variant as a C++ type, with the automation conversions.
template <class V>
V fromVariant(const Variant& v) {
  if constexpr (std::is_same_v<V, Variant>) return v;
  else if constexpr (std::is_same_v<V, bool>) return v.toBool();
  else if constexpr (std::is_same_v<V, int16_t>) return v.toInteger();
  else if constexpr (std::is_same_v<V, int32_t>) return v.toLong();
  else if constexpr (std::is_same_v<V, double>) return v.toDouble();
  else if constexpr (std::is_same_v<V, Date>) return v.toDate();
  else if constexpr (std::is_same_v<V, std::string>) return v.toText();
  else if constexpr (std::is_same_v<V, ObjectRef>) return v.toObject();
  else static_assert(sizeof(V) == 0, "no automation conversion for this type");
}

// Argument i (0-based) converted to V; raises 449 "Argument not optional" when it is missing.
template <class V>
V argument(const Args& args, size_t i) {
  if (i >= args.size()) raiseError(kErrArgumentNotOptional);
  return fromVariant<V>(args[i]);
}

// Argument i converted to V, or `fallback` when it was not passed.
template <class V>
V optionalArgument(const Args& args, size_t i, V fallback) {
  return i < args.size() && !args[i].isEmpty() ? fromVariant<V>(args[i]) : fallback;
}

template <class T>
struct Member {
  using Fn = Variant (*)(T&, Args&);
  std::string_view name;
  Fn get = nullptr;
  Fn put = nullptr;  // the value is the last argument
  Fn method = nullptr;
};

template <class T>
class MemberTable {
 public:
  MemberTable(std::initializer_list<Member<T>> members) : members_(members) {
    for (size_t i = 0; i < members_.size(); ++i) index_.emplace(toLowerAscii(members_[i].name), i);
  }

  // Members in interface order.
  std::span<const Member<T>> members() const { return members_; }

  const Member<T>* find(std::string_view name) const {
    auto it = index_.find(toLowerAscii(name));
    return it == index_.end() ? nullptr : &members_[it->second];
  }

  // A get may call a method and a method call may read a property, as late binding allows;
  // a put needs a put accessor. An unknown member raises 438.
  Variant invoke(T& self, std::string_view name, InvokeKind kind, Args& args) const {
    const Member<T>* m = find(name);
    if (!m) raiseError(kErrNotSupported);
    typename Member<T>::Fn fn = nullptr;
    switch (kind) {
      case InvokeKind::Get: fn = m->get ? m->get : m->method; break;
      case InvokeKind::Method: fn = m->method ? m->method : m->get; break;
      case InvokeKind::Put: fn = m->put; break;
    }
    if (!fn) raiseError(kErrNotSupported);
    if (kind == InvokeKind::Put && args.empty()) raiseError(kErrWrongArguments);
    return fn(self, args);
  }

 private:
  std::vector<Member<T>> members_;
  std::unordered_map<std::string, size_t> index_;
};

// Base of an automation class whose members are listed in `T::members()`.
template <class T>
class AutomationObject : public Object {
 public:
  Variant invoke(std::string_view member, InvokeKind kind, Args& args) override {
    return T::members().invoke(static_cast<T&>(*this), member, kind, args);
  }
};

// A read-write property stored in a data member: the get returns a copy, the put converts the
// value to the member's type (raising 6 or 13 as the conversion rules say) and stores it.
template <auto Field>
auto property(std::string_view name) {
  using Owner = std::remove_cvref_t<decltype(*memberOwner(Field))>;
  using Value = std::remove_cvref_t<decltype(std::declval<Owner&>().*Field)>;
  return Member<Owner>{
      name,
      [](Owner& self, Args&) { return Variant(self.*Field); },
      [](Owner& self, Args& args) {
        self.*Field = fromVariant<Value>(args.back());
        return Variant();
      },
      nullptr,
  };
}

// Deduces the owner class of a pointer to data member.
template <class C, class V>
C* memberOwner(V C::*);

template <class T>
Member<T> getter(std::string_view name, typename Member<T>::Fn get) {
  return Member<T>{name, get, nullptr, nullptr};
}

template <class T>
Member<T> accessor(std::string_view name, typename Member<T>::Fn get, typename Member<T>::Fn put) {
  return Member<T>{name, get, put, nullptr};
}

template <class T>
Member<T> method(std::string_view name, typename Member<T>::Fn fn) {
  return Member<T>{name, nullptr, nullptr, fn};
}

}  // namespace sw
