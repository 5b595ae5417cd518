// Builds the five controller models of the 3D view from simple parametric parts (shells, caps,
// rings, buttons, triggers, touch points) and writes them as glTF binaries into
// src/controller3d/models/. Run with `node tools/make-models.mjs`; the outputs are committed.
//
// Each file holds one scene whose root node is named after the model; its children are the
// input parts, each a node whose extras carry `inputPart` (and `touchSize` for touch points),
// with one or more mesh nodes below. About 2.1 units wide, y up, z towards the player.
import { mkdirSync } from "node:fs";
import { dirname, join } from "node:path";
import { fileURLToPath } from "node:url";
import { Document, NodeIO } from "@gltf-transform/core";

const OUT = join(dirname(fileURLToPath(import.meta.url)), "..", "src", "controller3d", "models");

// ---- geometry ------------------------------------------------------------------------------

/** A surface of revolution about y from a profile of [radius, y] points, closed at r = 0. */
function lathe(profile, segments = 28) {
  const positions = [];
  const indices = [];
  for (const [r, y] of profile) {
    for (let s = 0; s <= segments; s++) {
      const a = (s / segments) * Math.PI * 2;
      positions.push(r * Math.cos(a), y, r * Math.sin(a));
    }
  }
  const row = segments + 1;
  for (let p = 0; p < profile.length - 1; p++) {
    for (let s = 0; s < segments; s++) {
      const a = p * row + s;
      const b = a + row;
      indices.push(a, a + 1, b, b, a + 1, b + 1);
    }
  }
  return { positions, indices };
}

function box(w, h, d) {
  const positions = [];
  const indices = [];
  const faces = [
    [[1, 0, 0], [0, 1, 0], [0, 0, 1]],
    [[-1, 0, 0], [0, 1, 0], [0, 0, -1]],
    [[0, 1, 0], [0, 0, 1], [1, 0, 0]],
    [[0, -1, 0], [0, 0, -1], [1, 0, 0]],
    [[0, 0, 1], [1, 0, 0], [0, 1, 0]],
    [[0, 0, -1], [-1, 0, 0], [0, 1, 0]],
  ];
  const half = [w / 2, h / 2, d / 2];
  for (const [n, u, v] of faces) {
    const base = positions.length / 3;
    for (const [su, sv] of [[-1, -1], [1, -1], [1, 1], [-1, 1]]) {
      for (let k = 0; k < 3; k++) positions.push((n[k] + su * u[k] + sv * v[k]) * half[k]);
    }
    indices.push(base, base + 2, base + 1, base, base + 3, base + 2);
  }
  return { positions, indices };
}

/** Half an ellipsoid (top or bottom), as a grid in latitude and longitude. */
function halfEllipsoid(rx, ry, rz, top, rings = 10, segments = 32) {
  const positions = [];
  const indices = [];
  for (let i = 0; i <= rings; i++) {
    const lat = (i / rings) * (Math.PI / 2);
    const y = Math.sin(lat) * ry * (top ? 1 : -1);
    const r = Math.cos(lat);
    for (let s = 0; s <= segments; s++) {
      const a = (s / segments) * Math.PI * 2;
      positions.push(r * rx * Math.cos(a), y, r * rz * Math.sin(a));
    }
  }
  const row = segments + 1;
  for (let i = 0; i < rings; i++) {
    for (let s = 0; s < segments; s++) {
      const a = i * row + s;
      const b = a + row;
      if (top) indices.push(a, b, a + 1, a + 1, b, b + 1);
      else indices.push(a, a + 1, b, a + 1, b + 1, b);
    }
  }
  return { positions, indices };
}

