import { bench, describe } from "vitest";
import { setLanguage } from "./language";
import { translateText } from "./translate";

setLanguage("en");

describe("translateText", () => {
  bench("hit", () => {
    translateText("触摸板按下");
  });
  bench("slot pattern", () => {
    translateText("自动切换未执行：卸载 左摇杆");
  });
  bench("miss", () => {
    translateText("一段没有收录的界面文字");
  });
});
