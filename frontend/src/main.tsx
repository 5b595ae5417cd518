import "./ui/styles.css";
import { type ComponentType, lazy, Suspense } from "react";
import { createRoot } from "react-dom/client";
import { type WindowKind, windowKind } from "./bridge/client";
import { MainWindow } from "./ui/MainWindow";

/** The view of each window kind; a kind whose view is not built yet has no entry. */
const windowViews: Partial<Record<WindowKind, ComponentType>> = {
  main: MainWindow,
  controllerOverlay: lazy(() => import("./overlay/FloatingController")),
  binding: lazy(() => import("./batch/BindingWindowPage")),
};

const root = document.getElementById("root");
const View = windowViews[windowKind()];
if (root && View) {
  createRoot(root).render(
    <Suspense fallback={null}>
      <View />
    </Suspense>,
  );
}