/** Smooth vertex normals, accumulated from the faces; lathe seams share positions anyway. */
function normals({ positions, indices }) {
  const out = new Float32Array(positions.length);
  for (let t = 0; t < indices.length; t += 3) {
    const [a, b, c] = [indices[t] * 3, indices[t + 1] * 3, indices[t + 2] * 3];
    const u = [0, 1, 2].map((k) => positions[b + k] - positions[a + k]);
    const v = [0, 1, 2].map((k) => positions[c + k] - positions[a + k]);
    const n = [u[1] * v[2] - u[2] * v[1], u[2] * v[0] - u[0] * v[2], u[0] * v[1] - u[1] * v[0]];
    for (const i of [a, b, c]) for (let k = 0; k < 3; k++) out[i + k] += n[k];
  }
  for (let i = 0; i < out.length; i += 3) {
    const l = Math.hypot(out[i], out[i + 1], out[i + 2]) || 1;
    out[i] /= l;
    out[i + 1] /= l;
    out[i + 2] /= l;
  }
  return out;
}

const cylinder = (r, h, segments) => lathe([[0, h / 2], [r, h / 2], [r, -h / 2], [0, -h / 2]], segments);
const button = (r, h) => lathe([[0, h], [r * 0.85, h], [r, h * 0.75], [r, 0], [0, 0]], 24);
const stickCap = (r) => lathe([[0, 0.05], [r * 0.7, 0.055], [r, 0.045], [r, 0.02], [r * 0.45, 0], [0, 0]], 28);
const ring = (outer, inner, h) => lathe([[inner, h], [outer, h], [outer, 0], [inner, 0], [inner, h]], 32);

// ---- document --------------------------------------------------------------------------------

function builder(doc, buffer) {
  const materials = new Map();
  const material = (name, rgb) => {
    const key = `${name}`;
    if (!materials.has(key)) {
      materials.set(
        key,
        doc.createMaterial(name).setBaseColorFactor([...rgb, 1]).setMetallicFactor(0.05).setRoughnessFactor(0.55),
      );
    }
    return materials.get(key);
  };
  const mesh = (name, geometry, mat) => {
    const position = doc.createAccessor().setType("VEC3").setArray(new Float32Array(geometry.positions)).setBuffer(buffer);
    const normal = doc.createAccessor().setType("VEC3").setArray(normals(geometry)).setBuffer(buffer);
    const index = doc.createAccessor().setType("SCALAR").setArray(new Uint16Array(geometry.indices)).setBuffer(buffer);
    const primitive = doc.createPrimitive().setAttribute("POSITION", position).setAttribute("NORMAL", normal).setIndices(index).setMaterial(mat);
    return doc.createMesh(name).addPrimitive(primitive);
  };
  /** An input part at `at`, with mesh nodes given as [geometry, material, offset, rotation?]. */
  const part = (root, name, at, pieces, extras = {}) => {
    const node = doc.createNode(name).setTranslation(at).setExtras({ inputPart: name, ...extras });
    pieces.forEach(([geometry, mat, offset = [0, 0, 0], rotation], i) => {
      const child = doc.createNode(`${name}_mesh${i}`).setMesh(mesh(`${name}_${i}`, geometry, mat)).setTranslation(offset);
      if (rotation) child.setRotation(rotation);
      node.addChild(child);
    });
    root.addChild(node);
    return node;
  };
  return { material, part };
}

// ---- models ----------------------------------------------------------------------------------

const tiltX = (deg) => {
  const a = ((deg * Math.PI) / 180) / 2;
  return [Math.sin(a), 0, 0, Math.cos(a)];
};

/** The body: a centre and two grips, each a pair of half ellipsoids (top and bottom shell). */
function bodyPieces(style, top, mat) {
  const pieces = [[halfEllipsoid(style.bodyX, top ? style.bodyTop : 0.12, style.bodyZ, top), mat, [0, 0, -0.05]]];
  for (const side of [-1, 1]) {
    pieces.push([halfEllipsoid(0.3, top ? style.bodyTop * 0.85 : 0.16, style.gripZ, top), mat, [side * 0.75, -0.02, style.gripZOffset]]);
  }
  return pieces;
}

