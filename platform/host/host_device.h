// A device object of the host: a live view of one stored device. Reads give the stored value;
// writes are stored at once.
#pragma once

#include <functional>
#include <memory>

#include "common/member_table.h"
#include "platform/host/device_store.h"

namespace sw {

class HostObject;

class HostDevice final : public AutomationObject<HostDevice> {
 public:
  static const MemberTable<HostDevice>& members();

  HostDevice(std::shared_ptr<HostObject> host, int32_t ref) : host_(std::move(host)), ref_(ref) {}
  int32_t ref() const { return ref_; }

  // The stored device; raises 5 when it has been deleted since.
  const DeviceRecord& record() const;
  void change(const std::function<void(DeviceRecord&)>& change);

 private:
  std::shared_ptr<HostObject> host_;
  int32_t ref_;
};

}  // namespace sw
