// Finds every Han-script text in the front-end's sources: string literals, template literals
// (substitutions written as "{N}") and JSX text, except texts inside an element marked
// translate="no" (texts the user or a device supplies).
import { readdirSync, readFileSync, statSync } from "node:fs";
import { join, relative } from "node:path";
import ts from "typescript";

export interface HanLiteral {
  file: string;
  line: number;
  text: string;
}

const HAN = /\p{Script=Han}/u;

function sourceFiles(dir: string): string[] {
  const out: string[] = [];
  for (const name of readdirSync(dir).sort()) {
    const path = join(dir, name);
    if (statSync(path).isDirectory()) out.push(...sourceFiles(path));
    else if (/\.(ts|tsx)$/.test(name) && !/\.(test|bench)\.tsx?$/.test(name)) out.push(path);
  }
  return out;
}

function marksNoTranslate(node: ts.Node): boolean {
  if (!ts.isJsxElement(node) && !ts.isJsxSelfClosingElement(node)) return false;
  const attributes = ts.isJsxElement(node) ? node.openingElement.attributes : node.attributes;
  return attributes.properties.some(
    (p) =>
      ts.isJsxAttribute(p) &&
      p.name.getText() === "translate" &&
      p.initializer !== undefined &&
      ts.isStringLiteral(p.initializer) &&
      p.initializer.text === "no",
  );
}

export function hanLiterals(root: string): HanLiteral[] {
  const found: HanLiteral[] = [];
  for (const path of sourceFiles(root)) {
    const source = ts.createSourceFile(path, readFileSync(path, "utf8"), ts.ScriptTarget.Latest, true);
    const add = (node: ts.Node, text: string) => {
      if (!HAN.test(text)) return;
      const line = source.getLineAndCharacterOfPosition(node.getStart()).line + 1;
      found.push({ file: relative(root, path), line, text });
    };
    const visit = (node: ts.Node): void => {
      if (marksNoTranslate(node)) return;
      if (ts.isStringLiteral(node) || ts.isNoSubstitutionTemplateLiteral(node)) add(node, node.text);
      else if (ts.isJsxText(node)) add(node, node.text);
      else if (ts.isTemplateExpression(node)) {
        let text = node.head.text;
        node.templateSpans.forEach((span, i) => (text += `{${i}}` + span.literal.text));
        add(node, text);
      }
      ts.forEachChild(node, visit);
    };
    visit(source);
  }
  return found;
}
