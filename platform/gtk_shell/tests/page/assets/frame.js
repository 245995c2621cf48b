// A subframe of the page's own origin: it has no runtime, and what it posts to the
// message handler directly is refused.
const handler = window.webkit && window.webkit.messageHandlers && window.webkit.messageHandlers.lumenquill;
const r = { runtime: 'lumenquill' in window, handler: !!handler };
if (handler) {
  r.reply = await handler.postMessage(JSON.stringify({ method: 'Echo', args: [1] })).then(JSON.parse, (e) => String(e));
}
parent.postMessage({ frame: r }, location.origin);
