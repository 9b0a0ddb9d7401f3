// Internal: serving the classes of an executable over TCP (--listen).
#pragma once

#include <vector>

#include "platform/broker/broker.h"
#include "platform/broker/broker_impl.h"
#include "platform/broker/server_options.h"

namespace sw::broker {

int serveTcp(Broker& broker, const Options& options, const std::vector<ServedClass>& classes);

}  // namespace sw::broker
