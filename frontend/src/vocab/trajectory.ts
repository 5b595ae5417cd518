// Fits a mouse trajectory (cumulative positions in counts) into a drawing box. Movements smaller
// than 80 by 36 counts are drawn at that box's scale, so jitter is never magnified to fill it.
export interface TrajectoryPoint {
  position: [number, number];
}

export interface FittedTrajectory {
  path: string;
  start: [number, number];
  end: [number, number];
  delta: [number, number];
}

export function fitTrajectory(
  points: readonly TrajectoryPoint[],
  width: number,
  height: number,
  margin: number,
): FittedTrajectory {
  const start = points[0]?.position ?? [0, 0];
  const end = points[points.length - 1]?.position ?? start;
  let [minX, minY] = start;
  let [maxX, maxY] = start;
  for (const { position: [x, y] } of points) {
    minX = Math.min(minX, x);
    maxX = Math.max(maxX, x);
    minY = Math.min(minY, y);
    maxY = Math.max(maxY, y);
  }
  const scale = Math.min(
    (width - 2 * margin) / Math.max(80, maxX - minX),
    (height - 2 * margin) / Math.max(36, maxY - minY),
  );
  const centreX = (minX + maxX) / 2;
  const centreY = (minY + maxY) / 2;
  const place = ([x, y]: readonly [number, number]): [number, number] => [
    width / 2 + (x - centreX) * scale,
    height / 2 + (y - centreY) * scale,
  ];
  return {
    path: points.map((p) => place(p.position).map((v) => v.toFixed(1)).join(",")).join(" "),
    start: place(start),
    end: place(end),
    delta: [end[0] - start[0], end[1] - start[1]],
  };
}
