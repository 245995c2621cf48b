// Where keyboard focus goes when the page replaces what had it, and whether
// focus came from the pointer (which draws no ring, also in text fields,
// where browsers would otherwise draw one on click).

let lastFocused = null;
let pointerDown = false;

export const POINTER_FOCUS_CLASS = 'lq-pointer-focus';

export function trackFocus(doc = globalThis.document) {
  const win = doc.defaultView;
  const onPointer = () => (pointerDown = true);
  const onKey = (e) => {
    // Typing into a field clicked a moment ago is still pointer focus.
    if (e.key === 'Tab' || !e.target?.matches?.('input, textarea, select')) pointerDown = false;
  };
  const onFocusIn = (e) => {
    lastFocused = e.target;
    if (pointerDown) e.target.classList?.add(POINTER_FOCUS_CLASS);
  };
  const onFocusOut = (e) => e.target.classList?.remove(POINTER_FOCUS_CLASS);
  win.addEventListener('pointerdown', onPointer, true);
  win.addEventListener('mousedown', onPointer, true);
  win.addEventListener('keydown', onKey, true);
  doc.addEventListener('focusin', onFocusIn);
  doc.addEventListener('focusout', onFocusOut);
  return () => {
    win.removeEventListener('pointerdown', onPointer, true);
    win.removeEventListener('mousedown', onPointer, true);
    win.removeEventListener('keydown', onKey, true);
    doc.removeEventListener('focusin', onFocusIn);
    doc.removeEventListener('focusout', onFocusOut);
  };
}

// True when the element that had focus has left the document and the focus
// fell back to the body: the page just replaced the view the user was in.
export function focusLost(doc = globalThis.document) {
  const active = doc.activeElement;
  const onBody = !active || active === doc.body || active === doc.documentElement;
  return onBody && lastFocused !== null && !lastFocused.isConnected;
}

// Svelte action for a view's main control: it takes the focus that the
// replaced view lost, and never steals focus from anything else.
export function takeFocus(node) {
  if (focusLost(node.ownerDocument)) node.focus();
}

// Focus the first element that exists, once the page has updated.
export function focusFirst(...candidates) {
  for (const c of candidates) {
    const el = typeof c === 'function' ? c() : c;
    if (el && el.isConnected) {
      el.focus();
      return el;
    }
  }
  return null;
}
