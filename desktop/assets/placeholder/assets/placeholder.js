// Stands in for the front-end's bundle: finds its window kind from the start flags and says
// whether the page global is there.
const kind = window.__PIVORA_CONTROLLER_OVERLAY__
  ? "controller-overlay"
  : window.__PIVORA_BINDING_WINDOW__
    ? "binding-window"
    : "main";
window.__PIVORA_PLACEHOLDER__ = { kind, bridge: typeof window.__PIVORA__ === "object" };
const root = document.getElementById("root");
root.dataset.kind = kind;
root.textContent = window.__PIVORA__ ? "Pivora" : "请在 Pivora 桌面应用中连接引擎和设备。";
