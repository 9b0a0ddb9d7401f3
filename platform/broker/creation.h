// Internal: objects made by a class factory, the broker's end of creation.
#pragma once

#include "platform/broker/broker_impl.h"

namespace sw {
struct ClassEntry;
}

namespace sw::broker {

// Asks a factory for an object, within the creation bound. `entry` names the class identity to
// ask for, when known.
ObjectRef requestObject(Broker& broker, wire::ClassFactory::Client& factory,
                        std::string_view progId, const ClassEntry* entry);

}  // namespace sw::broker
