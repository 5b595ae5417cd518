import { describe, expect, it } from "vitest";
import { f32 } from "./f32";
import { formatCurveText, parseCurveText, strictNumber } from "./text";

describe("curve text", () => {
  it.each([
    ["percent lines", "0,0\n50,20\n100,100", [[0, 0], [0.5, 0.2], [1, 1]]],
    ["fractions split at white space", "0 0\n0.5 0.2\n1 1", [[0, 0], [0.5, 0.2], [1, 1]]],
    ["tabs and a percent sign", "0%\t0%\n50%\t20%\n100%\t100%", [[0, 0], [0.5, 0.2], [1, 1]]],
    ["full-width separators and semicolons", "0，0；50，20，2；100，100", [[0, 0], [0.5, 0.2, 2], [1, 1]]],
    ["blank lines and an empty exponent", "\n0, 0, \n\n100, 100, 1\n", [[0, 0], [1, 1]]],
    ["a flat segment", "0,0\n40,50\n60,50\n100,100", [[0, 0], [0.4, 0.5], [0.6, 0.5], [1, 1]]],
    ["exponent notation", "0,0\n5e1,2e1\n1e2,1e2", [[0, 0], [0.5, 0.2], [1, 1]]],
  ])("accepts %s", (_, text, points) => {
    expect(parseCurveText(text)).toEqual({ ok: true, points });
  });

  it.each([
    ["one column", "0\n100,100", { message: "columns", row: 1 }],
    ["four columns", "0,0\n1,2,3,4\n100,100", { message: "columns", row: 2 }],
    ["one row", "0,0", { message: "count" }],
    ["257 rows", Array.from({ length: 257 }, (_, i) => `${(i * 100) / 256},${(i * 100) / 256}`).join("\n"), { message: "count" }],
    ["a value above 100 %", "0,0\n120,20\n100,100", { message: "range", row: 2 }],
    ["a negative value", "0,0\n50,-1\n100,100", { message: "range", row: 2 }],
    ["hex", "0,0\n0x10,20\n100,100", { message: "range", row: 2 }],
    ["Infinity", "0,0\nInfinity,20\n100,100", { message: "range", row: 2 }],
    ["a dangling exponent", "0,0\n1e,20\n100,100", { message: "range", row: 2 }],
    ["a zero exponent", "0,0,0\n100,100", { message: "exponent", row: 1 }],
    ["a negative exponent", "0,0,-2\n100,100", { message: "exponent", row: 1 }],
    ["an exponent beyond single precision", "0,0,1e39\n100,100", { message: "exponent", row: 1 }],
    ["an exponent whose reciprocal overflows", "0,0,1e-39\n100,100", { message: "exponent", row: 1 }],
    ["a text exponent", "0,0,abc\n100,100", { message: "exponent", row: 1 }],
    ["x not rising", "0,0\n50,20\n50,30\n100,100", { message: "order", row: 3 }],
    ["y falling", "0,0\n50,40\n60,30\n100,100", { message: "order", row: 3 }],
    ["x rising only in double precision", "0,0\n0.5,0.2\n0.50000001,0.3\n1,1", { message: "order", row: 3 }],
    ["a start away from zero", "10,0\n100,100", { message: "ends" }],
    ["an end short of 100 %", "0,0\n90,90", { message: "ends" }],
    ["an end exponent", "0,0\n100,100,2", { message: "lastExponent" }],
  ])("refuses %s", (_, text, want) => {
    expect(parseCurveText(text)).toEqual({ ok: false, ...want });
  });

  it.each(["0x10", "Infinity", "1e", " ", "", ".5", "1.", "+", "1 2", "NaN"])("the number grammar refuses %j", (text) => {
    expect(strictNumber(text)).toBeUndefined();
  });

  it("reads back what it writes", () => {
    const points = [[0, 0], [0.25, 0.1, 2.5], [0.6, 0.6], [1, 1]];
    expect(parseCurveText(formatCurveText(points))).toEqual({ ok: true, points });
    expect(formatCurveText(points)).toBe("0, 0\n25, 10, 2.5\n60, 60\n100, 100");
  });

  it("never throws on random input, and every accepted curve keeps the rules", () => {
    let seed = 0x2545f491;
    const random = () => {
      seed ^= seed << 13;
      seed ^= seed >>> 17;
      seed ^= seed << 5;
      return (seed >>> 0) / 2 ** 32;
    };
    const tokens = ["0", "1", "100", "50", "0.5", "1e2", "-3", "%", "％", ",", "，", " ", "\t", "\n", ";", "；", "x", "1e", "0x1", "2", "99.9", "."];
    let accepted = 0;
    for (let n = 0; n < 4000; n++) {
      const length = 1 + Math.floor(random() * 40);
      let text = "";
      for (let i = 0; i < length; i++) text += tokens[Math.floor(random() * tokens.length)];
      // Every fourth text is shaped like a curve, so that accepted curves occur.
      if (n % 4 === 0) text = `0,0\n${Math.floor(random() * 100)},${Math.floor(random() * 100)}${random() < 0.5 ? `,${tokens[Math.floor(random() * 6)]}` : ""}\n100,100`;
      const result = parseCurveText(text);
      if (!result.ok) continue;
      accepted++;
      const points = result.points;
      expect(points.length).toBeGreaterThanOrEqual(2);
      expect(points.length).toBeLessThanOrEqual(256);
      expect(points[0]!.slice(0, 2)).toEqual([0, 0]);
      expect(points.at(-1)).toEqual([1, 1]);
      for (let i = 1; i < points.length; i++) {
        expect(f32(points[i]![0]!)).toBeGreaterThan(f32(points[i - 1]![0]!));
        expect(f32(points[i]![1]!)).toBeGreaterThanOrEqual(f32(points[i - 1]![1]!));
      }
    }
    expect(accepted).toBeGreaterThan(0);
  });
});
