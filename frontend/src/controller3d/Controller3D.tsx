// The rendered 3D controller: the model of the device follows the pose, and live input moves and
// lights its parts. Frames are drawn only after a change and while the pose still converges.
import "./controller3d.css";
import { useEffect, useRef, useState } from "react";
import {
  Box3,
  Color,
  DirectionalLight,
  Group,
  HemisphereLight,
  type Material,
  type Mesh,
  MeshStandardMaterial,
  type Object3D,
  PerspectiveCamera,
  Quaternion,
  Scene,
  Vector3,
  WebGLRenderer,
} from "three";
import { GLTFLoader } from "three/examples/jsm/loaders/GLTFLoader.js";
import type { EngineStatus, InputDevice } from "../bridge/types";
import { controllerModel } from "../controller/vocabulary";
import { useLanguage } from "../i18n/language";
import { modelUrls } from "./models";
import { cameraPlacement, easePose, FIELD_OF_VIEW, type InputState, IDENTITY, partState, type Quat } from "./pose";

export type Unavailable = "graphics" | "model";

export interface Controller3DProps {
  device?: InputDevice | null;
  status?: (InputState & Partial<Pick<EngineStatus, "axes" | "buttons">>) | null;
  pose?: Quat | null;
  onUnavailable?: (reason: Unavailable) => void;
  className?: string;
}

interface PartRecord {
  node: Object3D;
  name: string;
  height: number;
  touchSize?: readonly [number, number];
  materials: MeshStandardMaterial[];
  restPosition: Vector3;
  restRotation: Quaternion;
}

const DEFAULT_ACCENT = "#8bd12a";
const MAX_PIXEL_RATIO = 1.5;

function readAccent(): Color {
  const value = getComputedStyle(document.documentElement).getPropertyValue("--accent").trim();
  try {
    return new Color(value || DEFAULT_ACCENT);
  } catch {
    return new Color(DEFAULT_ACCENT);
  }
}

function partRecords(model: Object3D): PartRecord[] {
  const records: PartRecord[] = [];
  model.traverse((node) => {
    const name = node.userData?.inputPart;
    if (typeof name !== "string") return;
    const materials: MeshStandardMaterial[] = [];
    node.traverse((child) => {
      const mesh = child as Mesh;
      if (!mesh.isMesh) return;
      // Private copies, so that each part glows alone.
      const own = (Array.isArray(mesh.material) ? mesh.material : [mesh.material]).map((m: Material) => m.clone());
      mesh.material = own.length === 1 ? own[0]! : own;
      for (const m of own) if (m instanceof MeshStandardMaterial) materials.push(m);
    });
    const size = new Box3().setFromObject(node).getSize(new Vector3());
    const touch = node.userData?.touchSize;
    records.push({
      node,
      name,
      height: size.y,
      touchSize: Array.isArray(touch) && touch.length === 2 ? [Number(touch[0]), Number(touch[1])] : undefined,
      materials,
      restPosition: node.position.clone(),
      restRotation: node.quaternion.clone(),
    });
  });
  return records;
}

/** The largest distance of any vertex from `centre`, in world coordinates. */
function modelRadius(model: Object3D, centre: Vector3): number {
  let radius = 0;
  const v = new Vector3();
  model.updateWorldMatrix(true, true);
  model.traverse((node) => {
    const mesh = node as Mesh;
    const position = mesh.isMesh ? mesh.geometry.getAttribute("position") : undefined;
    if (!position) return;
    for (let i = 0; i < position.count; i++) {
      v.fromBufferAttribute(position, i).applyMatrix4(mesh.matrixWorld);
      radius = Math.max(radius, v.distanceTo(centre));
    }
  });
  return radius;
}

function dispose(model: Object3D): void {
  model.traverse((node) => {
    const mesh = node as Mesh;
    if (!mesh.isMesh) return;
    mesh.geometry.dispose();
    for (const m of Array.isArray(mesh.material) ? mesh.material : [mesh.material]) m.dispose();
  });
}

/** What the input effect needs from the live scene. */
interface Stage {
  parts: PartRecord[];
  target: Quaternion;
  apply(): void;
  requestFrame(): void;
}

