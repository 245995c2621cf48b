// The catalogues against English and against the page's code: every message in
// every language, with English's arguments; no message that nothing shows; and no
// user-visible text written straight into a view.
import { describe, expect, it } from 'vitest';
import { readFileSync, readdirSync, statSync } from 'node:fs';
import { join, relative } from 'node:path';
import { TYPE, parse as parseMessage } from '@formatjs/icu-messageformat-parser';
import { parse as parseSvelte } from 'svelte/compiler';
import { catalogue, shippedLocales } from '../src/lib/i18n/index.svelte.js';

const SRC = join(import.meta.dirname, '../src');
const en = catalogue('en');

// name → kind of each argument a message uses, plural and select options included.
function argumentsOf(source) {
  const out = {};
  const walk = (elements) => {
    for (const el of elements) {
      if (el.type === TYPE.literal || el.type === TYPE.pound || el.type === TYPE.tag) continue;
      out[el.value] = TYPE[el.type];
      if (el.options) for (const o of Object.values(el.options)) walk(o.value);
    }
  };
  walk(parseMessage(source, { ignoreTag: true }));
  return out;
}

// The plural categories a message's plurals give words for, by argument.
function pluralOptions(source) {
  const out = [];
  const walk = (elements) => {
    for (const el of elements) {
      if (el.type === TYPE.plural) out.push(Object.keys(el.options));
      if (el.options) for (const o of Object.values(el.options)) walk(o.value);
    }
  };
  walk(parseMessage(source, { ignoreTag: true }));
  return out;
}

describe.each(shippedLocales().filter((l) => l !== 'en'))('the %s catalogue', (locale) => {
  const messages = catalogue(locale);

  it('has every English message and no other', () => {
    expect(Object.keys(messages).toSorted()).toEqual(Object.keys(en).toSorted());
  });

  // A translation may count where English only prints a number ("1 min" agrees
  // with its verb elsewhere), so the names are compared, not how each is formatted.
  it('uses the arguments of the English message', () => {
    const names = (source) => Object.keys(argumentsOf(source)).toSorted().join();
    const differ = Object.keys(en).filter((id) => id in messages && names(messages[id]) !== names(en[id]));
    expect(differ).toEqual([]);
  });

  it("gives words for each plural category the language has", () => {
    const needed = new Intl.PluralRules(locale).resolvedOptions().pluralCategories;
    const short = Object.keys(messages).filter((id) =>
      pluralOptions(messages[id]).some((options) => !needed.every((c) => options.includes(c))),
    );
    expect(short).toEqual([]);
  });
});

function files(dir, ext) {
  return readdirSync(dir).flatMap((name) => {
    const path = join(dir, name);
    if (statSync(path).isDirectory()) return files(path, ext);
    return ext.some((e) => name.endsWith(e)) ? [path] : [];
  });
}

// The page's own code; the catalogues and the generated contract are not views.
const code = files(SRC, ['.svelte', '.js']).filter((p) => !p.includes('/i18n/') && !p.endsWith('contract.js'));

// Every node of an estree or Svelte tree.
function* nodes(node) {
  if (!node || typeof node !== 'object') return;
  if (Array.isArray(node)) {
    for (const n of node) yield* nodes(n);
    return;
  }
  if (typeof node.type === 'string') yield node;
  for (const [key, value] of Object.entries(node)) {
    if (key !== 'parent' && key !== 'metadata' && typeof value === 'object') yield* nodes(value);
  }
}

function scriptOf(path) {
  const text = readFileSync(path, 'utf8');
  const ast = path.endsWith('.svelte')
    ? parseSvelte(text, { modern: true })
    : parseSvelte(`<script module>${text}</script>`, { modern: true });
  return ast;
}

