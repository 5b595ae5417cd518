// Single-precision arithmetic the desktop program's curve checks use: values are compared and
// bounded as 32-bit floats, so the page refuses and clamps exactly where the program would.
const f = Math.fround;

export const f32 = f;

const scratch = new Float32Array(1);
const bits = new Int32Array(scratch.buffer);

/**
 * The nearest single-precision value after `value` in the direction of `toward` (`value` itself
 * when they are equal). Steps through the bit pattern, so it crosses zero and subnormals exactly.
 */
export function nextToward(value: number, toward: number): number {
  const from = f(value);
  const to = f(toward);
  if (Number.isNaN(from) || Number.isNaN(to)) return NaN;
  if (from === to) return to;
  if (from === 0) {
    // The smallest subnormal with the sign of the direction.
    scratch[0] = 0;
    bits[0] = 1;
    return to > 0 ? scratch[0]! : -scratch[0]!;
  }
  scratch[0] = from;
  // Moving away from zero grows the magnitude's bit pattern; moving towards zero shrinks it.
  const away = from > 0 === to > from;
  bits[0] = bits[0]! + (away ? 1 : -1);
  return scratch[0]!;
}

/** The single-precision value one step inside `bound`, towards `inside`. */
export function stepInward(bound: number, inside: number): number {
  return nextToward(bound, inside);
}

/** Compares as the program does: both sides rounded to single precision first. */
export const f32Less = (a: number, b: number) => f(a) < f(b);
export const f32LessEq = (a: number, b: number) => f(a) <= f(b);
