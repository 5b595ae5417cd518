// Helpers shared by the evaluator's tests: short signal constructors, parameter maps from JSON
// text, reading a pin off a bus, and a signal comparison with a float tolerance.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <string>
#include <string_view>

#include "tavix/core/busmap.h"
#include "tavix/core/node_params.h"
#include "tavix/core/signal.h"
#include "tavix/graph/testing/node_list.h"

namespace tavix::graph::testing {

// Builds signals in a few characters, reads them back off a bus and compares them in two ways.
// SignalNear compares two signals with a tolerance and explains a mismatch through describe, while
// expect_same_bus compares whole buses exactly and reports failures itself. A missing pin reads as
// the empty signal, so it can be compared like any other value.
inline core::Signal F(float v) {
  return core::Signal::make_float(v);
}
inline core::Signal B(bool v) {
  return core::Signal::make_bool(v);
}
inline core::Signal V(float x, float y) {
  return core::Signal::make_vec2(x, y);
}
inline core::Signal I(std::int32_t v) {
  return core::Signal::make_int(v);
}
inline core::Signal Q(float x, float y, float z, float w) {
  return core::Signal::make_quat(x, y, z, w);
}
// Matches what got returns for an absent pin, so comparing with E() cannot tell an absent pin from
// one holding the empty signal.
inline core::Signal E() {
  return core::Signal::empty();
}

// The signal a bus holds at pin of bank; the empty signal when it holds none.
inline core::Signal got(const core::BusMap& bus, std::string_view bank, std::string_view pin) {
  const core::Signal* s = bus.get(bank, pin);
  return s != nullptr ? *s : core::Signal::empty();
}

// Numbers print with six decimals, so under a tight tolerance two different values can look alike:
// 0.5 and 0.5000002 both give 0.500000.
inline std::string describe(const core::Signal& s) {
  switch (s.kind()) {
    case core::SignalKind::Float:
      return "Float(" + std::to_string(s.float_value()) + ")";
    case core::SignalKind::Bool:
      return s.bool_value() ? "Bool(true)" : "Bool(false)";
    case core::SignalKind::Vec2:
      return "Vec2(" + std::to_string(s.vec2_value().x) + ", " + std::to_string(s.vec2_value().y) +
             ")";
    case core::SignalKind::Quat: {
      const core::Quat q = s.quat_value();
      return "Quat(" + std::to_string(q.x) + ", " + std::to_string(q.y) + ", " +
             std::to_string(q.z) + ", " + std::to_string(q.w) + ")";
    }
    case core::SignalKind::Int:
      return "Int(" + std::to_string(s.int_value()) + ")";
    case core::SignalKind::Empty:
      return "Empty";
  }
  // Reached only for a kind outside the cases above. With no default label, compilers can warn
  // when an enumerator is not handled.
  return "?";
}

inline bool close(float a, float b, float tol) {
  // Needed for equal infinities, whose difference is NaN and would fail the last test.
  if (a == b) return true;
  if (std::isnan(a) || std::isnan(b)) return std::isnan(a) && std::isnan(b);
  // The tolerance is absolute and inclusive. From 128 up, neighbouring floats are at least 1.5e-5
  // apart, so the default of 1e-5 accepts only equal values there.
  return std::fabs(a - b) <= tol;
}

// Same kind and values within tol (NaN matches NaN).
inline ::testing::AssertionResult SignalNear(const core::Signal& actual,
                                             const core::Signal& expected, float tol = 1e-5f) {
  // Kinds are compared first, so Int 1 never matches Float 1, and the accessors below suit both
  // signals.
  bool ok = actual.kind() == expected.kind();
  if (ok) {
    switch (actual.kind()) {
      case core::SignalKind::Float:
        ok = close(actual.float_value(), expected.float_value(), tol);
        break;
      case core::SignalKind::Vec2:
        ok = close(actual.vec2_value().x, expected.vec2_value().x, tol) &&
             close(actual.vec2_value().y, expected.vec2_value().y, tol);
        break;
      case core::SignalKind::Quat: {
        const core::Quat a = actual.quat_value(), e = expected.quat_value();
        // Compared component by component, so a quaternion and its negation differ here although
        // they describe the same rotation.
        ok = close(a.x, e.x, tol) && close(a.y, e.y, tol) && close(a.z, e.z, tol) &&
             close(a.w, e.w, tol);
        break;
      }
      // Bool, Int and Empty come here and ignore tol.
      default:
        ok = actual == expected;
    }
  }
  if (ok) return ::testing::AssertionSuccess();
  return ::testing::AssertionFailure()
         << "got " << describe(actual) << ", expected " << describe(expected);
}

// Two buses alike slot for slot, bit for bit, with the same banks, names and write records.
inline void expect_same_bus(const core::BusMap& a, const core::BusMap& b, const std::string& what) {
  // A failed ASSERT leaves this function only, and the caller goes on. Equal counts are required
  // before the loop uses ids of a to index b.
  ASSERT_EQ(a.bank_count(), b.bank_count()) << what;
  // Only zero against nonzero matters: generations 3 and 7 pass, 0 and 5 do not.
  ASSERT_EQ(a.generation() != 0, b.generation() != 0) << what;
  for (core::BankId id = 0; id < a.bank_count(); ++id) {
    ASSERT_EQ(a.bank_name(id), b.bank_name(id)) << what;
    const core::SignalBank& x = a.bank_at(id);
    const core::SignalBank& y = b.bank_at(id);
    const auto xs = x.slots();
    const auto ys = y.slots();
    // Slots beyond the shorter bank count as empty: with 3 and 5 slots, the last two of the longer
    // one must be empty to pass.
    const std::size_t n = std::max(xs.size(), ys.size());
    for (std::size_t i = 0; i < n; ++i) {
      const core::Signal sx = i < xs.size() ? xs[i] : core::Signal::empty();
      const core::Signal sy = i < ys.size() ? ys[i] : core::Signal::empty();
      EXPECT_TRUE(sx.same_bits(sy)) << what << ": bank " << a.bank_name(id) << " pin "
                                    << a.pin_name(static_cast<core::PinId>(i));
    }
    // Sizes must agree first, because the loop indexes both lists up to the size of x. Order
    // matters too, as names are compared position by position.
    ASSERT_EQ(x.touched_list().size(), y.touched_list().size()) << what << " " << a.bank_name(id);
    for (std::size_t i = 0; i < x.touched_list().size(); ++i) {
      ASSERT_EQ(a.pin_name(x.touched_list()[i]), b.pin_name(y.touched_list()[i])) << what;
    }
    EXPECT_EQ(x.set_count(), y.set_count()) << what << " " << a.bank_name(id);
  }
}

}  // namespace tavix::graph::testing
