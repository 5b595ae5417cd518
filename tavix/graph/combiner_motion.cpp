/*
 * Fuses the angular rates of inputs that turn together, and passes the lines about lock changes to
 * a sink outside the calculation. correlate_motion picks the first input with motion, updates
 * running sums for the others in state kept between calls, lets evaluate_pair solve for the
 * rotation and decide the lock, then averages the locked inputs. A lock change is formatted and
 * pushed into a fixed ring of slots, which drain() empties into the sink held in g_sink. The ring
 * accepts several pushing threads but needs one consumer at a time, which the drain lock ensures.
 */
#include "tavix/graph/combiner_motion.h"

#include <fmt/format.h>

#include <algorithm>
#include <atomic>
#include <bit>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <thread>

#include "codec/float_format.h"

namespace tavix::graph {
namespace {

using core::Quat;
using Vec = std::array<float, 3>;

constexpr float kMotionEpsilon = 1.1920929e-07f;

void write_stderr(std::string_view line) {
  std::fwrite(line.data(), 1, line.size(), stderr);
}

// Not null at any time: the setter swaps nullptr for write_stderr. It is loaded again for each
// line, so a new sink takes effect from the next line on.
std::atomic<CorrelationLogSink> g_sink{write_stderr};

float dot3(const Vec& a, const Vec& b) {
  return a[0] * b[0] + a[1] * b[1] + a[2] * b[2];
}

Vec sub3(const Vec& a, const Vec& b) {
  return {a[0] - b[0], a[1] - b[1], a[2] - b[2]};
}

// R(Q)v = (w² − |u|²) v + 2 (u·v) u + 2 w (u × v), u the vector part.
Vec rotate(const Quat& q, const Vec& v) {
  const Vec u{q.x, q.y, q.z};
  const float k = q.w * q.w - dot3(u, u);
  const float uv = 2.0f * dot3(u, v);
  const Vec c{u[1] * v[2] - u[2] * v[1], u[2] * v[0] - u[0] * v[2], u[0] * v[1] - u[1] * v[0]};
  return {k * v[0] + uv * u[0] + 2.0f * q.w * c[0], k * v[1] + uv * u[1] + 2.0f * q.w * c[1],
          k * v[2] + uv * u[2] + 2.0f * q.w * c[2]};
}

void lowpass(Vec& state, bool& ready, const Vec& v, float alpha) {
  if (!ready) {
    state = v;
    ready = true;
  }
  // The first sample seeds the state, so this step then adds zero and the caller's difference from
  // the low-pass starts at zero.
  for (int i = 0; i < 3; ++i) state[i] += alpha * (v[i] - state[i]);
}

// The queue and its writer. Built on first use and destroyed at exit, when the writer stops
// and the lines it left are passed on.
class CorrelationLog {
 public:
  ~CorrelationLog() {
    if (writer_.joinable()) {
      // Set before the wake, so that the writer, once woken, drains and then sees the flag.
      stop_.store(true, std::memory_order_release);
      wake();
      writer_.join();
    }
    // Covers a writer that was not started, and lines pushed after the writer's last pass.
    drain();
  }

  void push(std::string_view line) {
    queue_.push(line);
    wake();
  }
  void start() {
    std::call_once(started_, [this] { writer_ = std::thread([this] { write_lines(); }); });
  }
  void drain() {
    // Makes the caller the single consumer, as front() and release() move the tail without a
    // compare-exchange. The sink runs under this lock, so it must not call drain_correlation_log()
    // itself.
    std::lock_guard guard(drain_lock_);
    while (queue_.pop([](std::string_view line) {
      if (const CorrelationLogSink sink = g_sink.load(std::memory_order_acquire)) sink(line);
    })) {
    }
  }
  std::uint64_t dropped() const { return queue_.dropped(); }

 private:
  // Wakes the writer, when it waits; costs no more than an atomic add when it does not.
  void wake() {
    pending_.fetch_add(1, std::memory_order_release);
    pending_.notify_one();
  }
  void write_lines() {
    for (;;) {
      // Read before draining: a push that lands after this load changes the count, so the wait
      // below returns at once. Read after draining, a line queued in between would lie there until
      // the next wake.
      const std::uint32_t seen = pending_.load(std::memory_order_acquire);
      drain();
      if (stop_.load(std::memory_order_acquire)) return;
      pending_.wait(seen, std::memory_order_acquire);
    }
  }

