/*
 * Moves automation values and objects between this process and others over Cap'n Proto. writeValue
 * turns a Variant into a wire value: a local object is exported through an ObjectServer, and a
 * RemoteObject hands back its own capability. readValue does the reverse: a capability this broker
 * exported maps back to its local object, and any other becomes a RemoteObject reused through
 * proxiesByHook. ObjectServer::invoke serves an incoming call on a fiber and puts the result, the
 * changed by-reference arguments or the error into the reply. The broker's export maps are shared
 * state that each ObjectServer removes itself from when destroyed.
 */
#include "platform/broker/marshal.h"

#include "platform/broker/broker.h"

namespace sw::broker {

// The three fields written here are the ones RemoteObject::invoke uses to rebuild an
// AutomationError on the calling side.
void fillError(wire::Error::Builder out, const AutomationError& e) {
  out.setNumber(e.number());
  out.setDescription(text(e.description()));
  out.setSource(text(e.source()));
}

// Must be called inside a catch handler, because the bare rethrow re-raises the exception being
// handled: kj exceptions (transport failures) go through toAutomationError, and anything else
// through currentError.
AutomationError caughtError() {
  try {
    throw;
  } catch (const kj::Exception& e) {
    return toAutomationError(e);
  } catch (...) {
    return currentError();
  }
}

// A local object exported to other processes.
class ObjectServer final : public Dispatch::Server {
 public:
  ObjectServer(Broker& broker, ObjectRef object) : broker_(broker), object_(std::move(object)) {}
  // Runs when the last client of the capability is released. Unlisting from both maps means a
  // later export of the same object builds a new server, and a new hook at the same address is not
  // mistaken for this one.
  ~ObjectServer() noexcept(false) {
    broker_.exportsByObject.erase(object_.get());
    broker_.exportsByHook.erase(hook_);
    broker_.checkIdleLater();
  }

  // Set by exportObject only after the server has been wrapped in a client, because the hook
  // exists only from then on; the destructor uses it as the exportsByHook key.
  void setHook(const capnp::ClientHook* hook) { hook_ = hook; }
  // Gives a new client to this same server, so exporting one object again yields the same
  // capability.
  Dispatch::Client self() { return thisCap().castAs<Dispatch>(); }
  const ObjectRef& object() const { return object_; }

  kj::Promise<void> invoke(InvokeContext context) override {
    // The member may call other processes and wait, so it runs on a fiber.
    return broker_.loop.startFiber([&broker = broker_, object = object_, context]() mutable {
      // The lambda holds its own copy of the ObjectRef, so the object stays alive for the whole
      // call.
      auto params = context.getParams();
      auto results = context.getResults();
      try {
        Args args;
        args.reserve(params.getArgs().size());
        for (auto a : params.getArgs())
          args.push_back(broker.readValue(a));
        // A copy taken before the call, so that afterwards each position the member changed (a
        // by-reference argument) can be found by comparison.
        const Args passed = args;
        std::string member = params.getMember();
        InvokeKind kind = params.getKind() == wire::InvokeKind::GET   ? InvokeKind::Get
                          : params.getKind() == wire::InvokeKind::PUT ? InvokeKind::Put
                                                                      : InvokeKind::Method;
        // Frees the request message. Everything needed was copied out above, so params must not be
        // read after this point.
        context.releaseParams();
        Variant result = object->invoke(member, kind, args);
        broker.writeValue(results.initResult(), result);
        std::vector<size_t> changed;
        // Bounded by both sizes because the member receives args by reference. Example: passed
        // ["a", 1] and afterwards ["b", 1] give changed = {0}, and one out-arg with index 0 and
        // value "b" is sent back.
        for (size_t i = 0; i < passed.size() && i < args.size(); ++i)
          if (!(args[i] == passed[i])) changed.push_back(i);
        if (!changed.empty()) {
          auto outs = results.initOutArgs(static_cast<unsigned>(changed.size()));
          for (size_t j = 0; j < changed.size(); ++j) {
            outs[j].setIndex(static_cast<uint32_t>(changed[j]));
            broker.writeValue(outs[j].initValue(), args[changed[j]]);
          }
        }
      } catch (const kj::CanceledException&) {
        throw;  // the call was cancelled: the fiber's stack is being unwound
      } catch (...) {
        results.setFailed(true);
        fillError(results.initError(), caughtError());
      }
      broker.checkIdleLater();
    });
  }

