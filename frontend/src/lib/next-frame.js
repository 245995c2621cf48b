// Runs fn once at the next frame. A hidden window gets no frames, so a timer stands in
// after a while. Returns a function that cancels it.
export function nextFrame(fn, fallbackMs = 100) {
  let ran = false;
  const once = () => {
    if (ran) return;
    ran = true;
    cancel();
    fn();
  };
  const frame = globalThis.requestAnimationFrame?.(once);
  const timer = setTimeout(once, fallbackMs);
  function cancel() {
    ran = true;
    if (frame !== undefined) globalThis.cancelAnimationFrame?.(frame);
    clearTimeout(timer);
  }
  return cancel;
}
