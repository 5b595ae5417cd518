// Finds every Han-script text a user can be shown: in the front-end's sources string literals,
// template literals and JSX text, and in the C++ sources of the programs and helpers their string
// literals. A text built from fixed pieces and values ("a" + value + "b", `a${value}b`, a format
// string's "{}") is reported once, whole, with each value as a numbered slot "{N}", which is the
// form the table keys such messages in. Texts inside translate="no" elements are reported too:
// pages that mark an element so translate its texts themselves.
import { readdirSync, readFileSync, statSync } from "node:fs";
import { join, relative } from "node:path";
import ts from "typescript";

export interface HanLiteral {
  file: string;
  line: number;
  text: string;
}

const HAN = /\p{Script=Han}/u;

function sourceFiles(dir: string, wanted: (name: string) => boolean, skipDir: (name: string) => boolean): string[] {
  const out: string[] = [];
  for (const name of readdirSync(dir).sort()) {
    const path = join(dir, name);
    if (statSync(path).isDirectory()) {
      if (!skipDir(name)) out.push(...sourceFiles(path, wanted, skipDir));
    } else if (wanted(name)) out.push(path);
  }
  return out;
}

// ---- TypeScript ----------------------------------------------------------------------------------

function isPlus(node: ts.Node): node is ts.BinaryExpression {
  return ts.isBinaryExpression(node) && node.operatorToken.kind === ts.SyntaxKind.PlusToken;
}

/** The text of one operand of a "+" chain: literal pieces as they are, anything else a slot. */
function chainText(node: ts.Expression, next: { slot: number }): string {
  if (isPlus(node)) return chainText(node.left, next) + chainText(node.right, next);
  if (ts.isParenthesizedExpression(node)) return chainText(node.expression, next);
  if (ts.isStringLiteral(node) || ts.isNoSubstitutionTemplateLiteral(node)) return node.text;
  if (ts.isTemplateExpression(node)) return templateText(node, next);
  return `{${next.slot++}}`;
}

function templateText(node: ts.TemplateExpression, next: { slot: number }): string {
  let text = node.head.text;
  for (const span of node.templateSpans) text += `{${next.slot++}}` + span.literal.text;
  return text;
}

/** The Han texts of one TypeScript source with their lines. */
export function tsTexts(path: string, text: string): { line: number; text: string }[] {
  const found: { line: number; text: string }[] = [];
  const source = ts.createSourceFile(path, text, ts.ScriptTarget.Latest, true, path.endsWith(".tsx") ? ts.ScriptKind.TSX : ts.ScriptKind.TS);
  const add = (node: ts.Node, value: string) => {
    if (!HAN.test(value)) return;
    found.push({ line: source.getLineAndCharacterOfPosition(node.getStart()).line + 1, text: value });
  };
  const visit = (node: ts.Node): void => {
    if (isPlus(node) && !isPlus(node.parent) && !ts.isParenthesizedExpression(node.parent)) {
      // The whole chain, once; its literal pieces are not texts of their own.
      add(node, chainText(node, { slot: 0 }));
    }
    if (ts.isStringLiteral(node) || ts.isNoSubstitutionTemplateLiteral(node)) {
      if (!isPlus(node.parent)) add(node, node.text);
    } else if (ts.isJsxText(node)) add(node, node.text);
    else if (ts.isTemplateExpression(node) && !isPlus(node.parent)) add(node, templateText(node, { slot: 0 }));
    ts.forEachChild(node, visit);
  };
  visit(source);
  return found;
}

export function hanLiterals(root: string): HanLiteral[] {
  const files = sourceFiles(
    root,
    (name) => /\.(ts|tsx)$/.test(name) && !/\.(test|bench)\.tsx?$/.test(name),
    () => false,
  );
  return files.flatMap((path) =>
    tsTexts(path, readFileSync(path, "utf8")).map((t) => ({ file: relative(root, path), ...t })),
  );
}

// ---- C++ -----------------------------------------------------------------------------------------

interface Token {
  kind: "string" | "word" | "punct";
  text: string;
  /** The value of a string literal (adjacent literals joined). */
  value: string;
  line: number;
}

const SIMPLE_ESCAPES: Record<string, string> = { n: "\n", t: "\t", r: "\r", "0": "\0", a: "\x07", b: "\b", f: "\f", v: "\v" };

function unescapeCpp(body: string): string {
  return body.replace(/\\(x[0-9a-fA-F]+|u[0-9a-fA-F]{4}|U[0-9a-fA-F]{8}|[0-7]{1,3}|.)/g, (_, e: string) => {
    if (e in SIMPLE_ESCAPES) return SIMPLE_ESCAPES[e] ?? "";
    if (/^[xuU]/.test(e) && e.length > 1) return String.fromCodePoint(parseInt(e.slice(1), 16));
    if (/^[0-7]+$/.test(e)) return String.fromCodePoint(parseInt(e, 8));
    return e;
  });
}

