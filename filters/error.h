#pragma once

#include "codec/error_chain.h"

namespace pivora::filters {

using Error = codec::Error;

}  // namespace pivora::filters
