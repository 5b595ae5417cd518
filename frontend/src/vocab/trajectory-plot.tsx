// A mouse trajectory drawn into a box: a light grid, and with two or more points the path between
// a start and an end dot; otherwise the caller's empty text.
import type { ReactNode } from "react";
import type { FittedTrajectory } from "./trajectory";

export interface TrajectoryPlotProps {
  fit: FittedTrajectory;
  points: number;
  width: number;
  height: number;
  gridX: number;
  gridY: number;
  dots: [number, number];
  label: string;
  empty?: ReactNode;
}

export function TrajectoryPlot({ fit, points, width, height, gridX, gridY, dots, label, empty }: TrajectoryPlotProps) {
  return (
    <svg viewBox={`0 0 ${width} ${height}`} role="img" aria-label={label} className="trajectory-plot">
      {Array.from({ length: Math.floor(width / gridX) + 1 }, (_, i) => (
        <line key={`x${i}`} className="grid" x1={i * gridX} x2={i * gridX} y1={0} y2={height} />
      ))}
      {Array.from({ length: Math.floor(height / gridY) + 1 }, (_, i) => (
        <line key={`y${i}`} className="grid" x1={0} x2={width} y1={i * gridY} y2={i * gridY} />
      ))}
      {points >= 2 ? (
        <>
          <polyline className="path" points={fit.path} />
          <circle className="start" cx={fit.start[0]} cy={fit.start[1]} r={dots[0]} />
          <circle className="end" cx={fit.end[0]} cy={fit.end[1]} r={dots[1]} />
        </>
      ) : (
        empty
      )}
    </svg>
  );
}