/** The height of the top shell at (x, z), so that controls sit on it. */
function surface(style, x, z) {
  const parts = [
    [0, -0.05, style.bodyX, style.bodyTop, style.bodyZ, 0],
    [-0.75, style.gripZOffset, 0.3, style.bodyTop * 0.85, style.gripZ, -0.02],
    [0.75, style.gripZOffset, 0.3, style.bodyTop * 0.85, style.gripZ, -0.02],
  ];
  let best = 0;
  for (const [cx, cz, rx, ry, rz, cy] of parts) {
    const k = 1 - ((x - cx) / rx) ** 2 - ((z - cz) / rz) ** 2;
    if (k > 0) best = Math.max(best, cy + ry * Math.sqrt(k));
  }
  return best;
}

const STYLES = {
  "xbox-one": {
    shell: [0.16, 0.17, 0.19], under: [0.11, 0.12, 0.13], bodyX: 0.74, bodyTop: 0.2, bodyZ: 0.42, gripZ: 0.42, gripZOffset: 0.24,
    leftStick: [-0.46, -0.12], rightStick: [0.24, 0.16], dpad: [-0.24, 0.16], face: [0.46, -0.12], asym: true,
    faceColours: [[0.3, 0.75, 0.3], [0.85, 0.25, 0.25], [0.25, 0.45, 0.9], [0.95, 0.8, 0.2]],
  },
  "xbox-360": {
    shell: [0.86, 0.87, 0.88], under: [0.7, 0.71, 0.73], bodyX: 0.74, bodyTop: 0.19, bodyZ: 0.44, gripZ: 0.42, gripZOffset: 0.24,
    leftStick: [-0.48, -0.12], rightStick: [0.24, 0.17], dpad: [-0.24, 0.17], face: [0.48, -0.12], asym: true,
    faceColours: [[0.3, 0.75, 0.3], [0.85, 0.25, 0.25], [0.25, 0.45, 0.9], [0.95, 0.8, 0.2]],
  },
  dualsense: {
    shell: [0.86, 0.87, 0.9], under: [0.14, 0.14, 0.16], bodyX: 0.74, bodyTop: 0.18, bodyZ: 0.44, gripZ: 0.42, gripZOffset: 0.24,
    leftStick: [-0.24, 0.16], rightStick: [0.24, 0.16], dpad: [-0.52, -0.08], face: [0.52, -0.08], asym: false,
    faceColours: [[0.75, 0.78, 0.82], [0.75, 0.78, 0.82], [0.75, 0.78, 0.82], [0.75, 0.78, 0.82]],
    touch: { size: [0.55, 0.28], at: [0, -0.2] },
  },
  "dualshock-4": {
    shell: [0.1, 0.11, 0.13], under: [0.08, 0.08, 0.1], bodyX: 0.74, bodyTop: 0.17, bodyZ: 0.42, gripZ: 0.42, gripZOffset: 0.24,
    leftStick: [-0.24, 0.16], rightStick: [0.24, 0.16], dpad: [-0.52, -0.08], face: [0.52, -0.08], asym: false,
    faceColours: [[0.4, 0.65, 0.85], [0.85, 0.35, 0.35], [0.85, 0.5, 0.75], [0.35, 0.75, 0.6]],
    touch: { size: [0.59, 0.24], at: [0, -0.2] },
  },
  "switch-pro": {
    shell: [0.2, 0.2, 0.22], under: [0.14, 0.14, 0.16], bodyX: 0.74, bodyTop: 0.18, bodyZ: 0.43, gripZ: 0.42, gripZOffset: 0.24,
    leftStick: [-0.46, -0.12], rightStick: [0.24, 0.16], dpad: [-0.24, 0.16], face: [0.46, -0.12], asym: true,
    faceColours: [[0.55, 0.57, 0.6], [0.55, 0.57, 0.6], [0.55, 0.57, 0.6], [0.55, 0.57, 0.6]],
    misc: true,
  },
};

