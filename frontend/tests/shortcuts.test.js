import { afterEach, describe, expect, it, vi } from 'vitest';
import { createShortcuts, isControl, isTextField, pressKeys } from '../src/lib/shortcuts.js';
import { focusLost, takeFocus, trackFocus } from '../src/lib/focus.js';

const key = (k, mods = {}) => new KeyboardEvent('keydown', { key: k, bubbles: true, cancelable: true, ...mods });

function html(markup) {
  document.body.innerHTML = markup;
  return document.body;
}

afterEach(() => (document.body.innerHTML = ''));

describe('shortcut matching', () => {
  it.each([
    ['Mod+O', key('o', { ctrlKey: true }), true],
    ['Mod+O', key('O', { ctrlKey: true }), true],
    ['Mod+O', key('o', { metaKey: true }), true],
    ['Mod+O', key('o'), false],
    ['Mod+O', key('o', { ctrlKey: true, metaKey: true }), false],
    ['Mod+O', key('o', { ctrlKey: true, shiftKey: true }), false],
    ['Enter', key('Enter'), true],
    ['Enter', key('Enter', { shiftKey: true }), false],
    ['Enter', key('Enter', { ctrlKey: true }), false],
    ['Shift+Enter', key('Enter', { shiftKey: true }), true],
    ['Space', key(' '), true],
    ['Space', key(' ', { altKey: true }), false],
    ['Escape', key('Escape'), true],
    ['Delete', key('Backspace'), false],
    ['Left', key('ArrowLeft'), true],
  ])('%s against %#', (combo, e, hit) => {
    const s = createShortcuts();
    const run = vi.fn();
    s.add(combo, run);
    s.handle(e);
    expect(run).toHaveBeenCalledTimes(hit ? 1 : 0);
    expect(e.defaultPrevented).toBe(hit);
  });

  it('rejects an unknown modifier', () => {
    expect(() => createShortcuts().add('Hyper+X', () => {})).toThrow(/unknown modifier/);
  });
});

describe('shortcut registry', () => {
  it('asks the newest first; false passes the key on; removal takes a shortcut out', () => {
    const s = createShortcuts();
    const order = [];
    s.add('Escape', () => order.push('old'));
    const offNew = s.add('Escape', () => {
      order.push('new');
      return false;
    });
    const e = key('Escape');
    s.handle(e);
    expect(order).toEqual(['new', 'old']);
    expect(e.defaultPrevented).toBe(true);
    offNew();
    offNew(); // twice is harmless
    s.handle(key('Escape'));
    expect(order).toEqual(['new', 'old', 'old']);
  });

  it('nobody taking the key leaves its default alone; a key already handled is ignored', () => {
    const s = createShortcuts();
    const run = vi.fn(() => false);
    s.add('Delete', run);
    const e = key('Delete');
    s.handle(e);
    expect(e.defaultPrevented).toBe(false);
    const handled = key('Delete');
    handled.preventDefault();
    s.handle(handled);
    expect(run).toHaveBeenCalledOnce();
  });

  it('text fields and controls keep their keys unless the shortcut says otherwise', () => {
    const root = html(`<input id="t"><input id="c" type="checkbox"><textarea id="a"></textarea><select id="s"></select>
      <button id="b"></button><div id="r" role="button" tabindex="0"></div><div id="p" tabindex="0"></div>`);
    const s = createShortcuts();
    s.attach(window);
    const hits = [];
    s.add('Space', (e) => void hits.push(`play:${e.target.id}`), { onControl: false });
    s.add('Mod+F', (e) => void hits.push(`find:${e.target.id}`), { inField: true });
    for (const id of ['t', 'c', 'a', 's', 'b', 'r', 'p']) {
      root.querySelector(`#${id}`).dispatchEvent(key(' '));
      root.querySelector(`#${id}`).dispatchEvent(key('f', { ctrlKey: true }));
    }
    expect(hits).toEqual(['find:t', 'find:c', 'find:a', 'find:s', 'find:b', 'find:r', 'play:p', 'find:p']);
  });

  it('classifies fields and controls', () => {
    const root = html(`<input type="search"><input type="range"><a href="#">x</a><a>y</a><summary></summary><div contenteditable="true"></div>`);
    const [search, range, link, anchor, summary] = root.children;
    expect([search, range, link, anchor, summary].map(isTextField)).toEqual([true, false, false, false, false]);
    expect([search, range, link, anchor, summary].map(isControl)).toEqual([false, true, true, false, true]);
  });
});

describe('role="button" keys', () => {
  it('Enter and Space press the element itself, not a control inside it, and not with a modifier', () => {
    const root = html('<div role="button" tabindex="0"><button>inner</button></div>');
    const row = root.firstElementChild;
    const press = vi.fn();
    row.addEventListener('keydown', pressKeys(press));
    const space = key(' ');
    row.dispatchEvent(key('Enter'));
    row.dispatchEvent(space);
    row.dispatchEvent(key('Enter', { ctrlKey: true }));
    row.dispatchEvent(key('a'));
    row.firstElementChild.dispatchEvent(key(' '));
    expect(press).toHaveBeenCalledTimes(2);
    expect(space.defaultPrevented).toBe(true); // no page scroll
  });
});

describe('focus after a view change', () => {
  it('a new view takes focus only when the old one took it along; pointer focus is marked', () => {
    const off = trackFocus(document);
    const root = html('<button id="old">old</button><button id="other">other</button><button id="next">next</button>');
    const [old, other, next] = root.children;
    other.focus();
    takeFocus(next);
    expect(document.activeElement).toBe(other); // nothing was lost: no stealing

    old.focus();
    old.remove();
    expect(focusLost()).toBe(true);
    takeFocus(next);
    expect(document.activeElement).toBe(next);
    expect(focusLost()).toBe(false);

    window.dispatchEvent(new Event('pointerdown'));
    other.focus();
    expect(other.classList.contains('lq-pointer-focus')).toBe(true);
    other.dispatchEvent(key('Tab'));
    next.focus();
    expect(next.classList.contains('lq-pointer-focus')).toBe(false);
    expect(other.classList.contains('lq-pointer-focus')).toBe(false);
    off();
  });
});
