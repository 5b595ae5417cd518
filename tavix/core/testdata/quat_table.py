#!/usr/bin/env python3
"""Writes quat_table.txt, the reference values of the quaternion helpers, from SciPy's
Rotation (Debian: python3-scipy). Quaternions are (x, y, z, w). Run by hand when the table
needs to change; the tests only read the table.

Each line is an operation name followed by its arguments and its expected result:
  mul        a(4) b(4)        -> a*b (4)          rotation a after b
  conj       q(4)             -> q^-1 (4)
  normalize  q(4)             -> q/|q| (4)
  rotate     q(4) v(3)        -> R(q)v (3)
  axis_angle axis(3) angle    -> q (4)            axis not necessarily of unit length
  slerp      a(4) b(4) t      -> q (4)            along the shorter arc
Quaternion results stand for rotations and are compared up to their sign.
"""

import numpy as np
from scipy.spatial.transform import Rotation, Slerp

rng = np.random.default_rng(20261217)


def unit(n=1):
    return Rotation.random(n, random_state=rng).as_quat()


def fmt(values):
    return " ".join(f"{v:.9g}" for v in values)


lines = []
for a, b in zip(unit(12), unit(12)):
    r = (Rotation.from_quat(a) * Rotation.from_quat(b)).as_quat()
    lines.append(f"mul {fmt(a)} {fmt(b)} {fmt(r)}")
for q in unit(6):
    lines.append(f"conj {fmt(q)} {fmt(Rotation.from_quat(q).inv().as_quat())}")
for q in rng.normal(size=(6, 4)) * 3.0:
    lines.append(f"normalize {fmt(q)} {fmt(q / np.linalg.norm(q))}")
for q, v in zip(unit(12), rng.normal(size=(12, 3))):
    lines.append(f"rotate {fmt(q)} {fmt(v)} {fmt(Rotation.from_quat(q).apply(v))}")
for axis, angle in zip(rng.normal(size=(10, 3)), rng.uniform(-2 * np.pi, 2 * np.pi, 10)):
    r = Rotation.from_rotvec(axis / np.linalg.norm(axis) * angle).as_quat()
    lines.append(f"axis_angle {fmt(axis)} {angle:.9g} {fmt(r)}")


def slerp_line(a, b, t):
    r = Slerp([0.0, 1.0], Rotation.from_quat([a, b]))([t]).as_quat()[0]
    lines.append(f"slerp {fmt(a)} {fmt(b)} {t:.9g} {fmt(r)}")


for a, b, t in zip(unit(8), unit(8), rng.uniform(0, 1, 8)):
    slerp_line(a, b, t)
    # The same pair on opposite hemispheres still takes the shorter arc.
    slerp_line(a, -b, t)
# Nearly equal orientations take the normalized linear blend.
for a, t in zip(unit(4), rng.uniform(0, 1, 4)):
    nudge = Rotation.from_rotvec(rng.normal(size=3) * 0.01)
    b = (nudge * Rotation.from_quat(a)).as_quat()
    slerp_line(a, b, t)
# Towards the identity, as the orientation resets use it.
for a, t in zip(unit(4), rng.uniform(0, 1, 4)):
    slerp_line(a, np.array([0.0, 0.0, 0.0, 1.0]), t)

with open("quat_table.txt", "w") as f:
    f.write("\n".join(lines) + "\n")