  LogLineQueue queue_;
  std::mutex drain_lock_;
  std::atomic<std::uint32_t> pending_{0};
  std::atomic<bool> stop_{false};
  std::once_flag started_;
  std::thread writer_;
};

CorrelationLog& correlation_log() {
  static CorrelationLog log;
  return log;
}

// Called from the tick: queues the line, no more.
void log_line(std::string_view line) {
  correlation_log().push(line);
}

void log_lock_change(const CorrelationPair& p, std::uint64_t primary) {
  const Quat& q = p.mount;
  const float v = std::sqrt(q.x * q.x + q.y * q.y + q.z * q.z);
  float angle = 0.0f;
  Vec axis{1.0f, 0.0f, 0.0f};
  if (!(v < 1e-8f)) {
    // Half the angle has sine v and cosine w. A quarter turn has v = w = 0.707, so atan2 gives 45
    // degrees and the result is 90. Without a vector part the angle stays 0 and the axis x.
    angle = 2.0f * std::atan2(v, q.w) * 57.29578f;
    axis = {q.x / v, q.y / v, q.z / v};
  }
  fmt::memory_buffer line;
  fmt::format_to(std::back_inserter(line),
                 "[combiner] motion correlation in_{} \u2192 in_{} {}: quality {:.3f}, mounting "
                 "{:.1f}\u00b0 about Vec3({}, {}, {})\n",
                 p.index, primary, p.locked ? "LOCKED" : "released", p.quality, angle,
                 pivora::codec::format_debug_f32(axis[0]), pivora::codec::format_debug_f32(axis[1]),
                 pivora::codec::format_debug_f32(axis[2]));
  log_line(std::string_view(line.data(), line.size()));
}

void log_starved(const CorrelationPair& p, std::uint64_t primary) {
  fmt::memory_buffer line;
  fmt::format_to(std::back_inserter(line),
                 "[combiner] motion correlation in_{} \u2192 in_{} released: not enough shared "
                 "motion\n",
                 p.index, primary);
  log_line(std::string_view(line.data(), line.size()));
}

// Davenport's q-method by power iteration: the rotation that best maps the secondary's rates
// onto the primary's, and how well it does.
void evaluate_pair(CorrelationPair& p, std::uint64_t primary) {
  const auto& C = p.spread;
  const float trace_c = C[0] + C[4] + C[8];
  bool enough = p.shared >= 1.0f && trace_c > kMotionEpsilon && p.weight > 0.0f;
  // Spread sums unit directions, so its squared entries over the squared trace tell how
  // concentrated the turning is. One axis gives diag(T, 0, 0) and 1 - 1 = 0, which fails; two axes
  // in equal parts give 1 - 0.5 = 0.5, which passes.
  if (enough) {
    float sq = 0.0f;
    for (float e : C) sq += e * e;
    enough = 1.0f - sq / (trace_c * trace_c) >= 0.15f;  // turned about more than one axis
  }
  if (!enough) {
    if (p.locked) {
      p.locked = false;
      log_starved(p, primary);
    }
    return;
  }
  const auto& B = p.cross;
  // K is the symmetric matrix for which qᵀKq, with q of unit length, is the summed dot product of
  // the primary's rates and the rotated secondary's. The best rotation is therefore the
  // eigenvector of its largest eigenvalue.
  const float tr = B[0] + B[4] + B[8];
  float K[4][4];
  for (int r = 0; r < 3; ++r) {
    for (int c = 0; c < 3; ++c) K[r][c] = B[r * 3 + c] + B[c * 3 + r] - (r == c ? tr : 0.0f);
  }
  const float z[3] = {B[5] - B[7], B[6] - B[2], B[1] - B[3]};
  for (int i = 0; i < 3; ++i) {
    K[i][3] = z[i];
    K[3][i] = z[i];
  }
  K[3][3] = tr;

  float q[4] = {p.q.x, p.q.y, p.q.z, p.q.w};
  const float n2 = q[0] * q[0] + q[1] * q[1] + q[2] * q[2] + q[3] * q[3];
  // Starts from the last estimate, which is close when the mounting has not moved. A degenerate or
  // NaN estimate fails this test and restarts from the identity.
  if (n2 > 0.5f) {
    const float n = std::sqrt(n2);
    for (float& e : q) e /= n;
  } else {
    q[0] = q[1] = q[2] = 0.0f;
    q[3] = 1.0f;
  }
  for (int it = 0; it < 60; ++it) {
    float next[4];
    for (int r = 0; r < 4; ++r) {
      // Adding W to the diagonal lifts the eigenvalues, which lie between -W and W, to zero or
      // above, so the iteration heads for the largest and not the most negative. With B =
      // diag(0.5, 0.5, 0) and W = 1, K is diag(0, 0, -1, 1) and would not settle; shifted, it is
      // diag(1, 1, 0, 2).
      next[r] = p.weight * q[r];
      for (int c = 0; c < 4; ++c) next[r] += K[r][c] * q[c];
    }
    const float len =
        std::sqrt(next[0] * next[0] + next[1] * next[1] + next[2] * next[2] + next[3] * next[3]);
    // Collapsed (or NaN): keep the previous estimate.
    if (!(len > kMotionEpsilon)) break;
    for (int r = 0; r < 4; ++r) q[r] = next[r] / len;
  }
  // q and -q are the same rotation; a non-negative w keeps the logged angle within 0 to 180
  // degrees.
  if (q[3] < 0.0f) {
    for (float& e : q) e = -e;
  }
  p.q = {q[0], q[1], q[2], q[3]};
  const float len = std::sqrt(q[0] * q[0] + q[1] * q[1] + q[2] * q[2] + q[3] * q[3]);
  // K is built for the opposite sign of the cross term in rotate(), so the conjugate is what maps
  // the secondary onto the primary.
  p.mount = {-q[0] / len, -q[1] / len, -q[2] / len, q[3] / len};
  float qkq = 0.0f;
  for (int r = 0; r < 4; ++r) {
    for (int c = 0; c < 4; ++c) qkq += q[r] * K[r][c] * q[c];
  }
  // W sums the products of the two lengths, so this is a weighted mean cosine between the
  // primary's rate and the rotated secondary's: 1 when they point the same way throughout.
  p.quality = qkq / p.weight;

  // Two thresholds keep a pair near the limit from flickering: 0.90 holds a lock but does not
  // start one. A NaN quality fails both and releases.
  const bool locked = p.locked ? p.quality >= 0.85f : p.quality >= 0.93f;
  if (locked != p.locked) {
    p.locked = locked;
    log_lock_change(p, primary);
  }
}

// The pointer goes into the vector and is invalid once a pair is added or erased.
CorrelationPair* find_pair(CorrelationState& s, std::uint64_t index) {
  for (CorrelationPair& p : s.pairs) {
    if (p.index == index) return &p;
  }
  return nullptr;
}

// The secondary's share of the noise, by the statistics gathered while locked.
float noise_ratio(const CorrelationPair& p) {
  // b over a estimates the secondary's noise variance relative to the primary's. Until half a
  // second of statistics exists, both count as equally noisy.
  if (p.c >= 0.5f && p.a > 1e-12f && p.b > 1e-12f) return std::clamp(p.b / p.a, 0.02f, 50.0f);
  return 1.0f;
}

// An input without a key compares as an empty one, so keys may be shorter than records.
std::string_view key_at(std::span<const std::string> keys, std::uint64_t i) {
  return i < keys.size() ? std::string_view(keys[i]) : std::string_view();
}

}  // namespace

bool is_motion_pin(std::string_view name) {
  return std::find(std::begin(kMotionPinNames), std::end(kMotionPinNames), name) !=
         std::end(kMotionPinNames);
}

MotionRecord motion_record_of(const core::Signal (&v)[7]) {
  MotionRecord r;
  r.gyro_present = v[0].has_value() || v[1].has_value() || v[2].has_value();
  r.accel_present = v[3].has_value() || v[4].has_value() || v[5].has_value();
  for (int i = 0; i < 3; ++i) {
    r.gyro[i] = v[i].as_f32();
    r.accel[i] = v[3 + i].as_f32();
  }
  // An orientation alone is enough for kind 1, with both present flags left false. With no value
  // at all the record keeps its default kind 2.
  if (v[6].is_quat()) {
    r.kind = 1;
    r.orientation = v[6].quat_value();
  } else if (r.gyro_present || r.accel_present) {
    r.kind = 0;
  }
  return r;
}

void fill_motion_pins(const MotionRecord& r, core::Signal (&out)[7]) {
  for (int i = 0; i < 3; ++i) {
    // The flag covers the three axes together: an input that had just gyro_x still publishes three
    // gyro pins.
    out[i] = r.gyro_present ? core::Signal::make_float(r.gyro[i]) : core::Signal::empty();
    out[3 + i] = r.accel_present ? core::Signal::make_float(r.accel[i]) : core::Signal::empty();
  }
  out[6] = r.kind == 1 ? core::Signal::make_quat(r.orientation) : core::Signal::empty();
}

std::vector<std::pair<std::string_view, core::Signal>> motion_pins_of(const MotionRecord& r) {
  core::Signal values[7];
  fill_motion_pins(r, values);
  std::vector<std::pair<std::string_view, core::Signal>> pins;
  for (int i = 0; i < 7; ++i) {
    if (!values[i].is_empty()) pins.emplace_back(kMotionPinNames[i], values[i]);
  }
  return pins;
}

CorrelationLogSink set_correlation_log_sink(CorrelationLogSink sink) {
  return g_sink.exchange(sink != nullptr ? sink : write_stderr, std::memory_order_acq_rel);
}

LogLineQueue::LogLineQueue() {
  // Marks slot i as free for position i, the first round of pushes.
  for (std::size_t i = 0; i < kCapacity; ++i) slots_[i].turn.store(i, std::memory_order_relaxed);
}

bool LogLineQueue::push(std::string_view line) {
  std::size_t pos = head_.load(std::memory_order_relaxed);
  Slot* slot = nullptr;
  for (;;) {
    slot = &slots_[pos % kCapacity];
    const std::size_t turn = slot->turn.load(std::memory_order_acquire);
    // With 32 slots, the push at position 0 leaves turn 1 and its release leaves 32, which is what
    // the push at position 32 looks for. If it still finds 1, the line has not been taken out.
    if (turn == pos) {
      if (head_.compare_exchange_weak(pos, pos + 1, std::memory_order_relaxed)) break;
    } else if (turn < pos) {
      // The slot still holds the line of the previous round: the queue is full.
      dropped_.fetch_add(1, std::memory_order_relaxed);
      return false;
    } else {
      // Another thread has already claimed this position; try again from the current head.
      pos = head_.load(std::memory_order_relaxed);
    }
  }
  std::size_t n = std::min(line.size(), kLineBytes);
  std::memcpy(slot->text, line.data(), n);
  if (n < line.size() && n > 0) slot->text[n - 1] = line.back();
  slot->size = static_cast<std::uint16_t>(n);
  // Publishes text and size: the consumer's acquire load of turn must not see the new value before
  // them.
  slot->turn.store(pos + 1, std::memory_order_release);
  return true;
}

LogLineQueue::Slot* LogLineQueue::front() {
  const std::size_t pos = tail_.load(std::memory_order_relaxed);
  Slot* slot = &slots_[pos % kCapacity];
  // Also null while a push has claimed the position but not finished copying. Lines behind it
  // wait, and that push's own wake brings the writer back.
  if (slot->turn.load(std::memory_order_acquire) != pos + 1) return nullptr;
  return slot;
}

void LogLineQueue::release(Slot* slot) {
  const std::size_t pos = tail_.load(std::memory_order_relaxed);
  // Frees the slot for the push one round later, so its text must not be read after this.
  slot->turn.store(pos + kCapacity, std::memory_order_release);
  tail_.store(pos + 1, std::memory_order_relaxed);
}

void start_correlation_log_writer() {
  correlation_log().start();
}

void drain_correlation_log() {
  correlation_log().drain();
}

std::uint64_t correlation_log_dropped() {
  return correlation_log().dropped();
}

void correlate_motion(MotionRecord& out, bool enabled, float gate,
                      std::span<const MotionRecord> records, std::span<const std::string> keys,
                      Box<CorrelationState>& slot, float dt) {
  const auto primary_it = std::find_if(records.begin(), records.end(),
                                       [](const MotionRecord& r) { return r.kind != 2; });
  if (primary_it == records.end()) {
    out = MotionRecord{};
    return;
  }
  const MotionRecord& primary = *primary_it;
  const auto pi = static_cast<std::uint64_t>(primary_it - records.begin());
  if (!enabled) {
    slot.reset();
    out = primary;
    return;
  }
  if (!slot) slot = make_box<CorrelationState>();
  CorrelationState& s = *slot;
  const std::string_view primary_key = key_at(keys, pi);
  // The learned rotations map onto one particular primary, so another index or key makes them
  // useless. The optional tells a first call from a primary whose key is empty.
  if (!s.primary_key || s.primary_index != pi || *s.primary_key != primary_key) {
    s.primary_index = pi;
    s.primary_key.emplace(primary_key);
    s.primary_lowpass = {};
    s.primary_lowpass_ready = false;
    s.pairs.clear();
  }
  std::erase_if(s.pairs, [&](const CorrelationPair& p) {
    return p.index == pi || p.index >= records.size() || records[p.index].kind == 2 ||
           p.key != key_at(keys, p.index);
  });

  // The same dt, bit for bit, gives the same factors.
  if (std::bit_cast<std::uint32_t>(s.factors_dt) != std::bit_cast<std::uint32_t>(dt)) {
    // Time constants in seconds: 0.03 for the low-pass, 30 for forgetting the sums, 0.25 for the
    // disagreement and 3 for the noise statistics. Deriving them from dt keeps the behaviour alike
    // at different tick rates.
    s.factors = {1.0f - std::exp(-dt / 0.03f), std::exp(-dt / 30.0f), 1.0f - std::exp(-4.0f * dt),
                 1.0f - std::exp(-dt / 3.0f)};
    s.factors_dt = dt;
  }
  const auto [a30, l30, a4, a3] = s.factors;
  const float growth = 1.0f + 0.15f * dt;

  const Vec& pg = primary.gyro;
  Vec rp{};
  if (primary.gyro_present) {
    lowpass(s.primary_lowpass, s.primary_lowpass_ready, pg, a30);
    rp = sub3(pg, s.primary_lowpass);
  }
  const float p_len = std::sqrt(dot3(pg, pg));

  s.aligned.clear();
  for (std::uint64_t i = 0; i < records.size(); ++i) {
    const MotionRecord& rec = records[i];
    if (i == pi || rec.kind == 2) continue;
    CorrelationPair* pair = find_pair(s, i);
    if (pair == nullptr) {
      CorrelationPair fresh;
      fresh.index = i;
      fresh.key.assign(key_at(keys, i));
      s.pairs.push_back(std::move(fresh));
      pair = &s.pairs.back();
    }
    CorrelationPair& p = *pair;
    if (primary.gyro_present && rec.gyro_present) {
      const Vec& sg = rec.gyro;
      // The four sums fade by the same factor, so quality and the axis test, being ratios, do not
      // change by fading. Without new motion, shared sinks below 1 and the pair is released.
      for (float& e : p.cross) e *= l30;
      for (float& e : p.spread) e *= l30;
      p.weight *= l30;
      p.shared *= l30;
      p.timer += dt;
      const float s_len = std::sqrt(dot3(sg, sg));
      // Near rest the direction is mostly noise; the limit also keeps the division by s_len away
      // from zero.
      if (p_len >= 0.01f && s_len >= 0.01f) {
        for (int r = 0; r < 3; ++r) {
          for (int c = 0; c < 3; ++c) {
            p.cross[r * 3 + c] += dt * pg[r] * sg[c];
            p.spread[r * 3 + c] += dt * (sg[r] / s_len) * (sg[c] / s_len);
          }
        }
        p.weight += dt * p_len * s_len;
        p.shared += dt;
      }
      const Vec sr = rotate(p.mount, sg);
      lowpass(p.lowpass, p.lowpass_ready, sr, a30);
      const Vec rs = sub3(sr, p.lowpass);
      const Vec diff = sub3(pg, sr);
      const float e2 = dot3(diff, diff);
      if (!p.stats_ready) {
        p.m = p.floor = e2;
        p.stats_ready = true;
      } else {
        p.m += a4 * (e2 - p.m);
        // Follows a falling disagreement at once but rises by about 15 percent a second at most,
        // and not above m.
        p.floor = p.m < p.floor ? p.m : std::min(p.floor * growth, p.m);
      }
      const Vec mid{(pg[0] + sr[0]) * 0.5f, (pg[1] + sr[1]) * 0.5f, (pg[2] + sr[2]) * 0.5f};
      // Gathers noise near rest, where the mean rate is below twice the root of the floor, so that
      // an error in the mounting adds little.
      if (p.locked && dot3(mid, mid) < 4.0f * p.floor) {
        // diff is the primary's noise minus the secondary's. Multiplied by the primary's fast part
        // it leaves about the primary's variance, and by the negated secondary's fast part the
        // secondary's.
        p.a += a3 * (dot3(rp, diff) - p.a);
        p.b += a3 * (-dot3(rs, diff) - p.b);
        p.c += dt;
        p.d += a3 * (e2 - p.d);
      }
    }
    // A new pair starts with the timer full and is evaluated in its first step. After that it
    // takes 0.1 s of steps where both have a gyro: 13 at 128 per second.
    if (p.timer >= 0.1f) {
      p.timer = 0.0f;
      evaluate_pair(p, pi);
    }
    if (p.locked && rec.gyro_present) {
      // An index and not a pointer, as a later push_back can move the pairs.
      s.aligned.push_back(static_cast<std::uint32_t>(pair - s.pairs.data()));
    }
  }

  out = primary;
  // Without a partner the primary passes unchanged, and the gate is not applied.
  if (s.aligned.empty() || !primary.gyro_present) return;

  // Inverse-variance fusion of the primary and the aligned inputs.
  const auto n = static_cast<float>(s.aligned.size());
  float P = 0.0f;
  for (const std::uint32_t k : s.aligned) {
    const CorrelationPair& p = s.pairs[k];
    // d starts at zero and after c seconds has reached 1 - exp(-c / 3) of its level, 63 percent at
    // 3 s; the division makes up for that.
    const float noise = p.c >= 0.5f ? p.d / (1.0f - std::exp(-p.c / 3.0f)) : 1.5f * p.floor;
    // The disagreement holds both variances: with noise 3 and ratio 2, the primary's share is 1
    // and the secondary's 2.
    P += noise / (noise_ratio(p) + 1.0f);
  }
  P /= n;
  const bool weighted = P > 1e-12f;
  const float w0 = weighted ? 1.0f / std::max(P, 1e-12f) : 1.0f;
  Vec G{w0 * pg[0], w0 * pg[1], w0 * pg[2]};
  float S = w0;
  float V = w0 * w0 * P;
  Vec accel = primary.accel;
  int accel_count = 1;
  for (const std::uint32_t k : s.aligned) {
    const CorrelationPair& p = s.pairs[k];
    const MotionRecord& rec = records[p.index];
    const float var = noise_ratio(p) * P;
    const float w = weighted ? 1.0f / std::max(var, 1e-12f) : 1.0f;
    const Vec g = rotate(p.mount, rec.gyro);
    for (int i = 0; i < 3; ++i) G[i] += w * g[i];
    S += w;
    V += w * w * var;
    if (rec.accel_present) {
      const Vec a = rotate(p.mount, rec.accel);
      for (int i = 0; i < 3; ++i) accel[i] += a[i];
      ++accel_count;
    }
  }
  for (float& e : G) e /= S;
  // Variance of the weighted mean. Variances 1 and 2 give weights 1 and 0.5, S = 1.5 and V = 1.5 /
  // 2.25 = 0.67, below either input.
  V /= S * S;
  if (gate > 0.0f && V > 1e-12f) {
    const float g2 = dot3(G, G);
    if (g2 > 1e-12f) {
      // Shrinks the rate by the part that noise explains. With gate 1, V = 1 and g2 = 12 the
      // factor is sqrt(0.75) = 0.87; at g2 = 3 or less it is 0.
      const float k = std::sqrt(std::max(1.0f - 3.0f * gate * V / g2, 0.0f));
      for (float& e : G) e *= k;
    } else {
      G = {0.0f, 0.0f, 0.0f};
    }
  }
  out.gyro_present = true;
  out.gyro = G;
  // A primary without an accelerometer gets none from the others.
  if (primary.accel_present) {
    for (float& e : accel) e /= static_cast<float>(accel_count);
    out.accel = accel;
  }
}

}  // namespace tavix::graph
