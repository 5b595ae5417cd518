// The failure value of the USB/IP server: a message and the chain of causes behind it.
#pragma once

#include "codec/error_chain.h"

namespace tavix::usbip {

using Error = pivora::codec::Error;

}  // namespace tavix::usbip