function buildModel(name, style) {
  const doc = new Document();
  const buffer = doc.createBuffer();
  const scene = doc.createScene("Scene");
  const root = doc.createNode(name);
  scene.addChild(root);
  const { material, part } = builder(doc, buffer);
  const shell = material(`${name}_shell`, style.shell);
  const under = material(`${name}_under`, style.under);
  const dark = material(`${name}_control`, [0.09, 0.09, 0.1]);
  const light = material(`${name}_light`, [0.78, 0.8, 0.84]);
  const accent = material(`${name}_accent`, [0.35, 0.38, 0.42]);

  part(root, "top_shell", [0, 0, 0], bodyPieces(style, true, shell));
  part(root, "bottom_shell", [0, 0, 0], bodyPieces(style, false, under));
  // The "extra" part: a front band that joins the shells, where the triggers hang.
  part(root, "extra", [0, 0.02, -0.42], [[box(0.9, 0.08, 0.08), under]]);

  for (const [side, sign] of [["left", -1], ["right", 1]]) {
    const [sx, sz] = sign < 0 ? style.leftStick : style.rightStick;
    const y = surface(style, sx, sz);
    part(root, `${side}_stick`, [sx, y, sz], [[cylinder(0.05, 0.08, 20), dark, [0, 0.04, 0]]]);
    part(root, `${side}_ring`, [sx, y, sz], [[ring(0.13, 0.1, 0.015), accent]]);
    part(root, `${side}_cap`, [sx, y + 0.08, sz], [[stickCap(0.1), dark]]);
    const triggerY = 0.04;
    part(root, `${side}_trigger`, [sign * 0.55, triggerY, -0.5], [[box(0.2, 0.12, 0.12), under, [0, 0.04, -0.02], tiltX(-20)]]);
    part(root, `${side}_bumper`, [sign * 0.55, 0.1, -0.44], [[box(0.3, 0.05, 0.07), shell]]);
  }

  const [fx, fz] = style.face;
  const faceNames = ["a_button", "b_button", "x_button", "y_button"];
  const faceOffsets = [[0, 0.1], [0.1, 0], [-0.1, 0], [0, -0.1]];
  faceNames.forEach((button_, i) => {
    const [dx, dz] = faceOffsets[i];
    const at = [fx + dx, surface(style, fx + dx, fz + dz), fz + dz];
    part(root, button_, at, [[button(0.045, 0.035), material(`${name}_face${i}`, style.faceColours[i])]]);
  });

  const [dx, dz] = style.dpad;
  const dpad = { dpad_up: [0, -0.065, 0.05, 0.08], dpad_down: [0, 0.065, 0.05, 0.08], dpad_left: [-0.065, 0, 0.08, 0.05], dpad_right: [0.065, 0, 0.08, 0.05] };
  for (const [arm, [ox, oz, w, d]] of Object.entries(dpad)) {
    const at = [dx + ox, surface(style, dx + ox, dz + oz), dz + oz];
    part(root, arm, at, [[box(w, 0.025, d), dark, [0, 0.012, 0]]]);
  }

  const topAt = (x, z) => [x, surface(style, x, z), z];
  part(root, "back_button", topAt(-0.16, -0.16), [[button(0.026, 0.02), light]]);
  part(root, "start_button", topAt(0.16, -0.16), [[button(0.026, 0.02), light]]);
  part(root, "guide_button", topAt(0, style.touch ? 0.1 : -0.28), [[button(0.05, 0.025), style.touch ? dark : light]]);

  if (style.touch) {
    const [tx, tz] = style.touch.at;
    const [w, d] = style.touch.size;
    part(root, "touchpad", topAt(tx, tz), [[box(w, 0.02, d), material(`${name}_touchpad`, style.shell.map((c) => c * 0.85))]]);
    for (const point of ["touch_point1", "touch_point2"]) {
      part(root, point, [tx, surface(style, tx, tz) + 0.014, tz], [[cylinder(0.03, 0.008, 18), light]], { touchSize: [w, d] });
    }
  }
  if (style.misc) part(root, "misc", topAt(0.09, -0.06), [[button(0.02, 0.015), light]]);
  return doc;
}

mkdirSync(OUT, { recursive: true });
const io = new NodeIO();
for (const [name, style] of Object.entries(STYLES)) {
  const path = join(OUT, `${name}.glb`);
  await io.write(path, buildModel(name, style));
  console.log(`wrote ${path}`);
}
