#include "plugin/testing/stand_ins.h"

#include <algorithm>
#include <utility>

#include "common/member_table.h"

namespace sw::testing {

Variant Spy::invoke(std::string_view member, InvokeKind kind, Args& args) {
  calls.push_back({std::string(member), args});
  // The hook is cleared and its callback moved out before it runs, so a matching call made from
  // inside `meanwhile` does not run it a second time.
  if (reenterWhen_ && reenterWhen_(calls.back())) {
    reenterWhen_ = nullptr;
    std::function<void()> meanwhile = std::move(meanwhile_);
    meanwhile();
  }
  if (equalsIgnoreCase(member, "GetHSIface")) {
    if (withoutHost) return Variant::nothing();
    // Each GetHSIface replaces hostSpy with a new spy of whatever the target answered, so the
    // host's calls are recorded too.
    hostSpy = std::make_shared<Spy>(target_->invoke(member, kind, args).toObject());
    return Variant(ObjectRef(hostSpy));
  }
  return target_->invoke(member, kind, args);
}

size_t Spy::count(std::string_view member) const {
  return static_cast<size_t>(std::count_if(calls.begin(), calls.end(), [&](const Call& c) {
    return equalsIgnoreCase(c.member, member);
  }));
}

Variant FakeServer::invoke(std::string_view m, InvokeKind, Args& a) {
  calls.push_back({std::string(m), a});
  if (equalsIgnoreCase(m, "TakePicture")) {
    if (onTakePicture) onTakePicture(*this, a);
    // TakePicture answers 0 whatever onTakePicture did.
    return Variant(int16_t{0});
  }
  if (equalsIgnoreCase(m, "MakeThumb")) return Variant(thumbResult);
  for (const char* known : {"ReleaseWinTV", "ReleaseAnnotex", "ShowCapPreview", "AddOverlay"}) {
    if (equalsIgnoreCase(m, known)) return Variant();
  }
  raiseError(kErrNotSupported);
}

void FakeServer::raise(const std::string& event, Args args) {
  // The raising object stays alive while the handler runs, even when the handler drops it.
  ObjectRef self = shared_from_this();
  callMethodByRef(sink, event, args);
}

size_t FakeServer::count(const std::string& member) const {
  return static_cast<size_t>(std::count_if(calls.begin(), calls.end(), [&](const Call& c) {
    return equalsIgnoreCase(c.member, member);
  }));
}

ObjectRef FakeServerFactory::createObject(const std::string& progId, const ObjectRef& eventSink) {
  // A failing factory raises before the hook runs and before anything is added to `servers`.
  if (fail) raiseError(kErrCantCreateObject);
  // std::exchange clears the hook before calling it, so it runs for one creation only, even when
  // it creates another object itself.
  if (whileCreating) std::exchange(whileCreating, nullptr)(progId);
  // A server made again counts as running again for `running`.
  ended.erase(progId);
  auto server = std::make_shared<FakeServer>(progId, eventSink);
  server->onTakePicture = onTakePicture;
  servers.push_back(server);
  return server;
}

std::shared_ptr<FakeServer> FakeServerFactory::last(const std::string& progId) const {
  // Searching from the back gives the newest server made for that progId.
  for (auto it = servers.rbegin(); it != servers.rend(); ++it) {
    if ((*it)->progId == progId) return *it;
  }
  return nullptr;
}

size_t FakeServerFactory::created(const std::string& progId) const {
  return static_cast<size_t>(std::count_if(servers.begin(), servers.end(),
                                           [&](const auto& s) { return s->progId == progId; }));
}

}  // namespace sw::testing
