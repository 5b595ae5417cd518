#pragma once

// Indented JSON text with 64-bit floats spelled the way most JSON tools spell doubles (Python's
// json module among them): the shortest digits that read back, positional for decimal exponents
// -4..15 ("0.0001", "1000000000000000.0"), else one digit, the rest as a fraction and an exponent
// of at least two digits ("1e-05", "1.5e+16"). Files meant to be compared with what such a tool
// writes for the same value (a diagnostics report) use it; the record formats keep their own
// spellings (float_format.h).

#include <string>

#include "codec/node.h"

namespace pivora::codec {

// Zero is "0.0" (or "-0.0"); NaN and the infinities are null, as in every JSON text here.
void append_repr_f64(std::string& out, double value);

// As to_json_pretty (two spaces per level, "key": value), with every float in the repr spelling.
std::string to_json_pretty_repr(const Node& node);

}  // namespace pivora::codec
