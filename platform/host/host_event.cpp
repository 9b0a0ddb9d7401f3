/*
 * Gives a host event object three read-write properties, each a field of the EventRecord the
 * host's store keeps under the event's number. Every access looks the record up again, a missing
 * number raises an error, and writes go through the store's changeEvent.
 */
#include "platform/host/host_event.h"

#include "platform/host/host_object.h"

namespace sw {
namespace {

// The same pattern as the device properties: the field's type comes from the member pointer, and
// the setter converts the last argument to it before changing the stored record.
template <auto Field>
Member<HostEvent> field(std::string_view name) {
  using Value = std::remove_cvref_t<decltype(std::declval<EventRecord&>().*Field)>;
  return accessor<HostEvent>(
      name, [](HostEvent& e, Args&) { return Variant(e.record().*Field); },
      [](HostEvent& e, Args& args) {
        Value value = fromVariant<Value>(args.back());
        e.change([&](EventRecord& r) { r.*Field = value; });
        return Variant();
      });
}

}  // namespace

const MemberTable<HostEvent>& HostEvent::members() {
  static const MemberTable<HostEvent> table{
      field<&EventRecord::misc>("misc"),
      field<&EventRecord::misc2>("misc2"),
      field<&EventRecord::scripts>("scripts"),
  };
  return table;
}

const EventRecord& HostEvent::record() const {
  const EventRecord* r = host_->store().event(number_);
  if (!r) raiseError(kErrInvalidCall, "No event with number " + std::to_string(number_));
  return *r;
}

void HostEvent::change(const std::function<void(EventRecord&)>& change) {
  host_->store().changeEvent(number_, change);
}

}  // namespace sw
