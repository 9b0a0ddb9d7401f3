// For tests: an automation object that records every call made on it and either forwards the
// call to a real object or answers it itself. It stands in for an object of another process or
// library (the image object, the host, the shared state) and tells when it is destroyed.
//
//   auto image = std::make_shared<RecordingObject>();
//   image->answer = [](const RecordedCall& c) -> Variant {
//     return equalsIgnoreCase(c.member, "Width") ? Variant(int32_t{640}) : Variant();
//   };
#pragma once

#include <algorithm>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "common/variant.h"

namespace sw::testing {

struct RecordedCall {
  std::string member;
  InvokeKind kind;
  Args args;
};

class RecordingObject final : public Object {
 public:
  // Without a target every call is answered by `answer`, or with Empty when that is not set.
  explicit RecordingObject(ObjectRef target = nullptr) : target_(std::move(target)) {}
  ~RecordingObject() override {
    if (onDestroy) onDestroy();
  }

  Variant invoke(std::string_view member, InvokeKind kind, Args& args) override {
    calls.push_back({std::string(member), kind, args});
    if (answer) return answer(calls.back());
    return target_ ? target_->invoke(member, kind, args) : Variant();
  }

  // The calls on one member, in order.
  std::vector<RecordedCall> callsOf(std::string_view member) const {
    std::vector<RecordedCall> out;
    std::copy_if(calls.begin(), calls.end(), std::back_inserter(out),
                 [&](const RecordedCall& c) { return equalsIgnoreCase(c.member, member); });
    return out;
  }

  std::vector<RecordedCall> calls;
  std::function<Variant(const RecordedCall&)> answer;
  std::function<void()> onDestroy;

 private:
  ObjectRef target_;
};

}  // namespace sw::testing
