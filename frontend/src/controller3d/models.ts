// The address of each controller model file, emitted by the bundler as a hashed asset.
import type { ControllerModel } from "../controller/vocabulary";

export const modelUrls: Readonly<Record<ControllerModel, string>> = {
  xboxOne: new URL("./models/xbox-one.glb", import.meta.url).href,
  xbox360: new URL("./models/xbox-360.glb", import.meta.url).href,
  dualSense: new URL("./models/dualsense.glb", import.meta.url).href,
  dualShock4: new URL("./models/dualshock-4.glb", import.meta.url).href,
  switchPro: new URL("./models/switch-pro.glb", import.meta.url).href,
};
