// The floating controller of the overlays: the 3D model following the controller's pose, zeroed
// at the first orientation after every engine restart or reconnect, or the flat drawing once 3D
// is unavailable.
import { lazy, Suspense, useCallback, useRef, useState } from "react";
import type { EngineStatus, InputDevice } from "../bridge/types";
import { Controller } from "../controller/Controller";
import { deviceLayout } from "../controller/vocabulary";
import type { Unavailable } from "../controller3d/Controller3D";
import { IDENTITY, orientationFromStatus, type Quat, relativeModelPose } from "../controller3d/pose";
import { useLanguage } from "../i18n/language";

const Controller3D = lazy(() => import("../controller3d/Controller3D"));

export interface FloatingControllerModelProps {
  device?: InputDevice;
  live?: EngineStatus;
  followMotion: boolean;
  restarts: number;
  offline: boolean;
}

export default function FloatingControllerModel(props: FloatingControllerModelProps) {
  useLanguage();
  const [unavailable, setUnavailable] = useState<Unavailable>();
  const reference = useRef<{ key: string; orientation: Quat }>();
  const onUnavailable = useCallback((reason: Unavailable) => setUnavailable(reason), []);
  const orientation = props.followMotion && props.device?.gyro ? orientationFromStatus(props.live) : undefined;
  const key = `${props.restarts}:${typeof props.live?.reconnects === "number" ? props.live.reconnects : 0}`;
  let pose: Quat = IDENTITY;
  if (orientation) {
    if (reference.current?.key !== key) reference.current = { key, orientation };
    pose = relativeModelPose(orientation, reference.current.orientation);
  } else {
    reference.current = undefined;
  }
  if (!props.device) {
    return (
      <div className="floating-controller" aria-label="实时悬浮手柄">
        <p className="floating-wait">等待手柄输入</p>
      </div>
    );
  }
  const line = props.live
    ? unavailable
      ? "三维预览不可用，已切换为二维"
      : undefined
    : props.offline
      ? "实时输入连接中断"
      : "等待实时输入";
  return (
    <div className="floating-controller" aria-label="实时悬浮手柄" data-unavailable={unavailable}>
      <div className="floating-stage">
        {unavailable ? (
          <Controller device={props.device} status={props.live} layout={deviceLayout(props.device)} />
        ) : (
          <Suspense fallback={null}>
            <Controller3D device={props.device} status={props.live} pose={pose} onUnavailable={onUnavailable} />
          </Suspense>
        )}
      </div>
      {line && <p className="floating-line">{line}</p>}
    </div>
  );
}
