// The pseudo-locale: English with every letter accented and each text about 40 %
// longer, in brackets, so clipping, overflow and strings that bypass the catalogue
// show at a glance. Arguments, plural and select keep their syntax.
import { TYPE, parse } from '@formatjs/icu-messageformat-parser';
import { printAST } from '@formatjs/icu-messageformat-parser/printer.js';

const ACCENTED = {
  a: 'á', b: 'ƀ', c: 'ç', d: 'ð', e: 'é', f: 'ƒ', g: 'ĝ', h: 'ĥ', i: 'í', j: 'ĵ', k: 'ķ', l: 'ĺ', m: 'ɱ',
  n: 'ñ', o: 'ó', p: 'þ', q: 'ǫ', r: 'ŕ', s: 'š', t: 'ţ', u: 'ú', v: 'ṽ', w: 'ŵ', x: 'ẋ', y: 'ý', z: 'ž',
  A: 'Á', B: 'Ɓ', C: 'Ç', D: 'Ð', E: 'É', F: 'Ƒ', G: 'Ĝ', H: 'Ĥ', I: 'Í', J: 'Ĵ', K: 'Ķ', L: 'Ĺ', M: 'Ṁ',
  N: 'Ñ', O: 'Ó', P: 'Þ', Q: 'Ǫ', R: 'Ŕ', S: 'Š', T: 'Ţ', U: 'Ú', V: 'Ṽ', W: 'Ŵ', X: 'Ẋ', Y: 'Ý', Z: 'Ž',
};

const accent = (s) => s.replace(/[A-Za-z]/g, (c) => ACCENTED[c]);

function walk(elements) {
  for (const el of elements) {
    if (el.type === TYPE.literal) el.value = accent(el.value);
    if (el.type === TYPE.plural || el.type === TYPE.select) {
      for (const option of Object.values(el.options)) walk(option.value);
    }
  }
  return elements;
}

// Letters of literal text, the measure of how much longer to make it.
function letters(elements) {
  let n = 0;
  for (const el of elements) {
    if (el.type === TYPE.literal) n += el.value.length;
    if (el.type === TYPE.argument || el.type === TYPE.number) n += 3;
    if (el.type === TYPE.plural || el.type === TYPE.select) {
      n += Math.max(...Object.values(el.options).map((o) => letters(o.value)));
    }
  }
  return n;
}

export function pseudoMessage(source) {
  const ast = parse(source, { ignoreTag: true });
  // In words a line may break between, as real longer text does.
  const pad = ' ~~~~'.repeat(Math.ceil((letters(ast) * 0.4) / 5));
  return `[${printAST(walk(ast))}${pad}]`;
}

export function pseudoCatalogue(reference) {
  return Object.fromEntries(Object.entries(reference).map(([id, source]) => [id, pseudoMessage(source)]));
}
