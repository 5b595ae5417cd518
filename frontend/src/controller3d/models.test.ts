import { readFileSync } from "node:fs";
import { fileURLToPath } from "node:url";
import { Box3, type Matrix4, type Mesh, type Object3D, Quaternion, Vector3 } from "three";
import { GLTFLoader } from "three/examples/jsm/loaders/GLTFLoader.js";
import { describe, expect, it } from "vitest";
import { modelFiles, partButtons, partState } from "./pose";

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

  it("keeps each stick's base, shaft and cap together while the stick is tilted and clicked", async () => {
    const root = (await load(name)).children[0]!;
    for (const [side, axes, click] of [["left", [1, -1, 0, 0], 7], ["right", [0, 0, -1, 1], 8]] as const) {
      const buttons = Array.from({ length: 26 }, (_, i) => i === click);
      const nodes = ["stick", "ring", "cap"].map((piece) => root.getObjectByName(`${side}_${piece}`)!);
      // How each part moves: its world transform with the input applied, after the one at rest.
      const moves = nodes.map((node) => {
        node.updateWorldMatrix(true, false);
        const rest = node.matrixWorld.clone();
        const { rotation, offset } = partState({ name: node.userData.inputPart, height: 0 }, { axes, buttons });
        const position = node.position.clone();
        const quaternion = node.quaternion.clone();
        node.position.add(new Vector3(...offset));
        node.quaternion.multiply(new Quaternion(...rotation));
        node.updateWorldMatrix(true, false);
        const moved = node.matrixWorld.clone().multiply(rest.invert());
        node.position.copy(position);
        node.quaternion.copy(quaternion);
        return moved;
      });
      // The cap's centre, carried by each part's motion, lands in the same place.
      const cap = new Box3().setFromObject(nodes[2]!).getCenter(new Vector3());
      const carried = moves.map((m: Matrix4) => cap.clone().applyMatrix4(m));
      expect(carried[0]!.distanceTo(carried[2]!), `${side} shaft`).toBeLessThan(1e-4);
      expect(carried[1]!.distanceTo(carried[2]!), `${side} base`).toBeLessThan(1e-4);
      expect(carried[2]!.distanceTo(cap), `${side} cap moves`).toBeGreaterThan(0.03);
    }
  });

  it("swings each trigger about its top: a full pull moves its lower end towards the player", async () => {
    const root = (await load(name)).children[0]!;
    for (const [side, axis] of [["left", 4], ["right", 5]] as const) {
      const node = root.getObjectByName(`${side}_trigger`)!;
      const extremes = () => {
        node.updateWorldMatrix(true, true);
        let [high, low] = [new Vector3(0, -Infinity, 0), new Vector3(0, Infinity, 0)];
        node.traverse((child) => {
          const mesh = child as Mesh;
          if (!mesh.isMesh) return;
          const position = mesh.geometry.getAttribute("position");
          for (let i = 0; i < position.count; i++) {
            const v = new Vector3().fromBufferAttribute(position, i).applyMatrix4(mesh.matrixWorld);
            if (v.y > high.y) high = v;
            if (v.y < low.y) low = v;
          }
        });
        return { high, low };
      };
      const rest = extremes();
      const axes = [0, 0, 0, 0, 0, 0];
      axes[axis] = 1;
      const { rotation } = partState({ name: `${side}_trigger`, height: 0 }, { axes });
      node.quaternion.multiply(new Quaternion(...rotation));
      const pulled = extremes();
      const lowTravel = pulled.low.z - rest.low.z;
      const highTravel = pulled.high.distanceTo(rest.high);
      expect(lowTravel, side).toBeGreaterThan(0.05);
      expect(lowTravel, side).toBeGreaterThan(highTravel * 2);
    }
  });
});
