// Every user operation that calls commands runs through one runner, so two never interleave.
import { errorText } from "../bridge/client";

export const WAIT_FOR_OPERATION = "请等待当前操作完成。";

export interface RunnerHost {
  setBusy(busy: boolean): void;
  toast(text: string, error: boolean): void;
}

export class OperationRunner {
  private running = false;

  constructor(private readonly host: RunnerHost) {}

  get busy(): boolean {
    return this.running;
  }

  /**
   * Runs `operation` unless another one runs: then a caller that reports failures itself gets
   * the refusal, any other caller is ignored. Resolves with the operation's value, or undefined
   * when it was dropped or failed (failures are toasted unless `reportToCaller`).
   */
  async run<T>(
    operation: () => Promise<T>,
    options: { success?: string; reportToCaller?: boolean } = {},
  ): Promise<T | undefined> {
    if (this.running) {
      if (options.reportToCaller) throw new Error(WAIT_FOR_OPERATION);
      return undefined;
    }
    this.running = true;
    this.host.setBusy(true);
    try {
      const value = await operation();
      if (options.success) this.host.toast(options.success, false);
      return value;
    } catch (error) {
      if (options.reportToCaller) throw error;
      this.host.toast(errorText(error), true);
      return undefined;
    } finally {
      this.running = false;
      this.host.setBusy(false);
    }
  }
}
