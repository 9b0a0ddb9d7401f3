/*
 * Answers a peer's requests to create objects. Each request runs on a fiber of the broker's loop,
 * picks the requested class from the served list by CLSID or ProgID, makes an instance, keeps a
 * weak record of it in the broker and returns it exported as a capability. Any failure except
 * cancellation comes back as a failed result carrying the error.
 */
#include "platform/broker/class_factory.h"

#include "platform/broker/marshal.h"

namespace sw::broker {

namespace {

class Factory final : public wire::ClassFactory::Server {
 public:
  Factory(Broker& broker, const std::vector<ServedClass>& classes)
      : broker_(broker), classes_(classes) {}

  kj::Promise<void> createObject(CreateObjectContext context) override {
    return broker_.loop.startFiber([this, context]() mutable {
      auto params = context.getParams();
      const std::string clsid = params.getClsid(), progId = params.getProgId();
      auto results = context.getResults();
      try {
        const ServedClass* served = nullptr;
        // Every entry is checked, so the last match wins; an empty CLSID or ProgID in the request
        // matches nothing.
        for (const auto& c : classes_)
          if ((!clsid.empty() && equalsIgnoreCase(c.clsid, clsid)) ||
              (!progId.empty() && equalsIgnoreCase(c.progId, progId)))
            served = &c;
        if (!served)
          raiseError(kErrCantCreateObject, "Class not served here: " + progId + " " + clsid);
        ObjectRef object = served->create();
        if (!object) raiseError(kErrCantCreateObject);
        broker_.madeAny = true;
        // A server that runs long (over TCP) makes many: keep the list to the living.
        std::erase_if(broker_.made, [](const auto& made) { return made.expired(); });
        broker_.made.push_back(object);
        results.setObject(broker_.exportObject(object));
      } catch (const kj::CanceledException&) {
        throw;  // the call was cancelled: the fiber's stack is being unwound
      } catch (...) {
        results.setFailed(true);
        fillError(results.initError(), caughtError());
      }
      // Reached after success and after a reported failure, not on cancellation.
      broker_.checkIdleLater();
    });
  }

 private:
  Broker& broker_;
  const std::vector<ServedClass>& classes_;
};

}  // namespace

wire::ClassFactory::Client makeClassFactory(Broker& broker,
                                            const std::vector<ServedClass>& classes) {
  return kj::heap<Factory>(broker, classes);
}

}  // namespace sw::broker
