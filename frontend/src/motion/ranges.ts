// Limits, steps and defaults of the motion tab's fields, by setting path below `gyro`. Fields take
// their bounds from here; the views repeat no literal.
export interface Range {
  min: number;
  max: number;
  step: number;
  default: number;
  unit?: string;
}

export const range = (min: number, max: number, step: number, value: number, unit?: string): Range => ({ min, max, step, default: value, unit });
const r = range;

export const MOTION_RANGES = {
  activation_threshold: r(0, 0.95, 0.05, 0.2),
  sensitivity: r(0.1, 10, 0.1, 1, "×"),
  vertical_ratio: r(0.1, 2, 0.05, 1, "×"),
  smoothing_ms: r(0, 50, 1, 0, "ms"),
  noise_threshold: r(0, 5, 0.05, 0, "°/s"),
  stick_full_scale_dps: r(30, 1440, 1, 360, "°/s"),
  counts_per_degree: r(1, 100, 0.5, 40, "/°"),
  "jsm_response.smooth_time_ms": r(0, 2000, 1, 125, "ms"),
  "jsm_response.smooth_threshold_dps": r(0, 2000, 0.1, 0, "°/s"),
  "jsm_response.cutoff_recovery_dps": r(0, 2000, 1, 0, "°/s"),
  "jsm_response.right_undeadzone_inner": r(0, 99, 1, 0, "%"),
  "jsm_response.right_undeadzone_outer": r(0, 99, 1, 0, "%"),
  "jsm_response.right_unpower": r(0, 10, 0.05, 0),
  "motion.decay_threshold": r(0.1, 2000, 0.1, 60, "°/s"),
  "motion.one_euro_cutoff": r(0.01, 100, 0.1, 1, "Hz"),
  "motion.one_euro_beta": r(0, 10, 0.01, 0.01),
  "motion.noise_gate": r(0, 10, 0.1, 0, "×"),
  "motion.cutoff_dps": r(0, 100, 0.1, 0, "°/s"),
  "motion.recovery_ms": r(0, 1000, 1, 0, "ms"),
  "motion.angle_snap": r(0, 45, 0.5, 0, "°"),
  "motion.brake_strength": r(0, 1, 0.05, 0),
  "motion.brake_threshold": r(0.01, 1000, 0.01, 30, "°/s / 10 ms"),
  "motion.roll_contribution": r(-100, 100, 1, 0, "%"),
  "motion.hold_angle": r(-180, 180, 1, 0, "°"),
  "motion.steering_range": r(1, 180, 1, 45, "°"),
  "motion.recenter_strength": r(0, 4, 0.1, 0),
  "motion.reset_ease_ms": r(0, 2000, 10, 0, "ms"),
  "motion.rotation.sensitivity": r(0.01, 100, 0.01, 1, "×"),
  "motion.rotation.deadzone": r(0, 0.95, 0.01, 0.1),
  "motion.rotation.smooth_ms": r(0, 1000, 1, 0, "ms"),
  "motion.rotation.return_ms": r(0, 5000, 10, 500, "ms"),
  "motion.rotation.takeover_dps": r(0, 2000, 1, 90, "°/s"),
  "motion.rotation.outer": r(0.05, 1, 0.01, 0.9),
  "motion.trackball.decay": r(0, 20, 0.1, 1),
  "acceleration.fast_multiplier": r(1, 4, 0.1, 1, "×"),
  "acceleration.start_dps": r(0, 1000, 1, 40, "°/s"),
  "acceleration.full_dps": r(1, 2000, 1, 180, "°/s"),
  "acceleration.natural_half": r(0.01, 4000, 0.01, 200, "°/s"),
  "acceleration.power_reference": r(0.01, 4000, 0.01, 0.01, "°/s"),
  "acceleration.power_exponent": r(0.01, 10, 0.01, 0.5),
  "acceleration.sigmoid_mid": r(0, 4000, 1, 20, "°/s"),
  "acceleration.sigmoid_width": r(0.01, 2000, 0.01, 8, "°/s"),
  "acceleration.jump_width": r(0, 2000, 0.1, 1.5, "°/s"),
  "ds4_imu_filter.smoothing_ms": r(0, 120, 1, 0, "ms"),
  "ds4_imu_filter.noise_gate": r(0, 5, 0.1, 0, "×"),
} as const satisfies Record<string, Range>;

export type MotionKey = keyof typeof MOTION_RANGES;

/** Chart minimums of the stability sections (x × y). */
export const STABILITY_CHART_MIN = {
  smoothing: [400, 110],
  idle: [5, 5],
  recovery: [160, 100],
  snap: [90, 90],
  brake: [20, 100],
} as const;

