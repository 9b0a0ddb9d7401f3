// The callback object the host hands to a plug-in's RegisterCallback.
#pragma once

#include <memory>

#include "common/member_table.h"

namespace sw {

class HostObject;

class HostCallback final : public AutomationObject<HostCallback> {
 public:
  static const MemberTable<HostCallback>& members();

  explicit HostCallback(std::shared_ptr<HostObject> host) : host_(std::move(host)) {}
  HostObject& host() { return *host_; }

 private:
  std::shared_ptr<HostObject> host_;
};

}  // namespace sw
