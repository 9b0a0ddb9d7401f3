// An event object of the host: a live view of one stored event.
#pragma once

#include <functional>
#include <memory>

#include "common/member_table.h"
#include "platform/host/device_store.h"

namespace sw {

class HostObject;

class HostEvent final : public AutomationObject<HostEvent> {
 public:
  static const MemberTable<HostEvent>& members();

  HostEvent(std::shared_ptr<HostObject> host, int32_t number)
      : host_(std::move(host)), number_(number) {}
  int32_t number() const { return number_; }

  const EventRecord& record() const;
  void change(const std::function<void(EventRecord&)>& change);

 private:
  std::shared_ptr<HostObject> host_;
  int32_t number_;
};

}  // namespace sw
