import { describe, expect, it } from 'vitest';
import {
  SpeedMeter,
  deleteRefusal,
  diskUsed,
  failureTitle,
  failureWords,
  formatSpeed,
  progressText,
} from '../src/lib/downloads.js';
import { formatSize, formatTimeLeft as timeLeftMs } from '../src/lib/format.js';

// A download's numbers: sizes in whole megabytes from 100 MB, time left to the second.
const formatBytes = (bytes) => formatSize(bytes, { coarse: true });
const formatTimeLeft = (seconds) => timeLeftMs(seconds * 1000, { seconds: true });

const MB = 1024 * 1024;
const GB = 1024 * MB;

describe('download numbers', () => {
  it.each([
    [formatBytes, 0, '0 B'],
    [formatBytes, 150 * 1024, '150 KB'],
    [formatBytes, 24.5 * MB, '24.5 MB'],
    [formatBytes, 312 * MB + 400 * 1024, '312 MB'],
    [formatBytes, 1081140203, '1.01 GB'],
    [formatBytes, -1, ''],
    [formatSpeed, 0, ''],
    [formatSpeed, 300, '1 KB/s'],
    [formatSpeed, 512 * 1024, '512 KB/s'],
    [formatSpeed, 2.25 * MB, '2.3 MB/s'],
    [formatSpeed, 24 * MB, '24 MB/s'],
    [formatTimeLeft, 3, 'a few seconds left'],
    [formatTimeLeft, 27.2, 'about 30 s left'],
    [formatTimeLeft, 150, 'about 3 min left'],
    [formatTimeLeft, 3600 + 5 * 60, 'about 1 h 5 min left'],
    [formatTimeLeft, 7200, 'about 2 h left'],
    [formatTimeLeft, Infinity, ''],
  ])('%o(%d) → %s', (fn, value, want) => {
    expect(fn(value)).toBe(want);
  });

  it.each([
    ['before the first byte', { received: 0, total: GB }, 'Connecting…'],
    ['no speed yet', { received: 312 * MB, total: 1081140203 }, '312 MB of 1.01 GB'],
    [
      'speed and time left',
      { received: 312 * MB, total: 1081140203, bytesPerSec: 24 * MB },
      '312 MB of 1.01 GB · 24 MB/s · about 30 s left',
    ],
    ['no total', { received: 5 * MB, total: 0, bytesPerSec: MB }, '5.0 MB · 1.0 MB/s'],
    ['all there', { received: GB, total: GB, bytesPerSec: MB }, '1.00 GB of 1.00 GB · 1.0 MB/s'],
  ])('progress %s', (_, entry, want) => {
    expect(progressText(entry)).toBe(want);
  });
});

describe('speed over the last few seconds', () => {
  it('measures the recent window and starts over when the count falls', () => {
    const m = new SpeedMeter();
    m.add(0, 0);
    expect(m.bytesPerSec()).toBe(0);
    m.add(200, MB);
    expect(m.bytesPerSec()).toBe(0); // too short a span to mean anything
    m.add(1000, 10 * MB);
    expect(m.bytesPerSec()).toBe(10 * MB);
    // A slow stretch long after: the fast start no longer counts.
    for (let t = 2000; t <= 12000; t += 1000) m.add(t, 10 * MB + ((t - 1000) / 1000) * MB);
    expect(m.bytesPerSec()).toBe(MB);
    // The server started the file over.
    m.add(13000, 2 * MB);
    expect(m.bytesPerSec()).toBe(0);
    m.add(14000, 4 * MB);
    expect(m.bytesPerSec()).toBe(2 * MB);
  });
});

describe('failures in plain words', () => {
  it.each([
    ['unreachable', 'Could not reach the model server — check your internet connection'],
    ['interrupted', 'The download was interrupted — try again to continue'],
    ['damaged', 'The downloaded file was damaged (checksum mismatch)'],
    ['', 'The download did not succeed'],
  ])('%s', (kind, want) => {
    expect(failureWords({ status: 'error', kind, error: 'technical text' })).toBe(want);
  });

  it('names the space needed and free', () => {
    const e = { kind: 'disk_space', neededBytes: 1081140203, freeBytes: 300 * MB };
    expect(failureWords(e)).toBe('Not enough disk space: 1.01 GB needed, 300 MB free');
  });

  it('a repeated failure says so', () => {
    expect(failureTitle({ attempt: 1 })).toBe('Download failed');
    expect(failureTitle({ attempt: 3 })).toBe('Download failed again (try 3)');
  });
});

describe('the Models section', () => {
  it('adds up what installed models take, preferring the size on disk', () => {
    const catalog = [
      { name: 'tiny', sizeBytes: 100, installed: true },
      { name: 'base', sizeBytes: 200, installed: true, diskBytes: 150 },
      { name: 'small', sizeBytes: 400, installed: false, diskBytes: 0 },
    ];
    expect(diskUsed(catalog)).toBe(250);
    expect(diskUsed([])).toBe(0);
  });

  const item = (name, status, modelName) => ({ name, status, settings: modelName ? { modelName } : null });
  it.each([
    ['nothing needs it', [item('a.mp3', 'done', 'base'), item('b.mp3', 'new')], ''],
    ['queued', [item('a.mp3', 'queued', 'base')], 'base is in use: “a.mp3” is queued with it'],
    ['running', [item('a.mp3', 'running', 'base')], 'base is in use: “a.mp3” is transcribing with it'],
    ['other model', [item('a.mp3', 'running', 'tiny')], ''],
  ])('deleting base when %s', (_, jobs, want) => {
    expect(deleteRefusal('base', jobs)).toBe(want);
  });
});
