// The element factory every page compiles against: plain elements and fragments get their texts
// translated here, once, before React sees them. Composed views pass through untouched; their
// texts are translated where they reach a plain element.
import type * as React from "react";
import { Fragment, jsx as reactJsx, jsxs as reactJsxs } from "react/jsx-runtime";
import { translateElementProps } from "../i18n/element";

export { Fragment };

type Props = Record<string, unknown>;

export function jsx(type: React.ElementType, props: Props, key?: React.Key): React.ReactElement {
  return reactJsx(type, translateElementProps(type, props), key);
}

export function jsxs(type: React.ElementType, props: Props, key?: React.Key): React.ReactElement {
  return reactJsxs(type, translateElementProps(type, props), key);
}

export declare namespace JSX {
  type ElementType = React.JSX.ElementType;
  interface Element extends React.JSX.Element {}
  interface ElementClass extends React.JSX.ElementClass {}
  interface ElementAttributesProperty extends React.JSX.ElementAttributesProperty {}
  interface ElementChildrenAttribute extends React.JSX.ElementChildrenAttribute {}
  type LibraryManagedAttributes<C, P> = React.JSX.LibraryManagedAttributes<C, P>;
  interface IntrinsicAttributes extends React.JSX.IntrinsicAttributes {}
  interface IntrinsicClassAttributes<T> extends React.JSX.IntrinsicClassAttributes<T> {}
  interface IntrinsicElements extends React.JSX.IntrinsicElements {}
}
