// Answers of the fake desktop program to the preview commands: plausible curves of the shapes the
// program returns, computed here so the pages can draw and probe them.
type Args = Record<string, unknown>;
type Row = number[];

const num = (value: unknown, fallback: number) => (typeof value === "number" && Number.isFinite(value) ? value : fallback);
const obj = (value: unknown): Args => (value && typeof value === "object" && !Array.isArray(value) ? (value as Args) : {});
const range = (n: number) => Array.from({ length: n }, (_, i) => i);

/** y of a game point curve at x, with each segment shaped by its exponent. */
function curveAt(points: number[][], x: number): number {
  for (let i = 1; i < points.length; i++) {
    const [x0, y0, e = 1] = points[i - 1]!;
    const [x1, y1] = points[i]!;
    if (x <= x1!) {
      const t = x1! > x0! ? Math.max(0, (x - x0!) / (x1! - x0!)) : 1;
      return y0! + (y1! - y0!) * t ** e;
    }
  }
  return points[points.length - 1]?.[1] ?? 0;
}

function inverse(f: (x: number) => number, target: number): number {
  let lo = 0;
  let hi = 1;
  for (let i = 0; i < 40; i++) {
    const mid = (lo + hi) / 2;
    if (f(mid) < target) lo = mid;
    else hi = mid;
  }
  return hi;
}

function cubic(p0: number, p1: number, p2: number, p3: number, t: number): number {
  const u = 1 - t;
  return u * u * u * p0 + 3 * u * u * t * p1 + 3 * u * t * t * p2 + t * t * t * p3;
}

function bezierAt(points: number[][], x: number): number {
  for (let s = 0; s + 3 < points.length; s += 3) {
    const a0 = points[s]!;
    const a1 = points[s + 3]!;
    if (x > a1[0]! && s + 3 < points.length - 1) continue;
    const t = inverse((u) => cubic(a0[0]!, points[s + 1]![0]!, points[s + 2]![0]!, a1[0]!, u), x);
    return cubic(a0[1]!, points[s + 1]![1]!, points[s + 2]![1]!, a1[1]!, t);
  }
  return points[points.length - 1]?.[1] ?? 0;
}

function split(points: number[][], travel: number): [number[][], number] {
  for (let s = 0; s + 3 < points.length; s += 3) {
    const [a0, h1, h2, a1] = [points[s]!, points[s + 1]!, points[s + 2]!, points[s + 3]!];
    if (!(travel > a0[0]! && travel < a1[0]!)) continue;
    const t = inverse((u) => cubic(a0[0]!, h1[0]!, h2[0]!, a1[0]!, u), travel);
    const lerp = (p: number[], q: number[]) => [p[0]! + (q[0]! - p[0]!) * t, p[1]! + (q[1]! - p[1]!) * t];
    const ab = lerp(a0, h1);
    const bc = lerp(h1, h2);
    const cd = lerp(h2, a1);
    const abc = lerp(ab, bc);
    const bcd = lerp(bc, cd);
    const mid = lerp(abc, bcd);
    const out = [...points.slice(0, s + 1), ab, abc, mid, bcd, cd, ...points.slice(s + 3)];
    return [out, s + 3];
  }
  throw "锚点位置无效";
}

function stability(args: Args) {
  const gyro = obj(args.gyro);
  const jsm = obj(gyro.jsm_response);
  const motion = obj(gyro.motion);
  const pointer = motion.mode === "pointer";
  const window = pointer ? num(jsm.smooth_time_ms, 125) : num(gyro.smoothing_ms, 0);
  const threshold = pointer ? num(jsm.smooth_threshold_dps, 0) : num(motion.decay_threshold, 60);
  const tau = Math.max(1, window / 3);
  const smoothing = range(101).map((i) => {
    const t = i * 4;
    const reference = t < 40 ? 0 : 100;
    const lag = t < 40 ? 0 : 100 * (1 - Math.exp(-(t - 40) / (threshold > 0 ? tau : 1)));
    return [t, reference, Math.min(100, lag)];
  });
  const cutoff = pointer ? num(motion.cutoff_dps, 0) : num(gyro.noise_threshold, 0);
  const full = Math.max(cutoff, num(jsm.cutoff_recovery_dps, 0));
  const idle = range(51).map((i) => {
    const x = i / 10;
    const y = x <= cutoff ? 0 : full > cutoff ? Math.min(x, ((x - cutoff) / (full - cutoff)) * x) : x;
    return [x, x, y];
  });
  const recoveryMs = num(motion.recovery_ms, 0);
  const recovery = range(81).map((i) => [i * 2, 100, recoveryMs > 0 ? Math.min(100, ((i * 2) / recoveryMs) * 100) : 100]);
  const snapAngle = num(motion.angle_snap, 0);
  const snap = range(91).map((a) => [a, a, a < snapAngle ? 0 : a > 90 - snapAngle ? 90 : a]);
  const strength = num(motion.brake_strength, 0);
  const brake = range(41).map((i) => {
    const x = i / 2;
    return [x, 100, 100 - 100 * strength * Math.min(1, x / Math.max(0.01, num(motion.brake_threshold, 30) / 3))];
  });
  const drift = range(61).map((i) => [i * 100, 6, 6 * Math.exp(-i / (motion.drift_correction === false ? 1e9 : 12))]);
  return { smoothing, idle, recovery, snap, brake, drift, noise_floor: 0.35, measured_noise: args.sensorNoise ?? null };
}

