// The value that travels on the signal bus: a small tagged value of five kinds plus the empty
// signal of an unset slot.
#pragma once

#include <bit>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <optional>
#include <type_traits>

namespace tavix::core {

struct Vec2 {
  float x = 0.0f;
  float y = 0.0f;
  friend constexpr bool operator==(const Vec2&, const Vec2&) = default;
};

// An orientation quaternion, vector part first and the scalar w last.
struct Quat {
  float x = 0.0f;
  float y = 0.0f;
  float z = 0.0f;
  float w = 1.0f;
  friend constexpr bool operator==(const Quat&, const Quat&) = default;
};

// The tag values are part of the contract (other code stores and compares them), so they are
// spelled out.
enum class SignalKind : std::uint8_t {
  Float = 0,
  Bool = 1,
  Vec2 = 2,
  Quat = 3,
  Int = 4,
  Empty = 5,
};

// A default-constructed Signal is the empty signal. Slots of banks and frames hold Signals
// directly, with the empty signal standing for "no value", so a slot costs 20 bytes and no
// separate presence flag.
class Signal {
 public:
  constexpr Signal() = default;

  static constexpr Signal empty() { return Signal(); }
  static constexpr Signal make_float(float v) {
    Signal s(SignalKind::Float);
    s.words_[0] = std::bit_cast<std::uint32_t>(v);
    return s;
  }
  static constexpr Signal make_bool(bool v) {
    Signal s(SignalKind::Bool);
    s.words_[0] = v ? 1u : 0u;
    return s;
  }
  static constexpr Signal make_vec2(float x, float y) {
    Signal s(SignalKind::Vec2);
    s.words_[0] = std::bit_cast<std::uint32_t>(x);
    s.words_[1] = std::bit_cast<std::uint32_t>(y);
    return s;
  }
  static constexpr Signal make_vec2(Vec2 v) { return make_vec2(v.x, v.y); }
  static constexpr Signal make_quat(float x, float y, float z, float w) {
    Signal s(SignalKind::Quat);
    s.words_[0] = std::bit_cast<std::uint32_t>(x);
    s.words_[1] = std::bit_cast<std::uint32_t>(y);
    s.words_[2] = std::bit_cast<std::uint32_t>(z);
    s.words_[3] = std::bit_cast<std::uint32_t>(w);
    return s;
  }
  static constexpr Signal make_quat(Quat q) { return make_quat(q.x, q.y, q.z, q.w); }
  static constexpr Signal make_int(std::int32_t v) {
    Signal s(SignalKind::Int);
    s.words_[0] = static_cast<std::uint32_t>(v);
    return s;
  }
  // The signal of `kind` whose first payload words are w0 and w1 and whose others are 0, as the
  // makers above give it, written as its whole payload at once and its kind's word at once. A
  // copy reads a signal as those two parts; made word by word, as the makers do, a copy right
  // after it waits until each of the words' stores is done (the loads cannot take them from the
  // stores on their way). For code that makes signals and copies them at once, on every tick.
  [[gnu::always_inline]] static Signal in_one_store(SignalKind kind, std::uint32_t w0,
                                                    std::uint32_t w1 = 0) {
    static_assert(std::is_trivially_copyable_v<Signal> && offsetof(Signal, kind_) == 16);
    using Payload = std::uint32_t __attribute__((vector_size(16)));
    const Payload payload = {w0, w1, 0, 0};
    // The kind's byte and the padding after it, which a copy moves with it.
    const std::uint32_t tail = static_cast<std::uint32_t>(kind);
    Signal s;
    std::memcpy(static_cast<void*>(&s), &payload, sizeof(payload));
    std::memcpy(reinterpret_cast<unsigned char*>(&s) + sizeof(payload), &tail, sizeof(tail));
    return s;
  }

  constexpr SignalKind kind() const { return kind_; }
  constexpr bool is_empty() const { return kind_ == SignalKind::Empty; }
  constexpr bool has_value() const { return kind_ != SignalKind::Empty; }
  constexpr bool is_float() const { return kind_ == SignalKind::Float; }
  constexpr bool is_bool() const { return kind_ == SignalKind::Bool; }
  constexpr bool is_vec2() const { return kind_ == SignalKind::Vec2; }
  constexpr bool is_quat() const { return kind_ == SignalKind::Quat; }
  constexpr bool is_int() const { return kind_ == SignalKind::Int; }

