// Arithmetic, comparison, logic, split and selector kinds of the per-channel kernel. All are
// stateless; every output port of a node carries the same value unless a kind says otherwise.
#include <algorithm>
#include <cmath>

#include "tavix/graph/compute/kernel.h"
#include "tavix/graph/compute/kinds.h"
#include "tavix/graph/curves/response_curve.h"

namespace tavix::graph::compute::detail {
namespace {

using core::Signal;
using core::SignalKind;
using core::Vec2;

// One Vec2 among the inputs is enough to switch the whole operation to its component-wise form. An
// empty span gives false.
bool any_vec2(std::span<const Signal> in) {
  return std::any_of(in.begin(), in.end(), [](const Signal& s) { return s.is_vec2(); });
}

Vec2 vec_at(std::span<const Signal> in, std::size_t k, float fallback) {
  auto [x, y] = signal_vec2_at(in, k, fallback);
  return {x, y};
}

// The comparison also catches -0.0, so neither zero yields an infinity. A NaN divisor passes the
// test and gives NaN.
float div_or_zero(float a, float b) {
  return b == 0.0f ? 0.0f : a / b;
}

enum class Arith { Add, Subtract, Multiply, Divide };

// Subtract and Multiply first fold inputs 1 onwards and then apply the result to input 0, so 10,
// 3, 2 gives 10 - (3 + 2) = 5. Divide works strictly left to right. Changing the grouping can
// change the float rounding.
Signal arithmetic(Arith op, std::span<const Signal> in) {
  // Input 0 counts as 0 when missing; later factors and divisors count as 1.
  const float later = op == Arith::Multiply || op == Arith::Divide ? 1.0f : 0.0f;
  if (any_vec2(in)) {
    const Vec2 first = vec_at(in, 0, 0.0f);
    switch (op) {
      case Arith::Add: {
        // -0.0 is the exact identity of float addition: -0.0 + -0.0 stays -0.0, while starting
        // from +0.0 would lose the sign.
        Vec2 sum{-0.0f, -0.0f};
        for (std::size_t k = 0; k < in.size(); ++k) {
          const Vec2 v = vec_at(in, k, 0.0f);
          sum = {sum.x + v.x, sum.y + v.y};
        }
        return Signal::make_vec2(sum);
      }
      case Arith::Subtract: {
        Vec2 sum{-0.0f, -0.0f};
        for (std::size_t k = 1; k < in.size(); ++k) {
          const Vec2 v = vec_at(in, k, 0.0f);
          sum = {sum.x + v.x, sum.y + v.y};
        }
        return Signal::make_vec2(first.x - sum.x, first.y - sum.y);
      }
      case Arith::Multiply: {
        Vec2 product{1.0f, 1.0f};
        for (std::size_t k = 1; k < in.size(); ++k) {
          const Vec2 v = vec_at(in, k, later);
          product = {product.x * v.x, product.y * v.y};
        }
        return Signal::make_vec2(first.x * product.x, first.y * product.y);
      }
      case Arith::Divide: {
        // The zero test runs at every step, so one zero divisor makes the running value 0 and a
        // later nonzero divisor leaves it there: 12, 0, 3 gives 0.
        Vec2 acc = first;
        for (std::size_t k = 1; k < in.size(); ++k) {
          const Vec2 v = vec_at(in, k, later);
          acc = {div_or_zero(acc.x, v.x), div_or_zero(acc.y, v.y)};
        }
        return Signal::make_vec2(acc);
      }
    }
  }
  const float first = number_at(in, 0);
  switch (op) {
    case Arith::Add: {
      float sum = -0.0f;
      for (std::size_t k = 0; k < in.size(); ++k) sum += number_at(in, k);
      return Signal::make_float(sum);
    }
    case Arith::Subtract: {
      float sum = -0.0f;
      for (std::size_t k = 1; k < in.size(); ++k) sum += number_at(in, k);
      return Signal::make_float(first - sum);
    }
    case Arith::Multiply: {
      float product = 1.0f;
      for (std::size_t k = 1; k < in.size(); ++k) product *= number_at(in, k, later);
      return Signal::make_float(first * product);
    }
    case Arith::Divide: {
      float acc = first;
      for (std::size_t k = 1; k < in.size(); ++k) acc = div_or_zero(acc, number_at(in, k, later));
      return Signal::make_float(acc);
    }
  }
  return Signal::empty();
}

Signal negate(std::span<const Signal> in, const ComputeParams& c) {
  if (c.unipolar) {
    const float m = c.unipolar_max;
    auto u = [m](float v) { return m <= 0.0f ? 0.0f : std::min(m, std::max(0.0f, m - v)); };
    if (present(in, 0) && in[0].is_vec2()) {
      const Vec2 v = in[0].vec2_value();
      return Signal::make_vec2(u(v.x), u(v.y));
    }
    return Signal::make_float(u(number_at(in, 0)));
  }
  if (present(in, 0) && in[0].is_vec2()) {
    const Vec2 v = in[0].vec2_value();
    return Signal::make_vec2(-v.x, -v.y);
  }
  return Signal::make_float(-number_at(in, 0));
}

// Inputs 1 and 2 replace the prepared bounds when present. The upper bound is applied last and so
// wins when the bounds cross: value 3 with lower 5 and upper 2 goes to 5, then to 2.
Signal clamp_kind(std::span<const Signal> in, const ComputeParams& c) {
  const float lower = present(in, 1) ? in[1].as_f32() : c.min;
  const float upper = present(in, 2) ? in[2].as_f32() : c.max;
  if (present(in, 0) && in[0].is_vec2()) {
    const Vec2 v = in[0].vec2_value();
    // Inside this block the lambda hides the parameter c, so both bounds have to be read before
    // it.
    auto c = [&](float x) { return std::min(upper, std::max(lower, x)); };
    return Signal::make_vec2(c(v.x), c(v.y));
  }
  const float v = number_at(in, 0);
  // A NaN value fails the first test and takes the lower bound.
  const float r = lower <= v ? v : lower;
  return Signal::make_float(r <= upper ? r : upper);
}

// Port 0 carries the largest value and port 1 the smallest. Empty inputs are skipped rather than
// counted as 0, and if all are empty the result is a float taken from the value-initialized pair.
Signal min_max(std::size_t index, std::span<const Signal> in) {
  if (index > 1) return Signal::empty();
  const bool vector = any_vec2(in);
  bool seen = false;
  Vec2 hi{}, lo{};
  for (std::size_t k = 0; k < in.size(); ++k) {
    if (in[k].is_empty()) continue;
    // In the scalar case y is a filler, since the return reads just r.x.
    const Vec2 v = vector ? vec_at(in, k, 0.0f) : Vec2{in[k].as_f32(), 0.0f};
    if (!seen) {
      // Both extremes start from the first present value. Starting from 0 would give a maximum of
      // 0 for the inputs -3 and -2.
      hi = lo = v;
      seen = true;
      continue;
    }
    // fmax and fmin replace a NaN running value and ignore a NaN new one.
    hi = {std::fmax(hi.x, v.x), std::fmax(hi.y, v.y)};
    lo = {std::fmin(lo.x, v.x), std::fmin(lo.y, v.y)};
  }
  const Vec2 r = index == 0 ? hi : lo;
  return vector ? Signal::make_vec2(r) : Signal::make_float(r.x);
}

// The position t is not clamped, so values outside the input range extrapolate: 15 mapped from
// 0..10 to 0..1 gives 1.5. Either range may run backwards.
Signal map_range(std::span<const Signal> in, const ComputeParams& c) {
  auto bound = [&](std::size_t k, float prepared) {
    return present(in, k) ? in[k].as_f32() : prepared;
  };
  const float in_min = bound(1, c.in_min);
  const float in_max = bound(2, c.in_max);
  const float out_min = bound(3, c.out_min);
  const float out_max = bound(4, c.out_max);
  auto map = [&](float v) {
    // A nearly empty input range would divide by about zero; t = 0 sends each value to out_min
    // instead.
    const float t = std::fabs(in_max - in_min) < curves::kRangeEpsilon
                        ? 0.0f
                        : (v - in_min) / (in_max - in_min);
    return out_min + (out_max - out_min) * t;
  };
  if (present(in, 0) && in[0].is_vec2()) {
    const Vec2 v = in[0].vec2_value();
    return Signal::make_vec2(map(v.x), map(v.y));
  }
  return Signal::make_float(map(number_at(in, 0)));
}

// The factor is the number of steps per unit. With factor 4, 0.3 scales to 1.2, rounds to 1 and
// returns 0.25, while Ceil gives 0.5.
Signal quantize(std::span<const Signal> in, const ComputeParams& c) {
  const float factor = present(in, 1) ? in[1].as_f32() : c.factor;
  const QuantizeMode mode = c.quantize;
  auto q = [&](float v) {
    // A non-finite value, or a factor that is not finite and positive, turns quantizing off and
    // passes the value through.
    if (!std::isfinite(v) || !(std::isfinite(factor) && factor > 0.0f)) return v;
    const float scaled = v * factor;
    float r = 0.0f;
    if (mode == QuantizeMode::Ceil) {
      r = std::ceil(scaled);
    } else if (mode == QuantizeMode::Floor) {
      r = std::floor(scaled);
    } else if (mode == QuantizeMode::Trunc) {
      r = std::trunc(scaled);
    } else {
      r = std::round(scaled);  // halves away from zero
    }
    return r / factor;
  };
  if (present(in, 0) && in[0].is_vec2()) {
    const Vec2 v = in[0].vec2_value();
    return Signal::make_vec2(q(v.x), q(v.y));
  }
  return Signal::make_float(q(number_at(in, 0)));
}

// The zero value of a routed value's kind.
Signal zero_like(const Signal& v) {
  switch (v.kind()) {
    case SignalKind::Bool:
      return Signal::make_bool(false);
    case SignalKind::Vec2:
      return Signal::make_vec2(0.0f, 0.0f);
    case SignalKind::Int:
      return Signal::make_int(0);
    // Quat and Empty also end here and give a float zero, unlike zero_of in timers.cpp, which
    // keeps the Quat kind.
    default:
      return Signal::make_float(0.0f);
  }
}

// A Vec2 keeps its kind; any other kind comes out as a float, and an empty signal as 0.
Signal scaled(const Signal& v, float f) {
  if (v.is_vec2()) {
    const Vec2 p = v.vec2_value();
    return Signal::make_vec2(p.x * f, p.y * f);
  }
  return Signal::make_float(v.is_empty() ? 0.0f : v.as_f32() * f);
}

// Input 0 is the position and input 1 the value to route; the function runs once per output port.
// The plain form cuts 0..1 into n equal zones. The interpolating form places the outputs at n - 1
// equal gaps and shares the value between two neighbours.
Signal split(std::size_t index, std::span<const Signal> in, const ComputeParams& p, std::size_t n) {
  // This also returns for n = 0, which keeps the unsigned n - 1 below from wrapping.
  if (index >= n) return Signal::empty();
  const float s = number_at(in, 0);
  const Signal value = in.size() > 1 ? in[1] : Signal::empty();
  const float c = std::clamp(s, 0.0f, 1.0f);
  if (!p.interpolate || n < 2) {
    // With n = 4, position 0.6 gives 2.4 and picks output 2. Position 1 gives 4, so the min brings
    // it back to output 3.
    const std::size_t k = std::min(floor_index(c * static_cast<float>(n)), n - 1);
    if (index != k) return zero_like(value);
    return value.is_empty() ? Signal::make_float(0.0f) : value;
  }
  // With n = 4, position 0.5 gives 1.5, so outputs 1 and 2 each get half the value.
  const float pos = c * static_cast<float>(n - 1);
  const std::size_t lo = floor_index(pos);
  const std::size_t hi = std::min(lo + 1, n - 1);
  const float f = pos - std::trunc(pos);
  if (value.is_vec2()) {
    // At position 1, lo and hi are both the last output. Testing lo first hands it the whole value
    // instead of a zero share.
    if (index == lo) return lo == hi ? value : scaled(value, 1.0f - f);
    if (index == hi) return scaled(value, f);
    return Signal::make_vec2(0.0f, 0.0f);
  }
  // From here on the result is a float, so an Int or Bool loses its kind when interpolating; the
  // plain form keeps it.
  const float v = value.is_empty() ? 0.0f : value.as_f32();
  if (index == lo) return Signal::make_float(lo == hi ? v : (1.0f - f) * v);
  if (index == hi) return Signal::make_float(f * v);
  return Signal::make_float(0.0f);
}

// The reverse of split: input 0 is the position, and inputs 1 onwards are the candidates.
Signal selector(std::size_t index, std::span<const Signal> in, const ComputeParams& p) {
  if (index != 0) return Signal::empty();
  const float s = number_at(in, 0);
  // The empty test keeps the unsigned size from wrapping.
  const std::size_t n = in.empty() ? 0 : in.size() - 1;
  const float c = std::clamp(s, 0.0f, 1.0f);
  auto candidate = [&](std::size_t k) { return k < n ? in[k + 1] : Signal::empty(); };
  if (!p.interpolate || n < 2) {
    if (n == 0) return Signal::empty();
    // The chosen candidate passes through in its own kind, and an empty one stays empty rather
    // than turning into 0.
    return candidate(std::min(floor_index(c * static_cast<float>(n)), n - 1));
  }
  // With three candidates, position 0.75 gives 1.5, halfway between inputs 2 and 3.
  const float pos = c * static_cast<float>(n - 1);
  const std::size_t lo = floor_index(pos);
  const Signal a = candidate(lo);
  const Signal b = candidate(std::min(lo + 1, n - 1));
  const float f = pos - std::trunc(pos);
  // If just one neighbour is a Vec2, the other counts as a default Vec2 and its own scalar value
  // is ignored.
  if (a.is_vec2() || b.is_vec2()) {
    const Vec2 va = a.is_vec2() ? a.vec2_value() : Vec2{};
    const Vec2 vb = b.is_vec2() ? b.vec2_value() : Vec2{};
    return Signal::make_vec2(va.x + f * (vb.x - va.x), va.y + f * (vb.y - va.y));
  }
  const float fa = a.is_empty() ? 0.0f : a.as_f32();
  const float fb = b.is_empty() ? 0.0f : b.as_f32();
  return Signal::make_float((1.0f - f) * fa + f * fb);
}

}  // namespace

// Returns true when the kind belongs to this group. For other kinds it returns false and leaves
// out untouched, so the caller must test the result before using out. MinMax, Split and Selector
// are the kinds that depend on index.
bool eval_math_logic(std::size_t index, std::span<const Signal> in, const ComputeParams& c,
                     Signal& out) {
  using K = ComputeKind;
  switch (c.kind) {
    case K::Add:
      out = arithmetic(Arith::Add, in);
      break;
    case K::Subtract:
      out = arithmetic(Arith::Subtract, in);
      break;
    case K::Multiply:
      out = arithmetic(Arith::Multiply, in);
      break;
    case K::Divide:
      out = arithmetic(Arith::Divide, in);
      break;
    case K::Abs:
      if (present(in, 0) && in[0].is_vec2()) {
        const Vec2 v = in[0].vec2_value();
        out = Signal::make_vec2(std::fabs(v.x), std::fabs(v.y));
      } else {
        out = Signal::make_float(std::fabs(number_at(in, 0)));
      }
      break;
    case K::Negate:
      out = negate(in, c);
      break;
    case K::Clamp:
      out = clamp_kind(in, c);
      break;
    case K::MinMax:
      out = min_max(index, in);
      break;
    case K::MapRange:
      out = map_range(in, c);
      break;
    case K::Quantize:
      out = quantize(in, c);
      break;
    case K::And:
    case K::Or:
    case K::Xor:
    case K::Not:
    case K::Equal:
    case K::NotEqual:
    case K::LessThan:
    case K::GreaterThan: {
      bool flag = false;
      flag_of_two(c.kind, c.or_equal, input_or_empty(in, 0), input_or_empty(in, 1), flag);
      out = Signal::make_bool(flag);
      break;
    }
    case K::Split:
      // The prepared output count, not the number of inputs, sets how many zones or gaps split
      // uses.
      out = split(index, in, c, c.output_count);
      break;
    case K::Selector:
      out = selector(index, in, c);
      break;
    default:
      return false;
  }
  return true;
}

}  // namespace tavix::graph::compute::detail