describe('message ids', () => {
  const literals = new Set();
  const patterns = [];
  for (const path of code) {
    for (const n of nodes(scriptOf(path))) {
      if (n.type === 'Literal' && typeof n.value === 'string') literals.add(n.value);
      if (n.type === 'TemplateLiteral' && n.quasis.length > 1) {
        const parts = n.quasis.map((q) => q.value.cooked.replace(/[.*+?^${}()|[\]\\]/g, '\\$&'));
        if (/^[a-z]+\./.test(n.quasis[0].value.cooked)) patterns.push(new RegExp(`^${parts.join('[\\w-]+')}$`));
      }
    }
  }

  it('are all used somewhere in the page', () => {
    const unused = Object.keys(en).filter((id) => !literals.has(id) && !patterns.some((p) => p.test(id)));
    expect(unused).toEqual([]);
  });

  it('that the page asks for are all in English', () => {
    const ids = [...literals].filter((s) => /^(common|app|platform|drop|list|rejections|pane|queued|failure|problem|settings|status|summary|preset|language|download|models|progress|results|files|player|announce|notify|size|speed|duration|left)\.[\w.-]+$/.test(s));
    expect(ids.filter((id) => !(id in en))).toEqual([]);
  });
});

// Attributes a reader sees or hears.
const SHOWN_ATTRIBUTES = new Set(['aria-label', 'title', 'placeholder', 'alt', 'aria-valuetext', 'aria-description', 'label']);
const hasWords = (s) => /\p{L}/u.test(s);
// A class list, not words: most of its tokens carry a dash, colon or digit.
const classList = (s) => {
  const tokens = s.trim().split(/\s+/);
  return tokens.filter((w) => /[-:\d[\]/]/.test(w)).length * 2 >= tokens.length;
};
const sentence = (s) => /\p{L}{2,}[\s\u00a0]+\p{L}{2,}/u.test(s) && !classList(s);

// The string literals an expression can evaluate to.
function* shown(expr) {
  if (!expr) return;
  if (expr.type === 'Literal' && typeof expr.value === 'string') yield expr.value;
  if (expr.type === 'TemplateLiteral') {
    for (const q of expr.quasis) yield q.value.cooked;
    for (const e of expr.expressions) yield* shown(e);
  }
  if (expr.type === 'ConditionalExpression') yield* [...shown(expr.consequent), ...shown(expr.alternate)];
  if (expr.type === 'LogicalExpression') yield* [...shown(expr.left), ...shown(expr.right)];
}

function templateTexts(ast) {
  const found = [];
  // An attribute's own parts are judged by the attribute's name, not as text.
  const inAttribute = new Set();
  for (const n of nodes(ast.fragment)) {
    if (n.type === 'Attribute' && Array.isArray(n.value)) n.value.forEach((v) => inAttribute.add(v));
    if (n.type === 'Attribute' && n.value?.type === 'ExpressionTag') inAttribute.add(n.value);
  }
  for (const n of nodes(ast.fragment)) {
    if (inAttribute.has(n)) continue;
    if (n.type === 'Text' && hasWords(n.data)) found.push(n.data.trim());
    if (n.type === 'ExpressionTag') for (const s of shown(n.expression)) if (hasWords(s)) found.push(s);
    if (n.type === 'Attribute' && SHOWN_ATTRIBUTES.has(n.name) && n.value !== true) {
      for (const part of Array.isArray(n.value) ? n.value : [n.value]) {
        if (part.type === 'Text' && hasWords(part.data)) found.push(part.data);
        if (part.type === 'ExpressionTag') for (const s of shown(part.expression)) if (hasWords(s)) found.push(s);
      }
    }
  }
  return found;
}

const SELECTORS = new Set(['querySelector', 'querySelectorAll', 'closest', 'matches']);

// Literals in code that read as words: calls to console, errors for developers and
// the message functions' own arguments aside.
function codeTexts(ast) {
  const skip = new Set();
  for (const n of nodes(ast)) {
    const callee = n.callee;
    const quiet =
      (n.type === 'CallExpression' && callee?.type === 'MemberExpression' && callee.object?.name === 'console') ||
      (n.type === 'NewExpression' && /Error$/.test(callee?.name ?? '')) ||
      (n.type === 'CallExpression' && ['t', 'tAround'].includes(callee?.name)) ||
      (n.type === 'CallExpression' && SELECTORS.has(callee?.property?.name));
    if (quiet) for (const a of n.arguments) for (const m of nodes(a)) skip.add(m);
    if (n.type === 'ImportDeclaration' || n.type === 'ExportNamedDeclaration') skip.add(n.source);
  }
  const found = [];
  for (const n of nodes([ast.instance, ast.module])) {
    if (skip.has(n)) continue;
    if (n.type === 'Literal' && typeof n.value === 'string' && sentence(n.value)) found.push(n.value);
    if (n.type === 'TemplateLiteral') {
      // Markup written for innerHTML is judged by its text, not its tags.
      const text = n.quasis.map((q) => q.value.cooked).join(' x ').replace(/<[^>]*>?/g, ' ');
      if (sentence(text)) found.push(text);
    }
  }
  return found;
}