 private:
  Broker& broker_;
  ObjectRef object_;
  const capnp::ClientHook* hook_ = nullptr;
};

// Keeps one server per object: a repeated export returns a client to the existing server.
Dispatch::Client Broker::exportObject(const ObjectRef& object) {
  if (auto it = exportsByObject.find(object.get()); it != exportsByObject.end())
    return it->second->self();
  auto server = kj::heap<ObjectServer>(*this, object);
  ObjectServer* raw = server.get();
  // Moving the server into the client gives ownership to the capability; `raw` stays usable only
  // while some client exists.
  Dispatch::Client client = kj::mv(server);
  Dispatch::Client copy = client;
  // ClientHook::from consumes a client, so it gets a copy while `client` keeps the hook alive; the
  // hook's address becomes the identity key that readValue looks up.
  const capnp::ClientHook* hook = capnp::ClientHook::from(kj::mv(copy)).get();
  raw->setHook(hook);
  exportsByObject[object.get()] = raw;
  exportsByHook[hook] = raw;
  return client;
}

void Broker::writeValue(wire::Value::Builder out, const Variant& value) {
  switch (value.type()) {
    case Variant::Type::Empty:
      out.setEmpty();
      break;
    case Variant::Type::Object: {
      const ObjectRef& object = *value.getIf<ObjectRef>();
      // A null reference goes out as Nothing, which is distinct from Empty; readValue turns it
      // back into Variant::nothing().
      if (!object) {
        out.setNothing();
      } else if (auto* remote = dynamic_cast<RemoteObject*>(object.get())) {
        out.setObject(remote->client());
      } else {
        out.setObject(exportObject(object));
      }
      break;
    }
    case Variant::Type::Boolean:
      out.setBoolean(*value.getIf<bool>());
      break;
    case Variant::Type::Integer:
      // Integer carries a 16-bit value and Long a 32-bit one.
      out.setInteger(*value.getIf<int16_t>());
      break;
    case Variant::Type::Long:
      out.setLong(*value.getIf<int32_t>());
      break;
    case Variant::Type::Double:
      out.setDouble(*value.getIf<double>());
      break;
    case Variant::Type::Date:
      out.setDate(value.getIf<Date>()->serial);
      break;
    case Variant::Type::String:
      out.setString(text(*value.getIf<std::string>()));
      break;
    case Variant::Type::StringArray: {
      const auto& items = *value.getIf<std::vector<std::string>>();
      auto list = out.initStringArray(static_cast<unsigned>(items.size()));
      for (size_t i = 0; i < items.size(); ++i)
        list.set(i, text(items[i]));
      break;
    }
  }
}

Variant Broker::readValue(wire::Value::Reader in) {
  switch (in.which()) {
    case wire::Value::EMPTY:
      return Variant();
    case wire::Value::NOTHING:
      return Variant::nothing();
    case wire::Value::OBJECT: {
      Dispatch::Client client = in.getObject();
      Dispatch::Client copy = client;
      const capnp::ClientHook* hook = capnp::ClientHook::from(kj::mv(copy)).get();
      // A capability this broker exported comes back as the original local object rather than as a
      // proxy to itself.
      if (auto it = exportsByHook.find(hook); it != exportsByHook.end())
        return Variant(it->second->object());
      // Entries are weak: a live proxy is shared, so one capability appears as one object here,
      // while an expired entry falls through and is replaced.
      if (auto it = proxiesByHook.find(hook); it != proxiesByHook.end())
        if (auto proxy = it->second.lock()) return Variant(ObjectRef(proxy));
      auto proxy = std::make_shared<RemoteObject>(*this, kj::mv(client), hook);
      proxiesByHook[hook] = proxy;
      return Variant(ObjectRef(proxy));
    }
    case wire::Value::BOOLEAN:
      return Variant(in.getBoolean());
    case wire::Value::INTEGER:
      return Variant(in.getInteger());
    case wire::Value::LONG:
      return Variant(in.getLong());
    case wire::Value::DOUBLE:
      return Variant(in.getDouble());
    case wire::Value::DATE:
      return Variant(Date{in.getDate()});
    case wire::Value::STRING:
      return Variant(fromText(in.getString()));
    case wire::Value::STRING_ARRAY: {
      std::vector<std::string> items;
      for (auto t : in.getStringArray())
        items.push_back(fromText(t));
      return Variant(std::move(items));
    }
  }
  // Reached only for a union tag that none of the cases matches; it reads as Empty.
  return Variant();
}

Args raiseEvent(const ObjectRef& self, const ObjectRef& sink, std::string_view event, Args args) {
  // With no sink the arguments come back unchanged.
  if (!sink) return args;
  // Holds the source object alive in case the handler drops its last reference to it.
  ObjectRef keep = self;
  try {
    // The handler gets args by reference, so its changes to by-reference arguments are in the
    // returned Args.
    callMethodByRef(sink, event, args);
  } catch (const AutomationError& e) {
    log("event " + std::string(event) + " failed: error " + std::to_string(e.number()) + " " +
        e.description());
  }
  return args;
}

}  // namespace sw::broker
