import { describe, expect, it } from 'vitest';
import { PROBLEM_KINDS, cleanText, explain, rejectionLine } from '../src/lib/problems.js';

describe('a sentence for every kind of failure', () => {
  // The backend's names (lq::Problem) the page must explain, plus its own "interrupted".
  const kinds = [
    'not_media', 'no_sound', 'damaged', 'codec', 'unreadable', 'permission_denied', 'folder_not_writable',
    'disk_full', 'out_of_memory', 'model_damaged', 'unknown_language', 'tool_missing', 'canceled', 'interrupted',
  ];
  it('knows each of them', () => {
    expect([...PROBLEM_KINDS].sort()).toEqual([...kinds].sort());
  });

  it.each([
    ['not_media', 'Not really audio.mp3 is not an audio or video file that can be read.', '', false],
    ['no_sound', 'Screen capture.mp4 has no sound track, so there is nothing to transcribe.', '', false],
    ['damaged', 'Screen capture.mp4 is damaged or cut off.', 'If you have another copy of it, add that one.', false],
    ['codec', 'The sound in Screen capture.mp4 is stored in a way that cannot be decoded.', 'Convert it to a common format such as MP3 or WAV and add it again.', false],
    ['unreadable', 'Screen capture.mp4 is gone or could not be read.', 'Check that it is still there and its drive is connected.', true],
    ['disk_full', 'The disk is full.', 'Free some space, then try again.', true],
    ['out_of_memory', 'The computer ran out of memory and the system stopped the transcription.', 'Close other programs or choose the Fast preset, then try again.', true],
    ['model_damaged', 'The model file is damaged or is not a model.', 'Delete it in Manage models and download it again.', true],
    ['unknown_language', 'The spoken language chosen in Advanced options is not one the model knows.', 'Choose another language, or leave it to be detected.', true],
    ['interrupted', 'Interrupted — start again.', 'Lumenquill was quit while this file was being transcribed.', true],
  ])('%s', (kind, sentence, todo, retry) => {
    const name = kind === 'not_media' ? 'Not really audio.mp3' : 'Screen capture.mp4';
    expect(explain(kind, name)).toEqual({ sentence, todo, retry });
  });

  it('every sentence is one sentence that names no tool and ends with a full stop', () => {
    for (const kind of kinds) {
      const { sentence, todo } = explain(kind, 'a.mp3');
      expect(sentence).toMatch(/^[A-Z\u00C0-\u024Fa-z0-9].*\.$/);
      expect(`${sentence} ${todo}`).not.toMatch(/ffmpeg|ffprobe|whisper|exec|context/i);
    }
  });

  it('without a kind, that it failed, and where the rest is', () => {
    expect(explain('', 'a.mp3')).toEqual({
      sentence: 'a.mp3 could not be transcribed.',
      todo: 'Show details says what the tools reported.',
      retry: true,
    });
  });
});

describe('texts the page shows', () => {
  it.each([
    ['StartTranscription: only one job at a time', 'only one job at a time'],
    ['exec: "whisper-cli": executable file not found', '"whisper-cli": executable file not found'],
    ['context canceled', 'Canceled.'],
    ['ffmpeg failed: conversion stopped: context canceled', 'conversion stopped: canceled'],
    [
      'could not read duration of Not really audio.mp3: [mp3 @ 0x56514a1b5840] Format mp3 detected only with low score of 1, misdetection possible!',
      'could not read duration of Not really audio.mp3: Format mp3 detected only with low score of 1, misdetection possible!',
    ],
    ['OpenFile: only transcript files written by this program can be opened: /x', 'only transcript files written by this program can be opened: /x'],
    ['tiny is in use by a running transcription', 'tiny is in use by a running transcription'],
  ])('%s', (raw, shown) => {
    expect(cleanText(raw)).toBe(shown);
  });
});

describe('a line per file not added', () => {
  it.each([
    ['a kind: its sentence and what to do', 'b.avi', 'damaged', 'x', 'b.avi is damaged or cut off. If you have another copy of it, add that one.'],
    ['no kind: the first line of the cleaned text', 'c.mp3', '', 'ffprobe: [mp3 @ 0xdeadbeef12] Invalid data found\nmore', 'c.mp3 was not added: Invalid data found'],
    ['no kind and no text', 'c.mp3', '', '', 'c.mp3 could not be read.'],
  ])('%s', (_, name, kind, error, line) => {
    expect(rejectionLine(name, kind, error)).toBe(line);
  });
});