const PUNCTUATORS = ["<<=", ">>=", "...", "->", "::", "<<", ">>", "<=", ">=", "==", "!=", "&&", "||", "+=", "-=", "*=", "/=", "|=", "&=", "++", "--"];

function tokenizeCpp(text: string): Token[] {
  const tokens: Token[] = [];
  let i = 0;
  let line = 1;
  const count = (from: number, to: number) => {
    for (let k = from; k < to; k++) if (text.charCodeAt(k) === 10) line++;
  };
  while (i < text.length) {
    const c = text[i] ?? "";
    if (c === "\n" || c === " " || c === "\t" || c === "\r") {
      if (c === "\n") line++;
      i++;
      continue;
    }
    if (text.startsWith("//", i)) {
      const end = text.indexOf("\n", i);
      i = end < 0 ? text.length : end;
      continue;
    }
    if (text.startsWith("/*", i)) {
      const end = text.indexOf("*/", i + 2);
      const stop = end < 0 ? text.length : end + 2;
      count(i, stop);
      i = stop;
      continue;
    }
    if (c === "#" && /(^|\n)[ \t]*$/.test(text.slice(Math.max(0, i - 80), i))) {
      // A preprocessor line (with its continuations).
      let end = i;
      while (end < text.length && !(text[end] === "\n" && text[end - 1] !== "\\")) end++;
      count(i, end);
      i = end;
      continue;
    }
    const start = line;
    const raw = /^(?:u8|u|U|L)?R"([^()\\\s]{0,16})\(/.exec(text.slice(i, i + 24));
    if (raw) {
      const close = `)${raw[1]}"`;
      const bodyStart = i + raw[0].length;
      const end = text.indexOf(close, bodyStart);
      const stop = end < 0 ? text.length : end + close.length;
      tokens.push({ kind: "string", text: text.slice(i, stop), value: text.slice(bodyStart, end < 0 ? stop : end), line: start });
      count(i, stop);
      i = stop;
      continue;
    }
    const quoted = /^(?:u8|u|U|L)?(["'])/.exec(text.slice(i, i + 4));
    if (quoted) {
      const quote = quoted[1] ?? '"';
      let end = i + quoted[0].length;
      while (end < text.length && text[end] !== quote && text[end] !== "\n") end += text[end] === "\\" ? 2 : 1;
      const body = text.slice(i + quoted[0].length, end);
      if (quote === '"') tokens.push({ kind: "string", text: text.slice(i, end + 1), value: unescapeCpp(body), line: start });
      else tokens.push({ kind: "word", text: text.slice(i, end + 1), value: "", line: start });
      i = end + 1;
      continue;
    }
    const word = /^[A-Za-z_0-9][A-Za-z_0-9']*/.exec(text.slice(i, i + 256));
    if (word) {
      tokens.push({ kind: "word", text: word[0], value: "", line: start });
      i += word[0].length;
      continue;
    }
    const punct = PUNCTUATORS.find((p) => text.startsWith(p, i)) ?? c;
    tokens.push({ kind: "punct", text: punct, value: "", line: start });
    i += punct.length;
  }
  // Adjacent literals are one literal, and so is a literal wrapped as std::string("…").
  const joined: Token[] = [];
  for (const token of tokens) {
    const last = joined[joined.length - 1];
    if (token.kind === "string" && last?.kind === "string") last.value += token.value;
    else joined.push({ ...token });
  }
  const unwrapped: Token[] = [];
  for (let k = 0; k < joined.length; k++) {
    const wrapped = joined.slice(k, k + 6).map((t) => (t.kind === "string" ? '""' : t.text));
    const at = wrapped[0] === "std" && wrapped[1] === "::" ? 2 : 0;
    const [name, open, literal, close] = wrapped.slice(at, at + 4);
    if (
      (name === "string" || name === "string_view") &&
      ((open === "(" && close === ")") || (open === "{" && close === "}")) &&
      literal === '""'
    ) {
      unwrapped.push(joined[k + at + 2] as Token);
      k += at + 3;
    } else unwrapped.push(joined[k] as Token);
  }
  return unwrapped;
}

const OPENERS = new Set(["(", "[", "{"]);
const CLOSERS = new Set([")", "]", "}"]);
// Tokens that end the operand list of a "+" chain: every operator of lower precedence than "+",
// and the list and statement separators.
const CHAIN_ENDS = new Set([",", ";", "=", "+=", "-=", "*=", "/=", "|=", "&=", "<<=", ">>=", "?", ":", "<<", ">>", "==", "!=", "<=", ">=", "<", ">", "&&", "||", "return", "co_return", "throw", "&", "|", "^"]);

/** Index range [from, to) of the expression around the token at `at`, bounded by chain ends. */
function chainBounds(tokens: Token[], at: number): [number, number] {
  let from = at;
  for (let depth = 0, k = at - 1; k >= 0; k--) {
    const t = tokens[k] as Token;
    if (CLOSERS.has(t.text)) depth++;
    else if (OPENERS.has(t.text)) {
      if (depth === 0) break;
      depth--;
    } else if (depth === 0 && CHAIN_ENDS.has(t.text)) break;
    from = k;
  }
  let to = at + 1;
  for (let depth = 0, k = at + 1; k < tokens.length; k++) {
    const t = tokens[k] as Token;
    if (OPENERS.has(t.text)) depth++;
    else if (CLOSERS.has(t.text)) {
      if (depth === 0) break;
      depth--;
    } else if (depth === 0 && CHAIN_ENDS.has(t.text)) break;
    to = k + 1;
  }
  return [from, to];
}

/** A format string's replacement fields as numbered slots; "{{" and "}}" are braces. */
function formatSlots(format: string): string {
  let next = 0;
  return format.replace(/\{\{|\}\}|\{(\d*)(?::[^{}]*)?\}/g, (whole, index: string) => {
    if (whole === "{{") return "{";
    if (whole === "}}") return "}";
    return `{${index === "" ? next++ : Number(index)}}`;
  });
}

function isFormatString(tokens: Token[], at: number): boolean {
  const open = tokens[at - 1];
  const name = tokens[at - 2];
  return open?.text === "(" && /^(format|format_to|vformat|runtime)$/.test(name?.text ?? "");
}

function operandText(tokens: Token[], operand: Token[], next: { slot: number }): string {
  if (operand.length === 1 && operand[0]?.kind === "string") {
    const at = tokens.indexOf(operand[0]);
    return isFormatString(tokens, at) ? formatSlots(operand[0].value) : operand[0].value;
  }
  return `{${next.slot++}}`;
}

/** The index of the first token of the call whose opening bracket is at `open`. */
function callStart(tokens: Token[], open: number): number {
  let k = open - 1;
  while (k > 0 && (tokens[k - 1]?.text === "::" || tokens[k]?.text === "::")) k--;
  return k;
}

function wrapsCause(tokens: Token[], from: number): boolean {
  return tokens[from - 1]?.text === "(" && tokens[from - 2]?.text === "wrap";
}

function maxSlot(text: string): number {
  return Math.max(-1, ...[...text.matchAll(/\{(\d+)\}/g)].map((m) => Number(m[1])));
}

export function cppTexts(text: string): { line: number; text: string }[] {
  const tokens = tokenizeCpp(text);
  const found: { line: number; text: string }[] = [];
  const done = new Set<number>();
  tokens.forEach((token, at) => {
    if (token.kind !== "string" || done.has(at) || !HAN.test(token.value)) return;
    const [from, to] = chainBounds(tokens, at);
    const operands: Token[][] = [[]];
    for (let depth = 0, k = from; k < to; k++) {
      const t = tokens[k] as Token;
      if (OPENERS.has(t.text)) depth++;
      else if (CLOSERS.has(t.text)) depth--;
      if (depth === 0 && t.text === "+") operands.push([]);
      else operands[operands.length - 1]?.push(t);
    }
    const next = { slot: 0 };
    let whole: string;
    if (operands.length === 1) whole = isFormatString(tokens, at) ? formatSlots(token.value) : token.value;
    else {
      whole = operands.map((operand) => operandText(tokens, operand, next)).join("");
      for (const operand of operands) {
        if (operand.length === 1 && operand[0]?.kind === "string") done.add(tokens.indexOf(operand[0]));
      }
    }
    // An error wrapping a cause renders as "message: cause".
    if (wrapsCause(tokens, operands.length === 1 && isFormatString(tokens, at) ? callStart(tokens, at - 1) : from)) {
      whole += `: {${Math.max(next.slot, maxSlot(whole) + 1)}}`;
    }
    found.push({ line: token.line, text: whole });
  });
  return found;
}

// Folders and files whose texts never reach a user: tests and their support, benchmarks, fuzz
// drivers, build trees and the front-end (scanned as TypeScript on its own).
const CPP_SKIPPED_DIRS = new Set(["build", "node_modules", "frontend", "tests", "bench", "fuzz", "testing", "testdata", ".git", ".ci"]);
const CPP_SKIPPED_FILES = /(_test|_check|_fixture|_bench|_fuzz)\.(cpp|h)$/;

/** The texts of the programs' C++ sources and of the scripts they serve beside the front-end. */
export function programHanLiterals(repoRoot: string): HanLiteral[] {
  const files = sourceFiles(
    repoRoot,
    (name) => /\.(cpp|h|hpp|cc|js)$/.test(name) && !CPP_SKIPPED_FILES.test(name),
    (name) => CPP_SKIPPED_DIRS.has(name) || name.startsWith("build"),
  );
  const found: HanLiteral[] = [];
  for (const path of files) {
    const file = relative(repoRoot, path);
    const text = readFileSync(path, "utf8");
    const texts = path.endsWith(".js") ? tsTexts(path, text) : cppTexts(text);
    for (const { line, text: t } of texts) found.push({ file, line, text: t });
  }
  return found;
}