describe('views', () => {
  it('style sheets write no words of their own', () => {
    const css = files(SRC, ['.css']).flatMap((path) =>
      [...readFileSync(path, 'utf8').matchAll(/content:\s*(['"])(.*?)\1/g)].map((m) => m[2]).filter(hasWords),
    );
    expect(css).toEqual([]);
  });

  it.each(code.map((p) => [relative(SRC, p), p]))('%s shows no text of its own', (_name, path) => {
    const ast = scriptOf(path);
    expect([...(path.endsWith('.svelte') ? templateTexts(ast) : []), ...codeTexts(ast)]).toEqual([]);
  });

  // The scan itself: each way a text slips into a view is caught.
  it.each([
    ['<p>Hello there</p>', ['Hello there']],
    ['<button aria-label="Close">✕</button>', ['Close']],
    ["<p>{busy ? 'Reading files' : t('x.y')}</p>", ['Reading files']],
    ["<p title={`Open ${name} file`}></p>", ['Open ', ' file']],
    ["<script>const s = { queued: 'Waiting in line' };</script>", ['Waiting in line']],
    ["<div class=\"flex items-center gap-2\">{t('a.b')}</div><span>{pct}%</span>", []],
    ["<script>console.warn('could not read it'); const c = 'text-xs font-medium';</script>", []],
  ])('the scan finds %s', (source, want) => {
    const ast = parseSvelte(source, { modern: true });
    expect([...templateTexts(ast), ...codeTexts(ast)]).toEqual(want);
  });
});

// The launcher and the software centre speak the same languages as the page.
describe('desktop entry and AppStream metainfo', () => {
  const linux = join(import.meta.dirname, '../../packaging/linux/io.github.lumenquill.Lumenquill');
  const entry = readFileSync(`${linux}.desktop`, 'utf8');
  const metainfo = readFileSync(`${linux}.metainfo.xml`, 'utf8');
  // The application's own description; release notes stay English.
  const description = metainfo.slice(0, metainfo.indexOf('</description>'));
  const paragraphs = (lang) => (description.match(new RegExp(`<(p|li) xml:lang="${lang}">`, 'g')) ?? []).length;
  const english = (description.match(/<(p|li)>/g) ?? []).length;

  it.each(shippedLocales().filter((l) => l !== 'en').map((l) => [l.replace('-', '_')]))('carry %s', (lang) => {
    for (const key of ['GenericName', 'Comment', 'Keywords']) expect(entry).toMatch(new RegExp(`^${key}\\[${lang}\\]=.+$`, 'm'));
    expect(metainfo).toContain(`<summary xml:lang="${lang}">`);
    expect(metainfo).toContain(`<caption xml:lang="${lang}">`);
    expect(paragraphs(lang)).toBe(english);
  });
});

// Right to left mirrors the page only through start/end: a physical side in a class
// list stays put in Arabic.
describe('layout sides', () => {
  const PHYSICAL =
    /(?<=^|[\s"'`{])(?:[a-z-]+:)*(?:(?:p|m|scroll-p|scroll-m)[lr]-(?:\d|\[|auto|px)|(?:left|right)-(?:\d|\[|full|auto|px)|text-(?:left|right)(?=[\s"'`}])|rounded-(?:[lr]|[tb][lr])(?:-[\w[]+|(?=[\s"'`}]))|border-[lr](?:-[\w[]+|(?=[\s"'`}])))/gm;
  it.each(files(SRC, ['.svelte', '.js']).map((p) => [relative(SRC, p), p]))('%s uses start and end', (_name, path) => {
    expect(readFileSync(path, 'utf8').match(PHYSICAL) ?? []).toEqual([]);
  });
  it('the scan sees a physical side', () => {
    expect('<p class="ml-2 hover:pr-4 text-right rounded-l-full border-r">'.match(PHYSICAL)).toEqual([
      'ml-2', 'hover:pr-4', 'text-right', 'rounded-l-full', 'border-r',
    ]);
    expect('const t = "time left 5"; class="ms-2 end-3 text-start"'.match(PHYSICAL)).toBeNull();
  });
});
