import { describe, expect, it } from "vitest";
import type { ActiveCapture, CaptureRequest } from "../capture/controller";
import { recordingHint } from "./fields";

const gyro: CaptureRequest = { kind: "pad", index: null, gyroField: "activation" };
const plain: CaptureRequest = { kind: "pad", index: null, allowedInputs: ["south"], onRecord: () => undefined };
const stick: CaptureRequest = { kind: "pad", index: null, wholeStick: true, onRecord: () => undefined };
const ring: CaptureRequest = { kind: "pad", index: null, outerRing: true, onRecord: () => undefined };

describe("recording hint", () => {
  it.each<[string, CaptureRequest, Partial<ActiveCapture>, string]>([
    ["a duplicate gyro switch", gyro, { issue: "duplicate" }, "开启和暂停不能使用同一个输入，请重新录入。"],
    ["several gyro inputs at once", gyro, { issue: "multiple" }, "一次只录入一个体感输入，请重试。"],
    ["a refusal outranks waiting", gyro, { issue: "duplicate", waitingForNeutral: true }, "开启和暂停不能使用同一个输入，请重新录入。"],
    ["two inputs held for a gyro field", gyro, { preview: ["south", "east"] }, "检测到多个输入，请全部松开。"],
    ["waiting for neutral", plain, { waitingForNeutral: true }, "请先松开当前输入并让摇杆回中。"],
    ["the preview", gyro, { preview: ["south"] }, "south · 松开后完成录入"],
    ["two inputs held elsewhere show both", plain, { preview: ["south", "east"] }, "south + east · 松开后完成录入"],
    ["a whole stick", stick, {}, "拨动要录入的摇杆，回中后完成。"],
    ["an outer ring", ring, {}, "推到要录入的外圈方向，再松开摇杆。"],
    ["nothing yet", plain, {}, "请按下或接触要录入的手柄输入。"],
  ])("%s", (_, request, state, hint) => {
    expect(recordingHint({ request, preview: [], waitingForNeutral: false, ...state }, (name) => name)).toBe(hint);
  });
});
