import { describe, expect, it, vi } from 'vitest';
import { createBridge } from '../src/lib/bridge.js';

describe('bridge', () => {
  it('without a shell runtime, calls reject with a clear message and subscriptions are harmless', async () => {
    const b = createBridge(undefined);
    await expect(b.call('ModelCatalog')).rejects.toBe('The Lumenquill backend is not available in this window');
    expect(() => b.on('model:done', () => {})).not.toThrow();
    expect(() => b.onFileDrop(() => {})).not.toThrow();
  });

  it('passes calls, events and drops through to the runtime', async () => {
    const runtime = {
      platform: 'darwin',
      call: vi.fn(async (m, ...args) => ({ m, args })),
      on: vi.fn(),
      onFileDrop: vi.fn(),
    };
    const b = createBridge(runtime);
    expect(b.platform).toBe('darwin');
    await expect(b.call('ProbeMedia', '/a.mp3')).resolves.toEqual({ m: 'ProbeMedia', args: ['/a.mp3'] });
    const fn = () => {};
    b.on('transcribe:event', fn);
    b.onFileDrop(fn);
    expect(runtime.on).toHaveBeenCalledWith('transcribe:event', fn);
    expect(runtime.onFileDrop).toHaveBeenCalledWith(fn);
  });

  it.each([
    ['a plain string', () => Promise.reject('no path to reveal'), 'no path to reveal'],
    ['an Error', () => Promise.reject(new Error('dialog failed')), 'dialog failed'],
    ['a synchronous throw', () => {
      throw new Error('bridge gone');
    }, 'bridge gone'],
  ])('a rejection with %s reaches the page as its message text', async (_, call, text) => {
    await expect(createBridge({ call }).call('RevealInFinder', '')).rejects.toBe(text);
  });

  it('a rejection that names its problem keeps the kind and reads as its message', async () => {
    const call = () => Promise.reject({ message: 'stat /m/a.mp3: no such file or directory', kind: 'unreadable' });
    const e = await createBridge({ call }).call('ProbeMedia', '/m/a.mp3').catch((x) => x);
    expect(e.kind).toBe('unreadable');
    expect(String(e)).toBe('stat /m/a.mp3: no such file or directory');
  });

  it('media addresses come from the runtime base with the handle encoded, and are empty without one', () => {
    const call = () => null;
    expect(createBridge({ call, mediaBase: 'http://127.0.0.1:4711/media/' }).mediaURL('a/b c')).toBe(
      'http://127.0.0.1:4711/media/a%2Fb%20c',
    );
    expect(createBridge({ call }).mediaURL('h')).toBe('');
    expect(createBridge({ call, mediaBase: 'http://x/' }).mediaURL('')).toBe('');
    expect(createBridge(undefined).mediaURL('h')).toBe('');
  });
});
