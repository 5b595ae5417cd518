// Translation of a plain element's texts at creation: its text children (nested lists too), an
// option group's label and six attributes. `translate="no"` keeps the element's own texts as they
// are; elements nested inside are created on their own and decide for themselves.
import { Fragment } from "react";
import { currentLanguage } from "./language";
import { translateText } from "./translate";

const TRANSLATED_ATTRIBUTES = [
  "aria-label",
  "aria-description",
  "aria-valuetext",
  "title",
  "placeholder",
  "alt",
] as const;

function translateChildren(children: unknown): unknown {
  if (typeof children === "string") return translateText(children);
  if (Array.isArray(children)) return children.map(translateChildren);
  return children;
}

export function translateElementProps<P extends Record<string, unknown>>(type: unknown, props: P): P {
  if (typeof type !== "string" && type !== Fragment) return props;
  if (currentLanguage() !== "en" || props.translate === "no") return props;
  const copy: Record<string, unknown> = { ...props };
  if ("children" in props) copy.children = translateChildren(props.children);
  if (type === "optgroup" && typeof props.label === "string") copy.label = translateText(props.label);
  for (const name of TRANSLATED_ATTRIBUTES) {
    const value = props[name];
    if (typeof value === "string") copy[name] = translateText(value);
  }
  return copy as P;
}
