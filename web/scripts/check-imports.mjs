// Keeps the page's folders apart. Every folder of src/ but lib/ and app/ is a feature
// (catalogue, link, preview, ...):
// - lib/ holds no UI: it imports only lib/ and data outside src/, never preact.
// - A feature's own files import each other freely; another feature is reached only
//   through its index.ts, and nothing reaches into app/.
// - No import circles: neither between files nor between folders.
// Type-only imports count too: a circle of types is still a circle to whoever reads it.
// Run as a script it checks web/src and exits non-zero on any finding; `npm run build`
// runs it first.
import { existsSync, readdirSync, readFileSync, statSync } from 'node:fs';
import { dirname, join, relative, resolve, sep } from 'node:path';
import { fileURLToPath } from 'node:url';
import ts from 'typescript';

const SOURCE = /\.(ts|tsx)$/;
const TRIED = ['', '.ts', '.tsx', '/index.ts', '/index.tsx'];
const UI_PACKAGE = /^preact(\/|$)/;

function sourceFiles(dir) {
  const found = [];
  for (const name of readdirSync(dir).sort()) {
    const path = join(dir, name);
    if (statSync(path).isDirectory()) found.push(...sourceFiles(path));
    else if (SOURCE.test(name)) found.push(path);
  }
  return found;
}

function resolveRelative(from, specifier) {
  const base = resolve(dirname(from), specifier);
  for (const ending of TRIED) {
    const path = base + ending;
    if (existsSync(path) && statSync(path).isFile()) return path;
  }
  return null;
}

/** 'lib', 'app', a feature's folder name, 'root' for src/'s own files, or null outside src/. */
function folderOf(src, path) {
  const rel = relative(src, path);
  if (rel.startsWith('..')) return null;
  const parts = rel.split(sep);
  return parts.length === 1 ? 'root' : parts[0];
}

const isFeature = (folder) => folder !== null && folder !== 'lib' && folder !== 'app' && folder !== 'root';
const isIndex = (src, path, folder) => relative(join(src, folder), path).match(/^index\.tsx?$/) !== null;

function lineOf(text, pos) {
  return text.slice(0, pos).split('\n').length;
}

/** Strongly connected parts of more than one node, or a node importing itself (Tarjan). */
function circles(graph) {
  const index = new Map();
  const low = new Map();
  const stack = [];
  const onStack = new Set();
  const found = [];
  let next = 0;
  const visit = (node) => {
    index.set(node, next);
    low.set(node, next);
    next++;
    stack.push(node);
    onStack.add(node);
    for (const to of graph.get(node) ?? []) {
      if (!index.has(to)) {
        visit(to);
        low.set(node, Math.min(low.get(node), low.get(to)));
      } else if (onStack.has(to)) {
        low.set(node, Math.min(low.get(node), index.get(to)));
      }
    }
    if (low.get(node) !== index.get(node)) return;
    const part = [];
    let member;
    do {
      member = stack.pop();
      onStack.delete(member);
      part.push(member);
    } while (member !== node);
    if (part.length > 1 || (graph.get(node) ?? new Set()).has(node)) found.push(part.sort());
  };
  for (const node of [...graph.keys()].sort()) if (!index.has(node)) visit(node);
  return found;
}

/** The findings for the page below `src`, one line each, empty when it keeps the rule. */
export function checkImports(src) {
  src = resolve(src);
  const findings = [];
  const files = new Map();
  const folders = new Map();
  const name = (path) => relative(src, path).split(sep).join('/');

  for (const file of sourceFiles(src)) {
    const text = readFileSync(file, 'utf8');
    const from = folderOf(src, file);
    const edges = new Set();
    files.set(file, edges);
    if (!folders.has(from)) folders.set(from, new Set());
    for (const { fileName: specifier, pos } of ts.preProcessFile(text, true, true).importedFiles) {
      const where = `${name(file)}:${lineOf(text, pos)}`;
      if (!specifier.startsWith('.')) {
        if (from === 'lib' && UI_PACKAGE.test(specifier)) findings.push(`${where}: lib/ holds no UI, so it may not import '${specifier}'`);
        continue;
      }
      const target = resolveRelative(file, specifier);
      if (target === null) {
        findings.push(`${where}: '${specifier}' is no file`);
        continue;
      }
      const to = folderOf(src, target);
      if (SOURCE.test(target) && to !== null) edges.add(target);
      if (to === from) continue;
      if (to !== null && to !== 'root') folders.get(from).add(to);
      if (from === 'lib') {
        if (to !== null) findings.push(`${where}: lib/ holds no UI, so it imports only lib/, not '${specifier}'`);
      } else if (to === null) {
        findings.push(`${where}: only lib/ reads files outside src/, not '${specifier}'`);
      } else if (to === 'app' || to === 'root') {
        if (from !== 'root') findings.push(`${where}: nothing but src/main.tsx imports the app, not '${specifier}'`);
      } else if (isFeature(to) && !isIndex(src, target, to)) {
        findings.push(`${where}: '${specifier}' reaches inside ${to}/; import its index.ts ('../${to}')`);
      }
    }
  }

  for (const [folder] of folders) {
    if (isFeature(folder) && resolveRelative(join(src, folder, 'x'), './index') === null) {
      findings.push(`${folder}/: a feature has an index.ts, which is all others may import`);
    }
  }
  for (const part of circles(files)) findings.push(`import circle: ${part.map(name).join(', ')}`);
  for (const part of circles(folders)) findings.push(`folders import each other: ${part.join(', ')}`);
  return findings;
}

if (process.argv[1] && resolve(process.argv[1]) === fileURLToPath(import.meta.url)) {
  const src = process.argv[2] ?? fileURLToPath(new URL('../src', import.meta.url));
  const findings = checkImports(src);
  for (const finding of findings) console.error(`check-imports: ${finding}`);
  process.exit(findings.length > 0 ? 1 : 0);
}