export function Controller3D(props: Controller3DProps) {
  useLanguage();
  const host = useRef<HTMLDivElement>(null);
  const stage = useRef<Stage | undefined>(undefined);
  const input = useRef<{ status: Controller3DProps["status"]; pose: Quat }>({ status: props.status, pose: props.pose ?? IDENTITY });
  input.current = { status: props.status, pose: props.pose ?? IDENTITY };
  const [loading, setLoading] = useState(true);
  const url = modelUrls[controllerModel(props.device)];
  const onUnavailable = props.onUnavailable;

  useEffect(() => {
    const element = host.current;
    if (!element) return;
    let closed = false;
    let reported = false;
    const unavailable = (reason: Unavailable) => {
      if (closed || reported) return;
      reported = true;
      onUnavailable?.(reason);
    };
    setLoading(true);
    let renderer: WebGLRenderer;
    try {
      renderer = new WebGLRenderer({ antialias: true, alpha: true, powerPreference: "low-power" });
    } catch {
      unavailable("graphics");
      return;
    }
    renderer.setPixelRatio(Math.min(window.devicePixelRatio || 1, MAX_PIXEL_RATIO));
    renderer.setClearColor(0x000000, 0);
    const canvas = renderer.domElement;
    canvas.setAttribute("aria-hidden", "true");
    element.appendChild(canvas);

    const scene = new Scene();
    const pivot = new Group();
    scene.add(pivot);
    scene.add(new HemisphereLight(0xffffff, 0x63708b, 2.1));
    const sun = new DirectionalLight(0xffffff, 2.7);
    sun.position.set(-3, 5, 4);
    scene.add(sun);
    const camera = new PerspectiveCamera(FIELD_OF_VIEW, 1, 0.01, 100);
    let accent = readAccent();
    let model: Object3D | undefined;
    let radius = 0;
    let frame = 0;
    let last = 0;
    const target = new Quaternion();
    const reduced = window.matchMedia?.("(prefers-reduced-motion: reduce)");

    const size = () => {
      const width = element.clientWidth;
      const height = element.clientHeight;
      const placement = cameraPlacement(radius, width, height);
      if (!placement || !model) return;
      renderer.setSize(width, height, false);
      camera.aspect = width / height;
      camera.position.set(...placement.position);
      camera.lookAt(0, 0, 0);
      camera.updateProjectionMatrix();
      requestFrame();
    };

    const render = (time: number) => {
      frame = 0;
      if (closed || !model) return;
      const { pose, settled } = easePose(
        pivot.quaternion.toArray() as unknown as Quat,
        target.toArray() as unknown as Quat,
        last === 0 ? 16 : time - last,
        reduced?.matches === true,
      );
      last = time;
      pivot.quaternion.fromArray([...pose]);
      renderer.render(scene, camera);
      if (!settled) requestFrame();
      else last = 0;
    };

    function requestFrame() {
      if (closed || !model || frame !== 0 || document.visibilityState === "hidden") return;
      frame = requestAnimationFrame(render);
    }

    const apply = () => {
      if (!model) return;
      const { status, pose } = input.current;
      target.fromArray([...pose]);
      for (const part of stage.current?.parts ?? []) {
        const state = partState(part, status);
        part.node.visible = state.visible;
        part.node.position.copy(part.restPosition).add(new Vector3(...state.offset));
        part.node.quaternion.copy(part.restRotation).multiply(new Quaternion(...state.rotation));
        for (const m of part.materials) {
          m.emissive.copy(accent);
          m.emissiveIntensity = state.glow * 0.85;
        }
      }
      requestFrame();
    };
    stage.current = { parts: [], target, apply, requestFrame };

    const resize = new ResizeObserver(size);
    resize.observe(element);
    const theme = new MutationObserver(() => {
      accent = readAccent();
      apply();
    });
    theme.observe(document.documentElement, { attributes: true, attributeFilter: ["data-theme"] });
    const visible = () => requestFrame();
    document.addEventListener("visibilitychange", visible);
    const lost = (event: Event) => {
      event.preventDefault();
      unavailable("graphics");
    };
    canvas.addEventListener("webglcontextlost", lost);

    new GLTFLoader().load(
      url,
      (gltf) => {
        if (closed) {
          dispose(gltf.scene);
          return;
        }
        const loaded = gltf.scene;
        const parts = partRecords(loaded);
        const centre = new Box3().setFromObject(loaded).getCenter(new Vector3());
        radius = modelRadius(loaded, centre);
        if (!(radius > 0)) {
          dispose(loaded);
          unavailable("model");
          return;
        }
        loaded.position.sub(centre);
        pivot.add(loaded);
        model = loaded;
        stage.current = { parts, target, apply, requestFrame };
        apply();
        pivot.quaternion.copy(target);
        size();
        setLoading(false);
      },
      undefined,
      () => unavailable("model"),
    );

    return () => {
      closed = true;
      if (frame !== 0) cancelAnimationFrame(frame);
      resize.disconnect();
      theme.disconnect();
      document.removeEventListener("visibilitychange", visible);
      canvas.removeEventListener("webglcontextlost", lost);
      if (model) dispose(model);
      renderer.dispose();
      renderer.forceContextLoss();
      canvas.remove();
      stage.current = undefined;
    };
  }, [url, onUnavailable]);

  useEffect(() => {
    stage.current?.apply();
  }, [props.status, props.pose]);

  return (
    <div
      ref={host}
      className={`controller-3d ${props.className ?? ""}`}
      role="img"
      aria-label="三维手柄预览"
      data-state={loading ? "loading" : "shown"}
    >
      {loading && <p className="controller-3d-loading">正在载入三维手柄…</p>}
    </div>
  );
}

export default Controller3D;