/** The gain of a shaped acceleration curve at x °/s above the start speed, between 1 and `high`. */
function accelerationGain(a: Args, x: number, t: number, cap: number, high: number): number {
  const lerp = (k: number) => 1 + (high - 1) * Math.min(1, Math.max(0, k));
  switch (a.curve) {
    case "natural": {
      const v = num(a.natural_half, 200);
      return v <= 0 ? high : high - (high - 1) * Math.exp((x * -Math.LN2) / v);
    }
    case "power": {
      const ref = num(a.power_reference, 0.01);
      const e = num(a.power_exponent, 0.5);
      if (ref <= 0) return high;
      return x <= 0 || e <= 0 ? 1 : lerp(1 - Math.exp(-((x / ref) ** e)));
    }
    case "quadratic":
      return cap <= 0 || x >= cap ? high : lerp((x / cap) ** 2);
    case "sigmoid": {
      const mid = num(a.sigmoid_mid, 20);
      const w = num(a.sigmoid_width, 8) > 0 ? num(a.sigmoid_width, 8) : 1e-6;
      const sigma = (z: number) => 1 / (1 + Math.exp(-(z - mid) / w));
      const s0 = sigma(0);
      return 1 - s0 > 0 ? lerp((sigma(x) - s0) / (1 - s0)) : 1;
    }
    case "jump": {
      const j = num(a.jump_width, 1.5);
      if (j <= 0) return x < cap ? 1 : high;
      const m = cap > 0 ? Math.exp(-cap / j) : 1;
      if (1 - m <= 0) return 1;
      return x >= cap ? high : lerp((Math.exp((x - cap) / j) - m) / (1 - m));
    }
    default:
      return lerp(t);
  }
}

// The shaped curves as the engine applies them: the speed above the start is shaped, the linear
// blend runs from the start to the full speed, and the quadratic and jump curves end at the full
// speed, counted above the start in pointer aiming (jsm).
function acceleration(args: Args): Row[] {
  const a = obj(args.acceleration);
  const start = num(a.start_dps, 40);
  const full = num(a.full_dps, 180);
  const fast = num(a.fast_multiplier, 1);
  const cap = args.jsm === true ? full : full - start;
  const end = Math.max(500, 1.2 * (start + full), 1.2 * (start + num(a.sigmoid_mid, 20) + 4 * num(a.sigmoid_width, 8)));
  return range(401).map((i) => {
    const speed = (i / 400) * end;
    const x = Math.max(0, speed - start);
    const t = full > start ? Math.min(1, x / (full - start)) : x > 0 ? 1 : 0;
    return [speed, 1, accelerationGain(a, x, t, cap, fast)];
  });
}

function filter(args: Args) {
  const signal = args.signal;
  const points = range(200).map((i) => {
    const t = i * 0.002;
    const base = signal === "step" ? (t > 0.1 ? 120 : 0) : signal === "sine" ? 90 * Math.sin(t * 12) : 0;
    const noise = Math.sin(i * 12.9898) * 2.5;
    return { input: [base + noise, base * 0.5 + noise, 0], output: [base + noise * 0.3, base * 0.5 + noise * 0.3, 0] };
  });
  for (let i = 1; i < points.length; i++) {
    const prev = points[i - 1]!.output;
    points[i]!.output = points[i]!.output.map((v, k) => prev[k]! + (v - prev[k]!) * 0.35);
  }
  return { points, rate_hz: 500 };
}

export function previewReply(command: string, args: Args): unknown {
  switch (command) {
    case "preview_motion_stability":
      return stability(args);
    case "preview_gyro_acceleration":
      return acceleration(args);
    case "preview_motion_filter":
      return filter(args);
    case "preview_stick_mouse_response": {
      const exponent = num(args.exponent, 1);
      if (!(exponent >= 1 && exponent <= 4)) throw "摇杆鼠标参数无效";
      // The program's reply: [x, y] pairs of the response.
      return range(129).map((i) => [i / 128, (i / 128) ** exponent]);
    }
    case "preview_right_stick_curve": {
      const points = (obj(args.curve).points as number[][] | undefined) ?? [[0, 0], [1, 1]];
      const rows = range(101).map((i) => [i, i, 100 * curveAt(points, i / 100)]);
      return [rows, 100 * inverse((x) => curveAt(points, x), num(args.targetPercent, 20) / 100)];
    }
    case "preview_bezier_travel": {
      const points = (args.points as number[][] | undefined) ?? [];
      return 100 * inverse((x) => bezierAt(points, x), num(args.targetPercent, 20) / 100);
    }
    case "split_bezier_curve":
      return split((args.points as number[][] | undefined) ?? [], num(args.travel, 0.5));
    case "preview_flick_release":
      return range(51).map((i) => [i * 2, i * 2, 100 * (1 - (1 - i / 50) ** 3)]);
    default:
      return undefined;
  }
}
