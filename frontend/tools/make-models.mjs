// Builds the five controller models of the 3D view and writes them as glTF binaries into
// src/controller3d/models/. Run with `node tools/make-models.mjs`; the outputs are committed.
//
// Every shape comes from the numbers below: the body is the pad's outline seen from above (grips
// and all), rounded over at its edge and filled with a height field for the top and the bottom
// shell; the controls are lathed (sticks, buttons, wells), extruded from outlines (d-pads,
// bumpers, triggers, the touchpad, light bars) or drawn as strokes (button symbols).
//
// Each file holds one scene whose root node is named after the model; its children are the
// input parts, each a node whose extras carry `inputPart` (and `touchSize` for touch points),
// with one or more mesh nodes below. About 2.1 units wide, y up, z towards the player.
//
// The stick's shaft, base and cap share one pivot at the bottom of the well, so that a tilt
// turns them together; a trigger's origin is its hinge, so that a pull swings its lower end
// towards the player.
import { mkdirSync } from "node:fs";
import { dirname, join } from "node:path";
import { fileURLToPath } from "node:url";
import { Document, NodeIO } from "@gltf-transform/core";
import { ShapeUtils, Vector2 } from "three";

const OUT = join(dirname(fileURLToPath(import.meta.url)), "..", "src", "controller3d", "models");
const TAU = Math.PI * 2;

// ---- plane outlines (x, z) -------------------------------------------------------------------

const smoothstep = (a, b, v) => {
  const t = Math.min(1, Math.max(0, (v - a) / (b - a)));
  return t * t * (3 - 2 * t);
};

/** A closed centripetal Catmull-Rom curve through `points`, `steps` samples per span. */
function closedSpline(points, steps = 12) {
  const out = [];
  const n = points.length;
  for (let i = 0; i < n; i++) {
    const p = [points[(i - 1 + n) % n], points[i], points[(i + 1) % n], points[(i + 2) % n]];
    const t = [0];
    for (let k = 1; k < 4; k++) t.push(t[k - 1] + Math.sqrt(Math.hypot(p[k][0] - p[k - 1][0], p[k][1] - p[k - 1][1])) + 1e-9);
    for (let s = 0; s < steps; s++) {
      const u = t[1] + ((t[2] - t[1]) * s) / steps;
      const lerp = (a, b, ta, tb) => [0, 1].map((c) => ((tb - u) * a[c] + (u - ta) * b[c]) / (tb - ta));
      const a1 = lerp(p[0], p[1], t[0], t[1]);
      const a2 = lerp(p[1], p[2], t[1], t[2]);
      const a3 = lerp(p[2], p[3], t[2], t[3]);
      const b1 = lerp(a1, a2, t[0], t[2]);
      const b2 = lerp(a2, a3, t[1], t[3]);
      out.push(lerp(b1, b2, t[1], t[2]));
    }
  }
  return out;
}

/** `n` points spaced evenly along a closed polyline. */
function resample(poly, n) {
  const lengths = [0];
  for (let i = 0; i < poly.length; i++) {
    const a = poly[i];
    const b = poly[(i + 1) % poly.length];
    lengths.push(lengths[i] + Math.hypot(b[0] - a[0], b[1] - a[1]));
  }
  const total = lengths[poly.length];
  const out = [];
  let seg = 0;
  for (let k = 0; k < n; k++) {
    const d = (k / n) * total;
    while (lengths[seg + 1] < d) seg++;
    const a = poly[seg];
    const b = poly[(seg + 1) % poly.length];
    const t = (d - lengths[seg]) / (lengths[seg + 1] - lengths[seg] || 1);
    out.push([a[0] + (b[0] - a[0]) * t, a[1] + (b[1] - a[1]) * t]);
  }
  return out;
}

/** The body outline from its left half, given from the back centre round to the front centre. */
function mirrored(half) {
  const right = half.slice(1, -1).reverse().map(([x, z]) => [-x, z]);
  return [...half, ...right];
}

const signedArea = (poly) => poly.reduce((s, [x, z], i) => { const [x2, z2] = poly[(i + 1) % poly.length]; return s + x * z2 - x2 * z; }, 0) / 2;

/** Counter-clockwise in (x, z), so that the outward normal of an edge (dx, dz) is (dz, -dx). */
const ccw = (poly) => (signedArea(poly) < 0 ? [...poly].reverse() : poly);

function outwardNormals(poly) {
  const n = poly.length;
  return poly.map((_, i) => {
    const a = poly[(i - 1 + n) % n];
    const b = poly[(i + 1) % n];
    const l = Math.hypot(b[0] - a[0], b[1] - a[1]) || 1;
    return [(b[1] - a[1]) / l, -(b[0] - a[0]) / l];
  });
}

function segmentsCross(a, b, c, d) {
  const o = (p, q, r) => (q[0] - p[0]) * (r[1] - p[1]) - (q[1] - p[1]) * (r[0] - p[0]);
  return o(a, b, c) * o(a, b, d) < 0 && o(c, d, a) * o(c, d, b) < 0;
}

/** Fails the build when an inset ring folds over itself (a rounding too wide for a narrow spot). */
function assertSimple(poly, what) {
  const n = poly.length;
  for (let i = 0; i < n; i++) {
    for (let j = i + 2; j < n; j++) {
      if (i === 0 && j === n - 1) continue;
      if (segmentsCross(poly[i], poly[(i + 1) % n], poly[j], poly[(j + 1) % n])) throw new Error(`${what}: the ring crosses itself at ${i} and ${j}`);
    }
  }
}

function insidePolygon(poly, [x, z]) {
  let inside = false;
  for (let i = 0, j = poly.length - 1; i < poly.length; j = i++) {
    const [xi, zi] = poly[i];
    const [xj, zj] = poly[j];
    if (zi > z !== zj > z && x < ((xj - xi) * (z - zi)) / (zj - zi) + xi) inside = !inside;
  }
  return inside;
}

function distanceToPolygon(poly, [x, z]) {
  let best = Infinity;
  for (let i = 0; i < poly.length; i++) {
    const [ax, az] = poly[i];
    const [bx, bz] = poly[(i + 1) % poly.length];
    const dx = bx - ax;
    const dz = bz - az;
    const t = Math.min(1, Math.max(0, ((x - ax) * dx + (z - az) * dz) / (dx * dx + dz * dz || 1)));
    best = Math.min(best, Math.hypot(x - ax - t * dx, z - az - t * dz));
  }
  return best;
}

/** A rounded rectangle centred on the origin, counter-clockwise. */
function roundedRect(w, d, r, steps = 4) {
  const out = [];
  const corners = [[w / 2 - r, d / 2 - r, 0], [w / 2 - r, -d / 2 + r, 3], [-w / 2 + r, -d / 2 + r, 2], [-w / 2 + r, d / 2 - r, 1]];
  for (const [cx, cz, q] of corners) {
    for (let s = 0; s <= steps; s++) {
      const a = ((q + 1) * Math.PI) / 2 - ((s / steps) * Math.PI) / 2;
      out.push([cx + r * Math.cos(a), cz + r * Math.sin(a)]);
    }
  }
  return ccw(out);
}

/** A polygon whose corners are rounded with radius `r` (each corner becomes a short arc). */
function roundCorners(poly, r, steps = 3) {
  const out = [];
  const n = poly.length;
  for (let i = 0; i < n; i++) {
    const p = poly[i];
    const a = poly[(i - 1 + n) % n];
    const b = poly[(i + 1) % n];
    const da = Math.hypot(a[0] - p[0], a[1] - p[1]);
    const db = Math.hypot(b[0] - p[0], b[1] - p[1]);
    const k = Math.min(r, da / 2, db / 2);
    const p0 = [p[0] + ((a[0] - p[0]) * k) / da, p[1] + ((a[1] - p[1]) * k) / da];
    const p1 = [p[0] + ((b[0] - p[0]) * k) / db, p[1] + ((b[1] - p[1]) * k) / db];
    for (let s = 0; s <= steps; s++) {
      const t = s / steps;
      // A quadratic curve through the corner stands in for the arc.
      out.push([0, 1].map((c) => (1 - t) ** 2 * p0[c] + 2 * (1 - t) * t * p[c] + t * t * p1[c]));
    }
  }
  return out;
}

