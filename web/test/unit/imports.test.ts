import { fileURLToPath } from 'node:url';
import { describe, expect, it } from 'vitest';
import { checkImports } from '../../scripts/check-imports.mjs';

const fixture = (name: string) => fileURLToPath(new URL(`./import-fixtures/${name}/src`, import.meta.url));

describe('check-imports', () => {
  it('finds nothing in the page itself', () => {
    expect(checkImports(fileURLToPath(new URL('../../src', import.meta.url)))).toEqual([]);
  });

  it('finds nothing in a page that keeps the rule (lib reading data outside src, a feature by its index)', () => {
    expect(checkImports(fixture('clean'))).toEqual([]);
  });

  it.each([
    ['lib-imports-feature', ["lib/text.ts:1: lib/ holds no UI, so it imports only lib/, not '../list'"]],
    ['lib-imports-preact', ["lib/text.ts:1: lib/ holds no UI, so it may not import 'preact/hooks'"]],
    ['reaches-inside', ["list/Row.tsx:1: '../player/Gain' reaches inside player/; import its index.ts ('../player')"]],
    ['imports-app', ["list/index.ts:1: nothing but src/main.tsx imports the app, not '../app'"]],
    ['outside-src', ["list/Row.tsx:1: only lib/ reads files outside src/, not '../../data.json'"]],
    ['no-index', ['list/: a feature has an index.ts, which is all others may import']],
    ['no-file', ["list/index.ts:1: './Rows' is no file"]],
    // The page's slider and its scales once imported each other, the scales only for a type.
    ['file-circle', ['import circle: list/Slider.tsx, list/scales.ts']],
    ['folder-circle', [
      'import circle: list/Row.tsx, list/index.ts, player/Gain.tsx, player/index.ts',
      'folders import each other: list, player',
    ]],
  ])('fails %s', (name, findings) => {
    expect(checkImports(fixture(name))).toEqual(findings);
  });
});
