import { readFileSync } from "node:fs";
import { fileURLToPath } from "node:url";
import { Box3, type Object3D, Vector3 } from "three";
import { GLTFLoader } from "three/examples/jsm/loaders/GLTFLoader.js";
import { describe, expect, it } from "vitest";
import { modelFiles, partButtons } from "./pose";

const COMMON = [
  "top_shell", "bottom_shell", "extra", "left_trigger", "right_trigger", "left_stick", "right_stick", "left_ring",
  "right_ring", "left_cap", "right_cap", "a_button", "b_button", "x_button", "y_button", "back_button", "guide_button",
  "start_button", "left_bumper", "right_bumper", "dpad_up", "dpad_down", "dpad_left", "dpad_right",
];
const EXTRA: Record<string, { parts: string[]; touch?: [number, number] }> = {
  "xbox-one": { parts: [] },
  "xbox-360": { parts: [] },
  dualsense: { parts: ["touchpad", "touch_point1", "touch_point2"], touch: [0.55, 0.28] },
  "dualshock-4": { parts: ["touchpad", "touch_point1", "touch_point2"], touch: [0.59, 0.24] },
  "switch-pro": { parts: ["misc"] },
};

function load(name: string): Promise<Object3D> {
  const bytes = readFileSync(fileURLToPath(new URL(`./models/${name}.glb`, import.meta.url)));
  const buffer = bytes.buffer.slice(bytes.byteOffset, bytes.byteOffset + bytes.byteLength);
  return new Promise((resolve, reject) => new GLTFLoader().parse(buffer, "", (gltf) => resolve(gltf.scene), reject));
}

describe.each(Object.values(modelFiles))("model %s", (name) => {
  it("has the root, the input parts with their extras, meshes and base-colour materials", async () => {
    const scene = await load(name);
    expect(scene.children).toHaveLength(1);
    const root = scene.children[0]!;
    expect(root.name).toBe(name);
    const parts = root.children.map((child) => child.userData.inputPart as string);
    expect(parts.sort()).toEqual([...COMMON, ...EXTRA[name]!.parts].sort());
    for (const part of root.children) {
      const meshes = part.children.filter((c) => (c as { isMesh?: boolean }).isMesh);
      expect(meshes.length, part.name).toBeGreaterThan(0);
      for (const mesh of meshes) {
        const material = (mesh as unknown as { material: { type: string; map: unknown } }).material;
        expect(material.type).toBe("MeshStandardMaterial");
        expect(material.map).toBeNull();
      }
      if (part.userData.inputPart.startsWith("touch_point")) expect(part.userData.touchSize).toEqual(EXTRA[name]!.touch);
      else expect(part.userData.touchSize).toBeUndefined();
    }
    for (const part of Object.keys(partButtons)) {
      if (part === "touchpad" || part === "misc") continue;
      expect(parts).toContain(part);
    }
  });

  it("is about 2.1 units wide, y up and with height below width", async () => {
    const size = new Box3().setFromObject(await load(name)).getSize(new Vector3());
    expect(size.x).toBeGreaterThan(2.0);
    expect(size.x).toBeLessThan(2.2);
    expect(size.y).toBeLessThan(size.z);
    expect(size.z).toBeLessThan(size.x);
  });
});
