// Internal: a server's class factory, which makes objects of the classes it serves for a client.
#pragma once

#include <vector>

#include "platform/broker/broker.h"
#include "platform/broker/broker_impl.h"

namespace sw::broker {

// The factory is the bootstrap object of a server's connection to its parent, and what a TCP
// peer gets once logged in. `classes` must outlive it.
wire::ClassFactory::Client makeClassFactory(Broker& broker,
                                            const std::vector<ServedClass>& classes);

}  // namespace sw::broker