  // Raw payload accessors. Each reads the payload as its kind would store it; on a signal of
  // another kind the result is meaningless but harmless (never undefined behaviour).
  constexpr float float_value() const { return std::bit_cast<float>(words_[0]); }
  constexpr bool bool_value() const { return words_[0] != 0; }
  constexpr Vec2 vec2_value() const {
    return {std::bit_cast<float>(words_[0]), std::bit_cast<float>(words_[1])};
  }
  constexpr Quat quat_value() const {
    return {std::bit_cast<float>(words_[0]), std::bit_cast<float>(words_[1]),
            std::bit_cast<float>(words_[2]), std::bit_cast<float>(words_[3])};
  }
  constexpr std::int32_t int_value() const { return static_cast<std::int32_t>(words_[0]); }

  // Boolean reading: Float at 0.5 or more (NaN is false), Bool as is; every other kind and the
  // empty signal are false.
  constexpr bool as_bool() const {
    switch (kind_) {
      case SignalKind::Float:
        return float_value() >= 0.5f;
      case SignalKind::Bool:
        return bool_value();
      default:
        return false;
    }
  }

  // Number reading: Float as is, Bool 1 or 0, Vec2 0, Quat its first stored component (x), Int
  // converted. Callers treat the empty signal as absent before asking; it reads 0 here.
  constexpr float as_f32() const {
    switch (kind_) {
      case SignalKind::Float:
        [[likely]] return float_value();
      case SignalKind::Bool:
        return bool_value() ? 1.0f : 0.0f;
      case SignalKind::Quat:
        return std::bit_cast<float>(words_[0]);
      case SignalKind::Int:
        return static_cast<float>(int_value());
      default:
        return 0.0f;
    }
  }

  // Non-negative strength of a value where one is needed: Float as is (sign kept), Bool 1 or 0,
  // Vec2 its length, Quat the norm of its four components, Int converted. The empty signal
  // reads 0; magnitude_opt tells it apart.
  float magnitude() const {
    switch (kind_) {
      case SignalKind::Float:
        return float_value();
      case SignalKind::Bool:
        return bool_value() ? 1.0f : 0.0f;
      case SignalKind::Vec2: {
        const Vec2 v = vec2_value();
        return std::sqrt(v.x * v.x + v.y * v.y);
      }
      case SignalKind::Quat: {
        const Quat q = quat_value();
        return std::sqrt(q.x * q.x + q.y * q.y + q.z * q.z + q.w * q.w);
      }
      case SignalKind::Int:
        return static_cast<float>(int_value());
      default:
        return 0.0f;
    }
  }
  std::optional<float> magnitude_opt() const {
    if (is_empty()) return std::nullopt;
    return magnitude();
  }

  // Equal kinds and payload bits: the one input gives the one result, NaN and -0.0 included.
  // Every word is compared, without a branch a cold predictor would have to guess.
  constexpr bool same_bits(const Signal& o) const {
    return (kind_ == o.kind_) & (words_[0] == o.words_[0]) & (words_[1] == o.words_[1]) &
           (words_[2] == o.words_[2]) & (words_[3] == o.words_[3]);
  }

  // Equal when the kinds are equal and the payloads compare equal as values of that kind
  // (floats compare as floats, so NaN is unequal to itself and 0.0 equals -0.0).
  friend constexpr bool operator==(const Signal& a, const Signal& b) {
    if (a.kind_ != b.kind_) return false;
    switch (a.kind_) {
      case SignalKind::Float:
        return a.float_value() == b.float_value();
      case SignalKind::Bool:
        return a.bool_value() == b.bool_value();
      case SignalKind::Vec2:
        return a.vec2_value() == b.vec2_value();
      case SignalKind::Quat:
        return a.quat_value() == b.quat_value();
      case SignalKind::Int:
        return a.int_value() == b.int_value();
      case SignalKind::Empty:
        return true;
    }
    return false;
  }

 private:
  constexpr explicit Signal(SignalKind kind) : kind_(kind) {}

  std::uint32_t words_[4] = {0, 0, 0, 0};
  SignalKind kind_ = SignalKind::Empty;
};

static_assert(sizeof(Signal) == 20);

}  // namespace tavix::core