const transform2 = (poly, { at = [0, 0], angle = 0, scale = [1, 1] } = {}) =>
  poly.map(([x, z]) => {
    const [sx, sz] = [x * scale[0], z * scale[1]];
    return [at[0] + sx * Math.cos(angle) - sz * Math.sin(angle), at[1] + sx * Math.sin(angle) + sz * Math.cos(angle)];
  });

// ---- triangulation ---------------------------------------------------------------------------

const orient2 = (a, b, c) => (b[0] - a[0]) * (c[1] - a[1]) - (b[1] - a[1]) * (c[0] - a[0]);

function inCircle(a, b, c, d) {
  const m = [a, b, c].map((p) => [p[0] - d[0], p[1] - d[1]]);
  const row = ([x, z]) => [x, z, x * x + z * z];
  const [r0, r1, r2] = m.map(row);
  return r0[0] * (r1[1] * r2[2] - r2[1] * r1[2]) - r0[1] * (r1[0] * r2[2] - r2[0] * r1[2]) + r0[2] * (r1[0] * r2[1] - r2[0] * r1[1]);
}

/**
 * Triangles over a simple polygon and points inside it: ear clipping for the polygon, each inner
 * point splitting the triangle it falls in, then edge flips until every inner edge is Delaunay.
 * Returns counter-clockwise index triples into [...boundary, ...inner].
 */
function triangulate(boundary, inner) {
  const pts = [...boundary, ...inner];
  const faces = ShapeUtils.triangulateShape(boundary.map(([x, z]) => new Vector2(x, z)), []);
  let tris = faces.map(([a, b, c]) => (orient2(pts[a], pts[b], pts[c]) > 0 ? [a, b, c] : [a, c, b]));
  for (let k = boundary.length; k < pts.length; k++) {
    const p = pts[k];
    const t = tris.findIndex(([a, b, c]) => orient2(pts[a], pts[b], p) > 1e-12 && orient2(pts[b], pts[c], p) > 1e-12 && orient2(pts[c], pts[a], p) > 1e-12);
    if (t < 0) continue;
    const [a, b, c] = tris[t];
    tris[t] = [a, b, k];
    tris.push([b, c, k], [c, a, k]);
  }
  tris = tris.filter(Boolean);
  const n = boundary.length;
  const fixed = new Set(boundary.map((_, i) => edgeKey(i, (i + 1) % n)));
  for (let pass = 0; pass < 500; pass++) {
    const edges = new Map();
    tris.forEach((tri, t) => {
      for (let e = 0; e < 3; e++) {
        const key = edgeKey(tri[e], tri[(e + 1) % 3]);
        if (!edges.has(key)) edges.set(key, []);
        edges.get(key).push(t);
      }
    });
    const touched = new Set();
    let flips = 0;
    for (const [key, list] of edges) {
      if (list.length !== 2 || fixed.has(key) || touched.has(list[0]) || touched.has(list[1])) continue;
      const [t1, t2] = list;
      const [a, b] = key.split(",").map(Number);
      const c = tris[t1].find((v) => v !== a && v !== b);
      const d = tris[t2].find((v) => v !== a && v !== b);
      // (p, q, c) is counter-clockwise with p, q the shared edge.
      const [p, q] = orient2(pts[a], pts[b], pts[c]) > 0 ? [a, b] : [b, a];
      if (inCircle(pts[p], pts[q], pts[c], pts[d]) <= 1e-14) continue;
      if (orient2(pts[p], pts[d], pts[c]) <= 0 || orient2(pts[d], pts[q], pts[c]) <= 0) continue;
      tris[t1] = [p, d, c];
      tris[t2] = [d, q, c];
      touched.add(t1);
      touched.add(t2);
      flips++;
    }
    if (flips === 0) break;
  }
  return tris;
}

function edgeKey(a, b) {
  return a < b ? `${a},${b}` : `${b},${a}`;
}

// ---- meshes ------------------------------------------------------------------------------------

