// The page's keyboard: one keydown listener on the window and a registry of
// shortcuts that views add while they are shown. The newest registration of
// a key is asked first, so what opened last answers first (Escape closes the
// innermost thing); a handler that returns false passes the key on.
import { onMount } from 'svelte';

const TEXT_INPUT_TYPES = new Set(['', 'text', 'search', 'email', 'number', 'password', 'tel', 'url']);

// Fields where keys type or choose: shortcuts without inField leave them alone.
export function isTextField(el) {
  if (!el || el.nodeType !== 1) return false;
  if (el.isContentEditable) return true;
  const tag = el.tagName;
  if (tag === 'TEXTAREA' || tag === 'SELECT') return true;
  return tag === 'INPUT' && TEXT_INPUT_TYPES.has((el.getAttribute('type') ?? '').toLowerCase());
}

// Controls that Space and Enter press themselves.
export function isControl(el) {
  if (!el || el.nodeType !== 1) return false;
  const tag = el.tagName;
  if (tag === 'BUTTON' || tag === 'SUMMARY' || (tag === 'A' && el.hasAttribute('href'))) return true;
  if (tag === 'INPUT') return !isTextField(el);
  return el.getAttribute('role') === 'button';
}

const KEY_NAMES = { space: ' ', esc: 'Escape', del: 'Delete', left: 'ArrowLeft', right: 'ArrowRight' };

// "Mod+O", "Shift+Enter", "Space", "Escape". Mod is Ctrl, or Command on a Mac
// keyboard; the other modifiers must match exactly, so Ctrl+Enter is not Enter.
export function parseCombo(combo) {
  const parts = combo.split('+').map((p) => p.trim());
  let key = parts.pop();
  const mods = new Set(parts.map((p) => p.toLowerCase()));
  for (const m of mods) {
    if (!['mod', 'ctrl', 'shift', 'alt'].includes(m)) throw new Error(`unknown modifier in shortcut "${combo}"`);
  }
  key = KEY_NAMES[key.toLowerCase()] ?? key;
  return {
    key: key.length === 1 ? key.toLowerCase() : key,
    mod: mods.has('mod') || mods.has('ctrl'),
    shift: mods.has('shift'),
    alt: mods.has('alt'),
  };
}

function matches(c, e) {
  const key = e.key?.length === 1 ? e.key.toLowerCase() : e.key;
  if (key !== c.key) return false;
  const mod = e.ctrlKey !== e.metaKey; // exactly one of the two
  if (mod !== c.mod || (!c.mod && (e.ctrlKey || e.metaKey))) return false;
  return e.shiftKey === c.shift && e.altKey === c.alt;
}

export function createShortcuts() {
  const entries = [];

  // Options: inField lets the key through while a text field has focus;
  // onControl: false leaves Space and friends to a focused button.
  function add(combo, run, { inField = false, onControl = true } = {}) {
    const entry = { ...parseCombo(combo), run, inField, onControl };
    entries.unshift(entry);
    return () => {
      const i = entries.indexOf(entry);
      if (i >= 0) entries.splice(i, 1);
    };
  }

  function handle(e) {
    if (e.defaultPrevented || e.isComposing) return;
    const target = e.target;
    // A copy: a handler may add or remove shortcuts while it runs.
    for (const entry of entries.slice()) {
      if (!matches(entry, e)) continue;
      if (!entry.inField && isTextField(target)) continue;
      if (!entry.onControl && isControl(target)) continue;
      if (entry.run(e) === false) continue;
      e.preventDefault();
      return;
    }
  }

  function attach(target) {
    target.addEventListener('keydown', handle);
    return () => target.removeEventListener('keydown', handle);
  }

  return { add, handle, attach };
}

// The page's one registry; main.js attaches it to the window.
export const shortcuts = createShortcuts();

// For a component's script: the shortcut lives as long as the component.
export function useShortcut(combo, run, options) {
  onMount(() => shortcuts.add(combo, run, options));
}

// keydown handler for an element with role="button": Enter and Space press
// it like a real button. Keys aimed at a control inside it stay that control's.
export function pressKeys(press) {
  return (e) => {
    if (e.target !== e.currentTarget || e.ctrlKey || e.metaKey || e.altKey) return;
    if (e.key === 'Enter' || e.key === ' ') {
      e.preventDefault();
      press(e);
    }
  };
}
