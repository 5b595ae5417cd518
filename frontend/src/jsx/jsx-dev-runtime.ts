// Development form of the element factory (used by the test runner's transform).
import type * as React from "react";
import { Fragment, jsxDEV as reactJsxDev } from "react/jsx-dev-runtime";
import { translateElementProps } from "../i18n/element";

export { Fragment };
export type { JSX } from "./jsx-runtime";

export function jsxDEV(
  type: React.ElementType,
  props: Record<string, unknown>,
  key: React.Key | undefined,
  isStatic: boolean,
  source?: unknown,
  self?: unknown,
): React.ReactElement {
  return reactJsxDev(
    type,
    translateElementProps(type, props),
    key,
    isStatic,
    source as never,
    self,
  );
}
