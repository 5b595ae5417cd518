// Installs the fake page global in a browser page, as the window's start script would.
import { FakePivora, type FakeWindow } from "./fake-pivora";
import { workspace as cannedWorkspace } from "./fixtures";

interface FakeScope {
  __FAKE_OPTIONS__?: { window?: FakeWindow; language?: string };
  __PIVORA__?: unknown;
  __PIVORA_FAKE__?: FakePivora;
  __PIVORA_BINDING_WINDOW__?: boolean;
  __PIVORA_CONTROLLER_OVERLAY__?: boolean;
}

const scope = window as unknown as FakeScope;
const options = scope.__FAKE_OPTIONS__ ?? {};
const kind = options.window ?? "main";
const ws = cannedWorkspace();
if (options.language) ws.settings.language = options.language;
const fake = new FakePivora(kind, { workspace: ws });
scope.__PIVORA_FAKE__ = fake;
if (kind === "binding-window") scope.__PIVORA_BINDING_WINDOW__ = true;
if (kind === "controller-overlay") scope.__PIVORA_CONTROLLER_OVERLAY__ = true;
Object.defineProperty(window, "__PIVORA__", { value: fake.global(), writable: false, configurable: false });
