// The failure value of the controller input layer: a message and the chain of causes behind it.
#pragma once

#include "codec/error_chain.h"

namespace tavix::devices {

using Error = pivora::codec::Error;

}  // namespace tavix::devices
