// The engine's binding-capture lease: calls are chained so that each starts only after the
// previous one settled, and an "on" can never overtake an "off".
import type { Bridge } from "../bridge/client";

export class LeaseChain {
  private tail: Promise<unknown> = Promise.resolve();

  constructor(private readonly bridge: Bridge) {}

  set(active: boolean): Promise<void> {
    const call = this.tail.then(() => this.bridge.invoke("set_binding_capture", { active }));
    this.tail = call.catch(() => undefined);
    return call.then(() => undefined);
  }
}
