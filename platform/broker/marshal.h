// Internal: objects and values across processes. A local object crosses as a Dispatch
// capability served by an ObjectServer; a capability of another process is a RemoteObject here.
#pragma once

#include "platform/broker/broker_impl.h"

namespace sw::broker {

// An object of another process, seen here as an ordinary automation object.
class RemoteObject final : public Object {
 public:
  RemoteObject(Broker& broker, Dispatch::Client client, const capnp::ClientHook* hook)
      : broker_(&broker), client_(kj::mv(client)), hook_(hook) {}
  ~RemoteObject() noexcept override {
    // Releasing the capability tells the other process at the loop's next turn.
    if (broker_) broker_->proxiesByHook.erase(hook_);
  }

  Variant invoke(std::string_view member, InvokeKind kind, Args& args) override {
    auto self =
        shared_from_this();  // a handler served while waiting may drop the caller's reference
    if (!broker_) raiseError(kErrServerUnavailable);
    Broker& broker = *broker_;
    auto request = client_.invokeRequest();
    std::string memberText(member);
    request.setMember(text(memberText));
    request.setKind(kind == InvokeKind::Get   ? wire::InvokeKind::GET
                    : kind == InvokeKind::Put ? wire::InvokeKind::PUT
                                              : wire::InvokeKind::METHOD);
    auto list = request.initArgs(static_cast<unsigned>(args.size()));
    for (size_t i = 0; i < args.size(); ++i)
      broker.writeValue(list[i], args[i]);
    auto response = waitFor<capnp::Response<Dispatch::InvokeResults>>(request.send());
    if (response.getFailed()) {
      auto e = response.getError();
      throw AutomationError(e.getNumber(), e.getDescription(), e.getSource());
    }
    for (auto out : response.getOutArgs())
      if (out.getIndex() < args.size()) args[out.getIndex()] = broker.readValue(out.getValue());
    return broker.readValue(response.getResult());
  }

  Dispatch::Client client() { return client_; }
  // The loop is ending: let go of the capability while the RPC system still exists.
  void detach() {
    client_ = Dispatch::Client(nullptr);
    broker_ = nullptr;
  }

 private:
  Broker* broker_;
  Dispatch::Client client_;
  const capnp::ClientHook* hook_;
};

void fillError(wire::Error::Builder out, const AutomationError& e);

// The current exception as an automation error, with transport failures translated.
AutomationError caughtError();

}  // namespace sw::broker
