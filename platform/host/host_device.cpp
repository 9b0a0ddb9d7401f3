/*
 * Maps the named properties of a host device object onto fields of its DeviceRecord, which stays
 * in the host's DeviceStore and is looked up by reference on every read and write. One template
 * builds a getter and a setter for each field. The ref property has only a getter. A read of a
 * device deleted since the object was made raises an error instead of returning old data.
 */
#include "platform/host/host_device.h"

#include "platform/host/host_object.h"

namespace sw {
namespace {

// A device property kept in one field of the stored record.
template <auto Field>
Member<HostDevice> field(std::string_view name) {
  using Value = std::remove_cvref_t<decltype(std::declval<DeviceRecord&>().*Field)>;
  // The value type is deduced from the member pointer, so one template serves fields of any type;
  // the new value is the last argument and is converted to that type before the store is asked to
  // change the record.
  return accessor<HostDevice>(
      name, [](HostDevice& d, Args&) { return Variant(d.record().*Field); },
      [](HostDevice& d, Args& args) {
        Value value = fromVariant<Value>(args.back());
        d.change([&](DeviceRecord& r) { r.*Field = value; });
        return Variant();
      });
}

}  // namespace

const MemberTable<HostDevice>& HostDevice::members() {
  static const MemberTable<HostDevice> table{
      field<&DeviceRecord::name>("name"),
      field<&DeviceRecord::location>("location"),
      field<&DeviceRecord::hc>("hc"),
      field<&DeviceRecord::dc>("dc"),
      getter<HostDevice>("ref", [](HostDevice& d, Args&) { return Variant(d.record().ref); }),
      field<&DeviceRecord::interface>("interface"),
      field<&DeviceRecord::devTypeString>("dev_type_string"),
      field<&DeviceRecord::iotype>("iotype"),
      field<&DeviceRecord::misc>("misc"),
      field<&DeviceRecord::status>("Status"),
  };
  return table;
}

const DeviceRecord& HostDevice::record() const {
  // Looked up afresh on each call, so a deletion made through the host after this object was
  // handed out is noticed here.
  const DeviceRecord* r = host_->store().device(ref_);
  if (!r) raiseError(kErrInvalidCall, "The device " + std::to_string(ref_) + " was deleted");
  return *r;
}

void HostDevice::change(const std::function<void(DeviceRecord&)>& change) {
  host_->store().changeDevice(ref_, change);
}

}  // namespace sw