/** A surface of revolution about y from a profile of [radius, y] points, from the top down. */
function lathe(profile, segments = 28, wobble) {
  const positions = [];
  const indices = [];
  for (const [r, y] of profile) {
    for (let s = 0; s <= segments; s++) {
      const a = (s / segments) * TAU;
      const rr = wobble && r > 0 ? wobble(r, y, a) : r;
      positions.push(rr * Math.cos(a), y, rr * Math.sin(a));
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

/**
 * An outline extruded upwards from y = 0 to `height`, its top edge rounded over by `bevel` in
 * `steps`, with a flat cap; `bottom` closes it underneath as well.
 */
function slab(outline, { height, bevel = 0, steps = 3, bottom = false, base = 0, pillow = false }) {
  const poly = ccw(outline);
  const n = poly.length;
  const normals = outwardNormals(poly);
  // A pillow rounds the bottom edge as well, for parts seen from every side.
  const rings = [];
  for (let s = pillow ? 0 : steps; s < steps; s++) {
    const a = ((s / steps) * Math.PI) / 2;
    rings.push([bevel * (1 - Math.sin(a)), base + bevel * (1 - Math.cos(a))]);
  }
  rings.push([0, base + (pillow ? bevel : 0)]);
  if (height - bevel > rings.at(-1)[1]) rings.push([0, height - bevel]);
  for (let s = 1; s <= steps && bevel > 0; s++) {
    const a = ((s / steps) * Math.PI) / 2;
    rings.push([bevel * (1 - Math.cos(a)), height - bevel + bevel * Math.sin(a)]);
  }
  const positions = [];
  const indices = [];
  for (const [inset, y] of rings) {
    poly.forEach(([x, z], i) => positions.push(x - normals[i][0] * inset, y, z - normals[i][1] * inset));
  }
  for (let r = 0; r < rings.length - 1; r++) {
    for (let i = 0; i < n; i++) {
      const a = r * n + i;
      const b = r * n + ((i + 1) % n);
      indices.push(a, a + n, b, b, a + n, b + n);
    }
  }
  const capRing = (rings.length - 1) * n;
  const top = rings.at(-1)[0];
  const capPoly = poly.map(([x, z], i) => [x - normals[i][0] * top, z - normals[i][1] * top]);
  const faces = ShapeUtils.triangulateShape(capPoly.map(([x, z]) => new Vector2(x, z)), []);
  for (const [a, b, c] of faces) {
    const [p, q] = orient2(capPoly[a], capPoly[b], capPoly[c]) > 0 ? [c, b] : [b, c];
    indices.push(capRing + a, capRing + p, capRing + q);
  }
  if (bottom || pillow) {
    const [inset] = rings[0];
    const lowPoly = poly.map(([x, z], i) => [x - normals[i][0] * inset, z - normals[i][1] * inset]);
    const low = ShapeUtils.triangulateShape(lowPoly.map(([x, z]) => new Vector2(x, z)), []);
    for (const [a, b, c] of low) {
      const [p, q] = orient2(lowPoly[a], lowPoly[b], lowPoly[c]) > 0 ? [b, c] : [c, b];
      indices.push(a, p, q);
    }
  }
  return { positions, indices };
}

function merge(...geometries) {
  const positions = [];
  const indices = [];
  for (const g of geometries) {
    const base = positions.length / 3;
    positions.push(...g.positions);
    for (const i of g.indices) indices.push(base + i);
  }
  return { positions, indices };
}

/** Maps every vertex; `fn` must keep handedness (a rotation, a shift, a positive scale). */
function mapped(geometry, fn) {
  const positions = [];
  for (let i = 0; i < geometry.positions.length; i += 3) positions.push(...fn(geometry.positions[i], geometry.positions[i + 1], geometry.positions[i + 2]));
  return { positions, indices: geometry.indices };
}

const moved = (g, [dx, dy, dz]) => mapped(g, (x, y, z) => [x + dx, y + dy, z + dz]);
const turnedY = (g, angle) => mapped(g, (x, y, z) => [x * Math.cos(angle) + z * Math.sin(angle), y, -x * Math.sin(angle) + z * Math.cos(angle)]);
/** Lays a shape built in (x, z) with its thickness along y onto its side: y becomes x. */
const sideways = (g) => mapped(g, (x, y, z) => [y, z, x]);

/** Thin strokes (polylines of [x, z]) standing `height` tall: the symbols on buttons. */
function strokes(lines, width, height) {
  const parts = [];
  for (const line of lines) {
    for (let i = 0; i < line.length - 1; i++) {
      const [ax, az] = line[i];
      const [bx, bz] = line[i + 1];
      const len = Math.hypot(bx - ax, bz - az);
      const bar = roundedRect(len + width, width, width * 0.45, 1);
      const angle = Math.atan2(bz - az, bx - ax);
      parts.push(slab(transform2(bar, { at: [(ax + bx) / 2, (az + bz) / 2], angle }), { height }));
    }
  }
  return merge(...parts);
}

const arc = (r, from, to, steps = 10, [cx, cz] = [0, 0]) =>
  Array.from({ length: steps + 1 }, (_, i) => {
    const a = from + ((to - from) * i) / steps;
    return [cx + r * Math.cos(a), cz + r * Math.sin(a)];
  });

/** Symbols and letters in a box of about one unit, z downwards as seen from above. */
const GLYPHS = {
  triangle: [[[0, -0.5], [0.48, 0.35], [-0.48, 0.35], [0, -0.5]]],
  circle: [arc(0.42, 0, TAU, 16)],
  cross: [[[-0.42, -0.42], [0.42, 0.42]], [[0.42, -0.42], [-0.42, 0.42]]],
  square: [[[-0.38, -0.38], [0.38, -0.38], [0.38, 0.38], [-0.38, 0.38], [-0.38, -0.38]]],
  A: [[[-0.38, 0.5], [0, -0.5], [0.38, 0.5]], [[-0.22, 0.15], [0.22, 0.15]]],
  B: [[[-0.3, 0.5], [-0.3, -0.5], [0.05, -0.5]], [[-0.3, 0], [0.1, 0]], [[-0.3, 0.5], [0.1, 0.5]], [[0.05, -0.5], ...arc(0.25, -Math.PI / 2, Math.PI / 2, 6, [0.05, -0.25]).slice(1)], [[0.1, 0], ...arc(0.25, -Math.PI / 2, Math.PI / 2, 6, [0.1, 0.25]).slice(1)]],
  X: [[[-0.38, -0.5], [0.38, 0.5]], [[0.38, -0.5], [-0.38, 0.5]]],
  Y: [[[-0.38, -0.5], [0, 0]], [[0.38, -0.5], [0, 0]], [[0, 0], [0, 0.5]]],
  house: [[[-0.45, 0.05], [0, -0.4], [0.45, 0.05]], [[-0.3, -0.05], [-0.3, 0.4], [0.3, 0.4], [0.3, -0.05]]],
  lines: [[[-0.4, -0.3], [0.4, -0.3]], [[-0.4, 0], [0.4, 0]], [[-0.4, 0.3], [0.4, 0.3]]],
  windows: [[[-0.45, -0.15], [-0.45, -0.45], [0.15, -0.45]], [[-0.15, -0.15], [0.45, -0.15], [0.45, 0.45], [-0.15, 0.45], [-0.15, -0.15]]],
  left: [[[0.35, -0.4], [-0.35, 0], [0.35, 0.4]]],
  right: [[[-0.35, -0.4], [0.35, 0], [-0.35, 0.4]]],
  ring: [arc(0.4, 0, TAU, 14)],
  logo: [[[-0.36, -0.42], [0.36, 0.42]], [[0.36, -0.42], [-0.36, 0.42]], arc(0.5, 0, TAU, 18)],
};

function glyph(name, size, height, width = 0.12) {
  const lines = GLYPHS[name].map((line) => line.map(([x, z]) => [x * size, z * size]));
  return strokes(lines, width * size, height);
}

/** Smooth vertex normals accumulated from the faces. */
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
    // Rounded to a fine grid: the shading cannot tell, and the packed file is much smaller.
    for (let k = 0; k < 3; k++) out[i + k] = Math.round((out[i + k] / l) * 512) / 512;
  }
  return out;
}

const onGrid = (values) => Float32Array.from(values, (v) => Math.round(v * 4096) / 4096);

// ---- the body ----------------------------------------------------------------------------------

/**
 * The top and bottom shells over an outline: from the seam at the outline each shell rounds over
 * (an elliptic quarter, `round(x, z)` wide) onto its height field `top` or `bottom`, which then
 * covers the inside as a Delaunay mesh of evenly spread points.
 */
function body(outline, { top, bottom, seam, round, samples = 150, rings = 6, spacing = 0.07 }) {
  const poly = ccw(resample(closedSpline(outline, 16), samples));
  // Normals averaged over a few neighbours, so that the inset stays smooth in tight inner bends.
  const raw = outwardNormals(poly);
  const normalsOut = raw.map((_, i) => {
    let [sx, sz] = [0, 0];
    for (let k = -4; k <= 4; k++) {
      const [nx, nz] = raw[(i + k + raw.length) % raw.length];
      sx += nx;
      sz += nz;
    }
    const l = Math.hypot(sx, sz);
    return [sx / l, sz / l];
  });
  const inner = poly.map(([x, z], i) => {
    const r = round(x, z);
    return [x - normalsOut[i][0] * r, z - normalsOut[i][1] * r];
  });
  assertSimple(inner, "body inset");
  const points = [];
  for (let row = 0, z = -1.2; z < 1.2; row++, z += spacing * 0.866) {
    for (let x = -1.2 + (row % 2 ? spacing / 2 : 0); x < 1.2; x += spacing) {
      if (insidePolygon(inner, [x, z]) && distanceToPolygon(inner, [x, z]) > spacing * 0.6) points.push([x, z]);
    }
  }
  const tris = triangulate(inner, points);
  const shell = (height, up) => {
    const positions = [];
    const indices = [];
    const n = poly.length;
    for (let r = 0; r <= rings; r++) {
      const a = ((r / rings) * Math.PI) / 2;
      poly.forEach(([x, z], i) => {
        const [ix, iz] = inner[i];
        const k = 1 - Math.cos(a);
        const s = seam(x, z);
        positions.push(x + (ix - x) * k, s + (height(ix, iz) - s) * Math.sin(a), z + (iz - z) * k);
      });
    }
    for (let r = 0; r < rings; r++) {
      for (let i = 0; i < n; i++) {
        const a = r * n + i;
        const b = r * n + ((i + 1) % n);
        if (up) indices.push(a, a + n, b, b, a + n, b + n);
        else indices.push(a, b, a + n, b, b + n, a + n);
      }
    }
    const edge = rings * n;
    const start = positions.length / 3;
    for (const [x, z] of points) positions.push(x, height(x, z), z);
    const at = (v) => (v < n ? edge + v : start + v - n);
    for (const [a, b, c] of tris) {
      if (up) indices.push(at(a), at(c), at(b));
      else indices.push(at(a), at(b), at(c));
    }
    return { positions, indices };
  };
  return { top: shell(top, true), bottom: shell(bottom, false), outline: poly, inner };
}

/** The height of a surface and its tilt at (x, z): a quaternion that turns y onto the normal. */
function tiltAt(height, x, z) {
  const e = 0.01;
  const dx = (height(x + e, z) - height(x - e, z)) / (2 * e);
  const dz = (height(x, z + e) - height(x, z - e)) / (2 * e);
  const n = [-dx, 1, -dz];
  const l = Math.hypot(...n);
  const [nx, ny, nz] = n.map((v) => v / l);
  // Shortest arc from (0, 1, 0) to n.
  const w = 1 + ny;
  const q = [nz, 0, -nx, w];
  const lq = Math.hypot(...q);
  return q.map((v) => v / lq);
}

/** A geometry draped onto a surface: every vertex rises by the height under it. */
const draped = (g, height, [ox, oz], base) => mapped(g, (x, y, z) => [x, y + height(x + ox, z + oz) - base, z]);

// ---- document --------------------------------------------------------------------------------

function builder(doc, buffer) {
  const materials = new Map();
  // Colours are written as they look (sRGB); the file stores linear factors.
  const linear = (c) => (c <= 0.04045 ? c / 12.92 : ((c + 0.055) / 1.055) ** 2.4);
  const material = (name, rgb, roughness = 0.55, metallic = 0.05) => {
    if (!materials.has(name)) {
      materials.set(name, doc.createMaterial(name).setBaseColorFactor([...rgb.map(linear), 1]).setMetallicFactor(metallic).setRoughnessFactor(roughness));
    }
    return materials.get(name);
  };
  const mesh = (name, geometry, mat) => {
    if (geometry.positions.length / 3 > 65535) throw new Error(`${name}: too many vertices for 16-bit indices`);
    const position = doc.createAccessor().setType("VEC3").setArray(onGrid(geometry.positions)).setBuffer(buffer);
    const normal = doc.createAccessor().setType("VEC3").setArray(normals(geometry)).setBuffer(buffer);
    const index = doc.createAccessor().setType("SCALAR").setArray(new Uint16Array(geometry.indices)).setBuffer(buffer);
    const primitive = doc.createPrimitive().setAttribute("POSITION", position).setAttribute("NORMAL", normal).setIndices(index).setMaterial(mat);
    return doc.createMesh(name).addPrimitive(primitive);
  };
  /** An input part at `at`, with mesh nodes given as [geometry, material, offset?, rotation?]. */
  const part = (root, name, at, pieces, extras = {}, rotation) => {
    const node = doc.createNode(name).setTranslation(at).setExtras({ inputPart: name, ...extras });
    if (rotation) node.setRotation(rotation);
    pieces.forEach(([geometry, mat, offset = [0, 0, 0], turn], i) => {
      const child = doc.createNode(`${name}_mesh${i}`).setMesh(mesh(`${name}_${i}`, geometry, mat)).setTranslation(offset);
      if (turn) child.setRotation(turn);
      node.addChild(child);
    });
    root.addChild(node);
    return node;
  };
  return { material, part };
}

// ---- controls --------------------------------------------------------------------------------

/** The well a stick stands in: a raised lip around a dark cup, both lathed. */
function stickWell(r) {
  const lip = lathe([[r * 0.86, 0.012], [r * 0.93, 0.022], [r, 0.016], [r * 1.06, 0.0], [r * 1.1, -0.02]], 40);
  const cup = lathe([[0, -0.05], [r * 0.7, -0.045], [r * 0.84, -0.02], [r * 0.87, 0.012]], 40);
  return { lip, cup };
}

/** A stick: the ball-like base filling the well, the shaft and the thumb cap with its rim. */
function stickParts(style) {
  const { cap: rc, well } = style.stick;
  const base = lathe([[0, 0.05], [well * 0.35, 0.045], [well * 0.62, 0.03], [well * 0.78, 0.005], [well * 0.82, -0.03]], 36);
  const shaft = lathe([[0, 0.16], [0.042, 0.16], [0.042, 0.04], [0.05, 0.03], [0, 0.03]], 20);
  const bump = (r, y, a) => (y > style.stick.rimY - 0.03 && r > rc * 0.9 ? r * (1 + 0.025 * Math.cos(a * 30)) : r);
  const concave = style.stick.convex ? 0.012 : -0.014;
  const cap = lathe(
    [
      [0, style.stick.rimY + concave],
      [rc * 0.55, style.stick.rimY + concave * 0.7],
      [rc * 0.85, style.stick.rimY + 0.002],
      [rc * 0.97, style.stick.rimY],
      [rc, style.stick.rimY - 0.012],
      [rc, style.stick.rimY - 0.035],
      [rc * 0.8, style.stick.rimY - 0.05],
      [0.045, style.stick.rimY - 0.055],
      [0, style.stick.rimY - 0.055],
    ],
    48,
    bump,
  );
  return { base, shaft, cap };
}

/** A round face button: a short column with a softly domed top. */
const roundButton = (r, h, dome = 0.006) => lathe([[0, h + dome], [r * 0.6, h + dome * 0.7], [r * 0.9, h], [r, h - 0.008], [r, -0.02], [0, -0.02]], 32);

/** A button as an outline raised and rounded at the top edge. */
const shapedButton = (outline, h, bevel = 0.01) => slab(outline, { height: h, bevel, steps: 2, base: -0.02 });

/** The four arms of a d-pad as outlines around its centre, each pointing outwards. */
function dpadArms(style) {
  const { kind, size } = style.dpad;
  const arms = {};
  const directions = { dpad_up: -Math.PI / 2, dpad_down: Math.PI / 2, dpad_left: Math.PI, dpad_right: 0 };
  for (const [name, angle] of Object.entries(directions)) {
    let outline;
    if (kind === "arrows") {
      // Separate arrow keys whose inner ends point at the centre.
      const w = size * 0.62;
      outline = roundCorners([[size * 0.3, 0], [size * 0.5, -w / 2], [size * 1.2, -w / 2], [size * 1.2, w / 2], [size * 0.5, w / 2]], size * 0.12);
    } else if (kind === "disc") {
      // A quarter of a round plate, the arm raised on it drawn separately.
      outline = [[size * 0.12, 0], ...arc(size * 1.25, -Math.PI / 4 + 0.04, Math.PI / 4 - 0.04, 8)];
    } else {
      // One arm of a plus: its inner end meets the others at the centre.
      const w = size * 0.7;
      outline = roundCorners([[w / 2 + 0.002, -w / 2], [size * 1.15, -w / 2], [size * 1.15, w / 2], [w / 2 + 0.002, w / 2], [0.004, 0]], size * 0.14);
    }
    arms[name] = { outline: transform2(outline, { angle }), angle };
  }
  return arms;
}

// ---- the five pads ---------------------------------------------------------------------------

/** 1 in the lower part of each grip, 0 over the middle of the body. */
const gripWeight = (x, z, from = 0.0, to = 0.6) => smoothstep(from, to, z) * smoothstep(0.25, 0.7, Math.abs(x));

const STYLES = {
  dualsense: {
    outline: mirrored([
      [0, -0.5], [-0.32, -0.52], [-0.62, -0.58], [-0.86, -0.53], [-0.98, -0.38], [-1.03, -0.16], [-1.05, 0.1],
      [-1.02, 0.38], [-0.95, 0.6], [-0.83, 0.74], [-0.68, 0.76], [-0.57, 0.65], [-0.47, 0.46], [-0.35, 0.31],
      [-0.18, 0.25], [0, 0.23],
    ]),
    top: (x, z) => 0.28 - 0.035 * x * x - 0.08 * smoothstep(-0.1, 0.8, z) - 0.12 * gripWeight(x, z, 0.1, 0.8) + 0.02 * Math.exp(-((z + 0.35) ** 2) / 0.04),
    bottom: (x, z) => -0.162 + 0.02 * x * x - 0.405 * gripWeight(x, z, -0.2, 0.55) + 0.07 * smoothstep(0.5, 0.8, z) * gripWeight(x, z),
    round: (x, z) => 0.08 + 0.05 * gripWeight(x, z, -0.1, 0.5),
    shell: [0.93, 0.93, 0.95], under: [0.11, 0.11, 0.13], plate: [0.1, 0.1, 0.12], trim: [0.18, 0.18, 0.2],
    stick: { at: [0.31, 0.1], cap: 0.115, well: 0.165, rimY: 0.2 },
    dpad: { at: [-0.64, -0.2], kind: "arrows", size: 0.085, colour: [0.9, 0.9, 0.92], recess: [0.1, 0.1, 0.12] },
    face: { at: [0.64, -0.2], spacing: 0.135, r: 0.056, colours: [[0.85, 0.86, 0.9]], glyphs: ["cross", "circle", "square", "triangle"], glyphColour: [0.45, 0.47, 0.52] },
    guide: { at: [0, 0.03], r: 0.05, colour: [0.16, 0.16, 0.18], glyph: "ring", glyphColour: [0.45, 0.46, 0.5] },
    back: { at: [-0.44, -0.44], shape: "pill", colour: [0.25, 0.25, 0.28], angle: -0.35 },
    start: { at: [0.44, -0.44], shape: "pill", colour: [0.25, 0.25, 0.28], angle: 0.35 },
    touch: { size: [0.55, 0.28], at: [0, -0.31], pad: [0.7, 0.38], colour: [0.92, 0.92, 0.94], taper: 0.08 },
    lights: "strips",
    plateOutline: mirrored([[0, -0.16], [-0.36, -0.16], [-0.48, -0.06], [-0.5, 0.12], [-0.42, 0.28], [-0.28, 0.32], [-0.12, 0.26], [0, 0.25]]),
    trigger: { x: 0.63, width: 0.3, colour: [0.13, 0.13, 0.15], length: 0.3 },
    bumper: { colour: [0.14, 0.14, 0.16] },
    mute: 0.1,
    grill: -0.05,
  },
  "dualshock-4": {
    outline: mirrored([
      [0, -0.48], [-0.34, -0.5], [-0.62, -0.55], [-0.84, -0.51], [-0.96, -0.38], [-1.02, -0.16], [-1.04, 0.1],
      [-1.0, 0.36], [-0.93, 0.56], [-0.84, 0.69], [-0.74, 0.71], [-0.67, 0.62], [-0.61, 0.45], [-0.53, 0.29],
      [-0.4, 0.23], [-0.2, 0.2], [0, 0.19],
    ]),
    top: (x, z) => 0.24 - 0.03 * x * x - 0.06 * smoothstep(-0.1, 0.8, z) - 0.1 * gripWeight(x, z, 0.1, 0.8),
    bottom: (x, z) => -0.135 + 0.02 * x * x - 0.338 * gripWeight(x, z, -0.2, 0.55) + 0.06 * smoothstep(0.5, 0.8, z) * gripWeight(x, z),
    round: (x, z) => 0.07 + 0.05 * gripWeight(x, z, -0.1, 0.5),
    shell: [0.17, 0.17, 0.19], under: [0.13, 0.13, 0.15], trim: [0.24, 0.24, 0.27],
    stick: { at: [0.31, 0.08], cap: 0.11, well: 0.16, rimY: 0.19 },
    dpad: { at: [-0.64, -0.2], kind: "arrows", size: 0.085, colour: [0.2, 0.2, 0.23], recess: [0.07, 0.07, 0.08] },
    face: {
      at: [0.64, -0.2], spacing: 0.135, r: 0.055, colours: [[0.18, 0.18, 0.2]], glyphs: ["cross", "circle", "square", "triangle"],
      glyphColours: [[0.45, 0.62, 0.9], [0.9, 0.35, 0.38], [0.88, 0.5, 0.78], [0.3, 0.78, 0.66]],
    },
    guide: { at: [0, 0.02], r: 0.045, colour: [0.08, 0.08, 0.09], glyph: "ring", glyphColour: [0.4, 0.42, 0.46] },
    back: { at: [-0.44, -0.39], shape: "pill", colour: [0.22, 0.22, 0.25], angle: -0.25 },
    start: { at: [0.44, -0.39], shape: "pill", colour: [0.22, 0.22, 0.25], angle: 0.25 },
    touch: { size: [0.59, 0.24], at: [0, -0.3], pad: [0.7, 0.32], colour: [0.08, 0.08, 0.09], taper: 0.02 },
    lights: "bar",
    trigger: { x: 0.63, width: 0.28, colour: [0.12, 0.12, 0.14], length: 0.24 },
    bumper: { colour: [0.16, 0.16, 0.18] },
    grill: 0.08,
  },
  "xbox-one": {
    outline: mirrored([
      [0, -0.47], [-0.3, -0.49], [-0.6, -0.56], [-0.84, -0.5], [-0.98, -0.34], [-1.04, -0.1], [-1.05, 0.16],
      [-1.0, 0.4], [-0.9, 0.58], [-0.77, 0.66], [-0.65, 0.63], [-0.56, 0.5], [-0.46, 0.36], [-0.32, 0.28], [-0.16, 0.25], [0, 0.24],
    ]),
    top: (x, z) => 0.27 - 0.05 * x * x - 0.07 * smoothstep(-0.2, 0.7, z) - 0.12 * gripWeight(x, z, 0.05, 0.7),
    bottom: (x, z) => -0.162 + 0.03 * x * x - 0.365 * gripWeight(x, z, -0.25, 0.5) + 0.06 * smoothstep(0.45, 0.7, z) * gripWeight(x, z),
    round: (x, z) => 0.09 + 0.05 * gripWeight(x, z, -0.1, 0.5),
    shell: [0.2, 0.2, 0.22], under: [0.15, 0.15, 0.16], trim: [0.26, 0.26, 0.28],
    stick: { at: [0.5, -0.2], cap: 0.11, well: 0.16, rimY: 0.2 },
    rightStick: [0.27, 0.08],
    dpad: { at: [-0.27, 0.08], kind: "plus", size: 0.11, colour: [0.2, 0.2, 0.22], recess: [0.07, 0.07, 0.08] },
    face: {
      at: [0.52, -0.2], spacing: 0.125, r: 0.054, colours: [[0.1, 0.1, 0.11]], glyphs: ["A", "B", "X", "Y"],
      glyphColours: [[0.4, 0.9, 0.4], [1.0, 0.35, 0.35], [0.35, 0.6, 1.0], [1.0, 0.88, 0.3]], glyphWidth: 0.2,
    },
    guide: { at: [0, -0.36], r: 0.06, colour: [0.85, 0.86, 0.88], glyph: "logo", glyphColour: [0.12, 0.12, 0.13], panel: true },
    back: { at: [-0.15, -0.18], shape: "round", r: 0.028, colour: [0.1, 0.1, 0.11], glyph: "windows" },
    start: { at: [0.15, -0.18], shape: "round", r: 0.028, colour: [0.1, 0.1, 0.11], glyph: "lines" },
    trigger: { x: 0.62, width: 0.26, colour: [0.14, 0.14, 0.16], length: 0.28 },
    bumper: { colour: [0.15, 0.15, 0.17] },
  },
  "xbox-360": {
    outline: mirrored([
      [0, -0.43], [-0.36, -0.48], [-0.64, -0.54], [-0.88, -0.46], [-1.0, -0.28], [-1.05, -0.02], [-1.03, 0.28],
      [-0.95, 0.52], [-0.81, 0.67], [-0.65, 0.68], [-0.53, 0.56], [-0.43, 0.39], [-0.29, 0.3], [-0.14, 0.26], [0, 0.25],
    ]),
    top: (x, z) => 0.26 - 0.05 * x * x - 0.07 * smoothstep(-0.2, 0.7, z) - 0.12 * gripWeight(x, z, 0.05, 0.7),
    bottom: (x, z) => -0.162 + 0.03 * x * x - 0.365 * gripWeight(x, z, -0.25, 0.5) + 0.06 * smoothstep(0.45, 0.75, z) * gripWeight(x, z),
    round: (x, z) => 0.1 + 0.05 * gripWeight(x, z, -0.1, 0.5),
    shell: [0.9, 0.9, 0.9], under: [0.74, 0.75, 0.77], trim: [0.8, 0.8, 0.82],
    stick: { at: [0.52, -0.2], cap: 0.105, well: 0.155, rimY: 0.19, convex: true },
    rightStick: [0.27, 0.07],
    dpad: { at: [-0.28, 0.06], kind: "disc", size: 0.1, colour: [0.42, 0.43, 0.46], recess: [0.22, 0.22, 0.24] },
    face: {
      at: [0.53, -0.2], spacing: 0.125, r: 0.052, colours: [[0.3, 0.72, 0.3], [0.86, 0.22, 0.22], [0.22, 0.42, 0.88], [0.95, 0.78, 0.18]],
      glyphs: ["A", "B", "X", "Y"], glyphColour: [0.97, 0.97, 0.97], glyphWidth: 0.16,
    },
    guide: { at: [0, -0.18], r: 0.075, colour: [0.72, 0.74, 0.76], glyph: "logo", glyphColour: [0.25, 0.62, 0.22], metallic: true },
    back: { at: [-0.2, -0.16], shape: "round", r: 0.03, colour: [0.75, 0.76, 0.78], glyph: "left" },
    start: { at: [0.2, -0.16], shape: "round", r: 0.03, colour: [0.75, 0.76, 0.78], glyph: "right" },
    trigger: { x: 0.62, width: 0.26, colour: [0.72, 0.73, 0.75], length: 0.26 },
    bumper: { colour: [0.25, 0.25, 0.27] },
    lights: "ring",
  },
  "switch-pro": {
    outline: mirrored([
      [0, -0.45], [-0.38, -0.48], [-0.66, -0.53], [-0.88, -0.45], [-1.0, -0.27], [-1.05, 0.0], [-1.03, 0.28],
      [-0.95, 0.53], [-0.82, 0.68], [-0.66, 0.69], [-0.55, 0.57], [-0.46, 0.39], [-0.32, 0.29], [-0.16, 0.25], [0, 0.24],
    ]),
    top: (x, z) => 0.26 - 0.05 * x * x - 0.07 * smoothstep(-0.2, 0.7, z) - 0.11 * gripWeight(x, z, 0.05, 0.7),
    bottom: (x, z) => -0.149 + 0.03 * x * x - 0.365 * gripWeight(x, z, -0.25, 0.5) + 0.06 * smoothstep(0.45, 0.75, z) * gripWeight(x, z),
    round: (x, z) => 0.09 + 0.05 * gripWeight(x, z, -0.1, 0.5),
    shell: [0.2, 0.2, 0.22], under: [0.15, 0.15, 0.17], trim: [0.28, 0.28, 0.3],
    stick: { at: [0.5, -0.2], cap: 0.1, well: 0.15, rimY: 0.19 },
    rightStick: [0.28, 0.08],
    dpad: { at: [-0.28, 0.08], kind: "plus", size: 0.095, colour: [0.1, 0.1, 0.11], recess: [0.08, 0.08, 0.09] },
    face: {
      at: [0.52, -0.2], spacing: 0.12, r: 0.048, colours: [[0.1, 0.1, 0.11]], glyphs: ["B", "A", "Y", "X"],
      glyphColour: [0.9, 0.9, 0.92], glyphWidth: 0.16,
    },
    guide: { at: [0.12, -0.2], r: 0.038, colour: [0.55, 0.56, 0.6], glyph: "house", glyphColour: [0.15, 0.15, 0.16] },
    back: { at: [-0.2, -0.32], shape: "minus", colour: [0.55, 0.56, 0.6] },
    start: { at: [0.2, -0.32], shape: "plus", colour: [0.55, 0.56, 0.6] },
    misc: { at: [-0.12, -0.2], colour: [0.55, 0.56, 0.6] },
    trigger: { x: 0.62, width: 0.26, colour: [0.12, 0.12, 0.13], length: 0.24 },
    bumper: { colour: [0.12, 0.12, 0.13] },
    lights: "players",
  },
};

function buildModel(name, style) {
  const doc = new Document();
  const buffer = doc.createBuffer();
  const scene = doc.createScene("Scene");
  const root = doc.createNode(name);
  scene.addChild(root);
  const { material, part } = builder(doc, buffer);
  const shellMat = material(`${name}_shell`, style.shell, 0.5);
  const underMat = material(`${name}_under`, style.under, 0.7);
  const dark = material(`${name}_control`, [0.08, 0.08, 0.09], 0.6);
  const trim = material(`${name}_trim`, style.trim, 0.45);

  const seam = (x, z) => style.bottom(x, z) * 0.35 + style.top(x, z) * 0.1;
  const shape = body(style.outline, { top: style.top, bottom: style.bottom, seam, round: style.round });
  const top = style.top;
  // Controls stand where the top is its height field, not on the rounded edge.
  const above = (x, z, lift = 0) => {
    if (!insidePolygon(shape.inner, [x, z]) || distanceToPolygon(shape.inner, [x, z]) < 0.02) throw new Error(`${name}: (${x}, ${z}) is not on the flat of the top`);
    return [x, top(x, z) + lift, z];
  };

  // The shells, and what is moulded into the top one: stick wells, the d-pad's recess, a face plate.
  const topPieces = [[shape.top, shellMat]];
  // The left stick mirrors `stick.at`; the right one stands there too unless the pad staggers them.
  const sticks = { left: [-style.stick.at[0], style.stick.at[1]], right: style.rightStick ?? style.stick.at };
  const well = stickWell(style.stick.well);
  for (const [sx, sz] of Object.values(sticks)) {
    const turn = tiltAt(top, sx, sz);
    topPieces.push([well.lip, trim, above(sx, sz), turn], [well.cup, dark, above(sx, sz), turn]);
  }
  if (style.plateOutline) {
    const plate = slab(resample(closedSpline(style.plateOutline, 8), 90), { height: 0.008, bevel: 0.004, steps: 1 });
    topPieces.push([draped(plate, top, [0, 0], 0), material(`${name}_plate`, style.plate, 0.6)]);
  }
  const [dx, dz] = style.dpad.at;
  const recessOutline =
    style.dpad.kind === "arrows"
      ? roundCorners(plusOutline(style.dpad.size * 0.72, style.dpad.size * 1.32), 0.03)
      : arc(style.dpad.size * (style.dpad.kind === "disc" ? 1.42 : 1.38), 0, TAU, 32).slice(0, -1);
  topPieces.push([draped(slab(recessOutline, { height: 0.006, bevel: 0.003, steps: 1 }), top, [dx, dz], top(dx, dz)), material(`${name}_recess`, style.dpad.recess, 0.7), [dx, top(dx, dz), dz]]);
  if (style.dpad.kind === "plus") {
    // The middle of the plus, which no arm owns.
    const hub = slab(roundedRect(style.dpad.size * 0.72, style.dpad.size * 0.72, 0.01, 2), { height: 0.03, bevel: 0.008, steps: 2, base: -0.02 });
    topPieces.push([hub, material(`${name}_dpad`, style.dpad.colour, 0.5), above(dx, dz, -0.006), tiltAt(top, dx, dz)]);
  }

  // Lights and small fittings that no input drives.
  const extraPieces = [];
  const lightMat = material(`${name}_light`, [0.35, 0.62, 1.0], 0.3);
  if (style.lights === "strips") {
    const [tx, tz] = style.touch.at;
    const [pw, pd] = style.touch.pad;
    for (const side of [-1, 1]) {
      // Along the touchpad's slanted side, curling outwards at its lower end.
      const t = style.touch.taper;
      const strip = roundCorners([[0.004, -pd / 2 + 0.01], [0.022, -pd / 2 + 0.02], [0.018 - t, pd / 2 - 0.02], [-0.01 - t, pd / 2 + 0.04], [-0.012 - t, pd / 2 + 0.015]], 0.008, 2);
      const placed = transform2(strip, { at: [tx + side * (pw / 2 + 0.012), tz], scale: [side, 1] });
      extraPieces.push([draped(slab(placed, { height: 0.012, bevel: 0.005, steps: 1 }), top, [0, 0], 0), lightMat]);
    }
  } else if (style.lights === "bar") {
    // The light bar across the back face, above the triggers.
    const backZ = Math.min(...shape.outline.filter(([x]) => Math.abs(x) < 0.05).map(([, z]) => z));
    const bar = slab(roundedRect(0.5, 0.06, 0.03, 3), { height: 0.05, bevel: 0.02, steps: 2 });
    extraPieces.push([mapped(bar, (x, y, z) => [x, top(x, backZ) - 0.05 + z * 0.6, backZ - y * 0.5 + 0.03]), lightMat]);
  } else if (style.lights === "ring") {
    const [gx, gz] = style.guide.at;
    const ring = merge(...[0, 1, 2, 3].map((q) => slab([...arc(style.guide.r + 0.035, q * (TAU / 4) + 0.12, (q + 1) * (TAU / 4) - 0.12, 6), ...arc(style.guide.r + 0.012, (q + 1) * (TAU / 4) - 0.12, q * (TAU / 4) + 0.12, 6)], { height: 0.014 })));
    extraPieces.push([draped(ring, top, [gx, gz], top(gx, gz)), material(`${name}_ringlight`, [0.45, 0.9, 0.4], 0.3), [gx, top(gx, gz), gz]]);
  } else if (style.lights === "players") {
    // Four player lamps along the back edge.
    const backZ = outlineBackZ(shape.outline, 0);
    for (let i = 0; i < 4; i++) {
      const x = (i - 1.5) * 0.045;
      const lamp = slab(roundedRect(0.022, 0.012, 0.005, 1), { height: 0.01 });
      extraPieces.push([mapped(lamp, (px, py, pz) => [px + x, seam(x, backZ) + 0.09 + pz, backZ - py + 0.004]), material(`${name}_lamp`, [0.4, 0.95, 0.45], 0.3)]);
    }
  }
  if (style.mute !== undefined) {
    const mute = slab(roundedRect(0.07, 0.022, 0.011, 2), { height: 0.012, bevel: 0.005, steps: 1 });
    extraPieces.push([draped(mute, top, [0, style.mute], top(0, style.mute)), material(`${name}_mute`, [0.95, 0.55, 0.3], 0.4), above(0, style.mute)]);
  }
  if (style.grill !== undefined) {
    // The speaker's row of holes.
    const hole = slab(arc(0.009, 0, TAU, 6).slice(0, -1), { height: 0.004 });
    const grill = merge(...[-3, -2, -1, 0, 1, 2, 3].map((i) => moved(hole, [i * 0.026, 0, 0])));
    extraPieces.push([draped(grill, top, [0, style.grill], top(0, style.grill)), dark, above(0, style.grill)]);
  }
  if (style.guide.panel) {
    // The glossy panel the guide button sits in.
    const [gx, gz] = style.guide.at;
    const panel = slab(arc(style.guide.r + 0.03, 0, TAU, 36).slice(0, -1), { height: 0.01, bevel: 0.006, steps: 2 });
    extraPieces.push([draped(panel, top, [gx, gz], top(gx, gz)), material(`${name}_panel`, [0.07, 0.07, 0.08], 0.2), [gx, top(gx, gz), gz]]);
  }
  if (extraPieces.length === 0) throw new Error(`${name}: no fittings for the extra part`);
  part(root, "extra", [0, 0, 0], extraPieces);

  // Sticks.
  const stickMat = material(`${name}_stick`, style.stickColour ?? [0.1, 0.1, 0.11], 0.75);
  const stick = stickParts(style);
  for (const [side, [sx, sz]] of Object.entries(sticks)) {
    const pivot = [sx, top(sx, sz) - 0.015, sz];
    const turn = tiltAt(top, sx, sz);
    part(root, `${side}_ring`, pivot, [[stick.base, stickMat]], {}, turn);
    part(root, `${side}_stick`, pivot, [[stick.shaft, stickMat]], {}, turn);
    part(root, `${side}_cap`, pivot, [[stick.cap, stickMat]], {}, turn);
  }

  // Face buttons: south, east, west, north around the cluster's centre.
  const [fx, fz] = style.face.at;
  const faceNames = ["a_button", "b_button", "x_button", "y_button"];
  const s = style.face.spacing;
  const faceOffsets = [[0, s], [s, 0], [-s, 0], [0, -s]];
  faceNames.forEach((button, i) => {
    const [ox, oz] = faceOffsets[i];
    const [bx, bz] = [fx + ox, fz + oz];
    const colour = style.face.colours[i] ?? style.face.colours[0];
    const pieces = [[roundButton(style.face.r, 0.045), material(`${name}_face${i}`, colour, 0.35)]];
    const gc = style.face.glyphColours?.[i] ?? style.face.glyphColour;
    pieces.push([glyph(style.face.glyphs[i], style.face.r * 1.05, 0.006, style.face.glyphWidth), material(`${name}_symbol${i}`, gc, 0.5), [0, 0.048, 0]]);
    part(root, button, above(bx, bz, -0.01), pieces, {}, tiltAt(top, bx, bz));
  });

  // D-pad.
  const dpadMat = material(`${name}_dpad`, style.dpad.colour, 0.5);
  for (const [arm, { outline, angle }] of Object.entries(dpadArms(style))) {
    const centre = outline.reduce(([ax, az], [x, z]) => [ax + x / outline.length, az + z / outline.length], [0, 0]);
    const local = outline.map(([x, z]) => [x - centre[0], z - centre[1]]);
    const at = [dx + centre[0], dz + centre[1]];
    const pieces = [[shapedButton(local, style.dpad.kind === "disc" ? 0.02 : 0.035, 0.008), dpadMat]];
    if (style.dpad.kind === "disc") {
      const w = style.dpad.size * 0.5;
      const armOutline = transform2(roundCorners([[style.dpad.size * 0.2, -w / 2], [style.dpad.size * 1.05, -w / 2], [style.dpad.size * 1.05, w / 2], [style.dpad.size * 0.2, w / 2]], 0.012), { angle });
      pieces.push([shapedButton(armOutline.map(([x, z]) => [x - centre[0], z - centre[1]]), 0.042, 0.01), material(`${name}_dpadarm`, [0.3, 0.31, 0.34], 0.45)]);
    } else if (style.dpad.kind === "arrows") {
      const tip = transform2([[style.dpad.size * 0.82, 0], [style.dpad.size * 0.64, -0.022], [style.dpad.size * 0.64, 0.022]], { angle });
      pieces.push([slab(tip.map(([x, z]) => [x - centre[0], z - centre[1]]), { height: 0.004 }), material(`${name}_arrow`, [0.5, 0.52, 0.56]), [0, 0.035, 0]]);
    }
    part(root, arm, above(at[0], at[1], -0.006), pieces, {}, tiltAt(top, at[0], at[1]));
  }

  // Small buttons between the halves.
  const smallButton = (spec) => {
    if (spec.shape === "pill") return [[turnedY(shapedButton(roundedRect(0.034, 0.085, 0.016, 3), 0.03, 0.009), -spec.angle), material(`${name}_small`, spec.colour, 0.45)]];
    if (spec.shape === "minus" || spec.shape === "plus") {
      const outline = spec.shape === "minus" ? roundedRect(0.08, 0.026, 0.01, 2) : roundCorners(plusOutline(0.026, 0.042), 0.006, 1);
      return [[shapedButton(outline, 0.03, 0.008), material(`${name}_small`, spec.colour, 0.45)]];
    }
    const pieces = [[roundButton(spec.r, 0.03, 0.003), material(`${name}_small${spec.colour.join()}`, spec.colour, 0.45)]];
    if (spec.glyph) pieces.push([glyph(spec.glyph, spec.r * 1.2, 0.004, 0.16), material(`${name}_smallmark`, [0.85, 0.85, 0.88]), [0, 0.033, 0]]);
    return pieces;
  };
  for (const [partName, key] of [["back_button", "back"], ["start_button", "start"]]) {
    const spec = style[key];
    part(root, partName, above(spec.at[0], spec.at[1], -0.01), smallButton(spec), {}, tiltAt(top, spec.at[0], spec.at[1]));
  }
  const g = style.guide;
  const guidePieces = [[roundButton(g.r, 0.03, 0.004), material(`${name}_guide`, g.colour, g.metallic ? 0.3 : 0.45, g.metallic ? 0.6 : 0.05)]];
  guidePieces.push([glyph(g.glyph, g.r * 1.1, 0.004, 0.12), material(`${name}_guidemark`, g.glyphColour, 0.4), [0, 0.034, 0]]);
  part(root, "guide_button", above(g.at[0], g.at[1], -0.008), guidePieces, {}, tiltAt(top, g.at[0], g.at[1]));
  if (style.misc) {
    const misc = [[shapedButton(roundedRect(0.06, 0.06, 0.012, 2), 0.028, 0.008), material(`${name}_misc`, style.misc.colour, 0.45)]];
    misc.push([glyph("ring", 0.045, 0.004, 0.14), dark, [0, 0.029, 0]]);
    part(root, "misc", above(style.misc.at[0], style.misc.at[1], -0.008), misc, {}, tiltAt(top, ...style.misc.at));
  }

  // Touchpad and its touch points.
  if (style.touch) {
    const [tx, tz] = style.touch.at;
    const [pw, pd] = style.touch.pad;
    const t = style.touch.taper;
    const padOutline = roundCorners([[-pw / 2, -pd / 2], [pw / 2, -pd / 2], [pw / 2 - t, pd / 2], [-pw / 2 + t, pd / 2]], 0.05, 4);
    let highest = -Infinity;
    let lowest = Infinity;
    for (const [x, z] of padOutline) {
      highest = Math.max(highest, top(tx + x, tz + z));
      lowest = Math.min(lowest, top(tx + x, tz + z));
    }
    const surfaceY = highest + 0.012;
    const gap = slab(padOutline.map(([x, z]) => [x * (1 + 0.03 / pw), z * (1 + 0.03 / pd)]), { height: 0.006 });
    topPieces.push([draped(gap, top, [tx, tz], top(tx, tz)), dark, above(tx, tz)]);
    const pad = slab(padOutline, { height: 0.012, bevel: 0.008, steps: 3, base: lowest - surfaceY - 0.01 });
    part(root, "touchpad", [tx, surfaceY - 0.012, tz], [[pad, material(`${name}_touchpad`, style.touch.colour, 0.35)]]);
    for (const point of ["touch_point1", "touch_point2"]) {
      const dot = lathe([[0, 0.008], [0.02, 0.006], [0.03, 0.0], [0.03, -0.004], [0, -0.004]], 24);
      part(root, point, [tx, surfaceY + 0.002, tz], [[dot, material(`${name}_touch`, [0.42, 0.44, 0.48], 0.4)]], { touchSize: style.touch.size });
    }
  }

  // Shoulders: a bumper hugging the back of each shoulder, the trigger hanging behind it.
  const bumperMat = material(`${name}_bumper`, style.bumper.colour, 0.45);
  const triggerMat = material(`${name}_trigger`, style.trigger.colour, 0.45);
  for (const [side, sign] of [["left", -1], ["right", 1]]) {
    const band = shoulderBand(shape.outline, sign, 0.3, 0.99);
    // Up on the back wall, where the rounding over onto the top begins.
    const yb = Math.max(...band.map(([x, z]) => seam(x, z) + 0.45 * (top(x, z) - seam(x, z))));
    const bumper = slab(band, { height: 0.085, bevel: 0.03, steps: 3, pillow: true });
    part(root, `${side}_bumper`, [0, yb, 0], [[bumper, bumperMat]]);

    // The trigger's side view, from its hinge at the top front: the finger rests on the curved
    // back face, and the lower end curls away from the player.
    const tx = sign * style.trigger.x;
    const backZ = outlineBackZ(shape.outline, tx);
    const hinge = [tx, yb - 0.005, backZ + 0.05];
    const { length } = style.trigger;
    const profile = roundCorners(
      [
        [0.03, 0.0], [-0.05, 0.03], [-0.13, 0.0], [-0.18, -length * 0.35], [-0.2, -length * 0.75], [-0.22, -length],
        [-0.15, -length * 1.02], [-0.13, -length * 0.7], [-0.1, -length * 0.35], [-0.04, -0.06], [0.02, -0.05],
      ],
      0.035,
      3,
    );
    const w = style.trigger.width;
    const paddle = sideways(slab(profile, { height: w, bevel: 0.035, steps: 3, pillow: true }));
    // Narrower towards the lower end, as the finger's pad is.
    const trigger = mapped(paddle, (x, y, z) => [(x - w / 2) * (1 - 0.22 * smoothstep(0, -length, y)), y, z]);
    part(root, `${side}_trigger`, hinge, [[trigger, triggerMat]]);
  }
  part(root, "top_shell", [0, 0, 0], topPieces);
  part(root, "bottom_shell", [0, 0, 0], [[shape.bottom, underMat]]);
  return doc;
}

/** A plus sign's outline: arms of width `w` reaching `reach` from the centre. */
function plusOutline(w, reach) {
  const h = w / 2;
  return [[h, -reach], [h, -h], [reach, -h], [reach, h], [h, h], [h, reach], [-h, reach], [-h, h], [-reach, h], [-reach, -h], [-h, -h], [-h, -reach]];
}

/** The z of the body's back edge at `x`. */
function outlineBackZ(outline, x) {
  let best = Infinity;
  outline.forEach(([ox, oz], i) => {
    const [nx, nz] = outline[(i + 1) % outline.length];
    if ((ox - x) * (nx - x) <= 0 && oz < 0) best = Math.min(best, oz + ((nz - oz) * (x - ox)) / (nx - ox || 1));
  });
  return best;
}

/** A band along the back of one shoulder: the outline there, and the same line moved inwards. */
function shoulderBand(outline, sign, from, to) {
  const normalsOut = outwardNormals(outline);
  const edge = [];
  outline.forEach(([x, z], i) => {
    const ax = x * sign;
    const [nx, nz] = normalsOut[i];
    // The back and the outer corner: where the outline faces away from the player or outwards.
    if (ax >= from && ax <= to && z < -0.2 && nz < 0.3) edge.push([[x + nx * 0.03, z + nz * 0.03], [x - nx * 0.12, z - nz * 0.12]]);
  });
  edge.sort((a, b) => a[0][0] - b[0][0]);
  const outer = edge.map(([o]) => o);
  const inner = edge.map(([, i]) => i).reverse();
  return ccw([...outer, ...inner]);
}

mkdirSync(OUT, { recursive: true });
const io = new NodeIO();
for (const [name, style] of Object.entries(STYLES)) {
  const path = join(OUT, `${name}.glb`);
  await io.write(path, buildModel(name, style));
  console.log(`wrote ${path}`);
}
