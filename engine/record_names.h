// The engine works in the profile records' own names: `records::Profile` is also `engine::Profile`,
// so engine code, and callers that name a record through the engine, need no second prefix.
#pragma once

namespace pivora::records {}

namespace pivora::engine {
using namespace pivora::records;
}  // namespace pivora::engine
