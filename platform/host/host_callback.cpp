/*
 * Exposes the host to a plug-in through four named members, each reaching the HostObject the
 * callback holds through its shared pointer. One returns the host's own shared pointer, one
 * forwards a menu registration, one asks for a free house letter, and one does nothing.
 */
#include "platform/host/host_callback.h"

#include "platform/host/host_object.h"

namespace sw {

const MemberTable<HostCallback>& HostCallback::members() {
  // Built once on the first call and shared by every HostCallback; each lambda gets the callback
  // it acts on as its first argument.
  static const MemberTable<HostCallback> table{
      method<HostCallback>("GetHSIface",
                           [](HostCallback& c, Args&) { return Variant(c.host().self()); }),
      method<HostCallback>("RegisterMenu",
                           [](HostCallback& c, Args& a) {
                             c.host().RegisterMenu(argument<std::string>(a, 0),
                                                   argument<std::string>(a, 1));
                             return Variant();
                           }),
      method<HostCallback>(
          "GetNextFreeIOCode",
          [](HostCallback& c, Args&) { return Variant(c.host().GetNextFreeIOCode()); }),
      // There are no windows to raise: the host's pages are in the browser.
      method<HostCallback>("ForceFront", [](HostCallback&, Args&) { return Variant(); }),
  };
  return table;
}

}  // namespace sw
