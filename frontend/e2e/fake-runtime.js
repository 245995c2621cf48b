// Runs inside the page before any page script (page.addInitScript), standing in
// for the shell's window.lumenquill. The test drives it through window.__fake:
// it emits backend events, drops files and reads the recorded calls.
export function installFakeRuntime(config) {
  const FORMATS = [
    ['txt', '.txt', 'Plain text'],
    ['timed', '.txt', 'Plain text with times'],
    ['srt', '.srt', 'SRT subtitles'],
    ['vtt', '.vtt', 'WebVTT subtitles'],
    ['json', '.json', 'JSON'],
    ['csv', '.csv', 'CSV (start, end, text)'],
    ['tsv', '.tsv', 'TSV (start, end, text)'],
    ['lrc', '.lrc', 'LRC lyrics'],
    ['md', '.md', 'Markdown'],
    ['html', '.html', 'HTML page'],
    ['docx', '.docx', 'Word document (DOCX)'],
    ['pdf', '.pdf', 'PDF document'],
  ];
  const listeners = new Map();
  const calls = [];
  let dropCallback = null;
  let jobs = 0;
  let batches = 0;
  const emitNow = (name, payload) => {
    for (const fn of listeners.get(name) ?? []) fn(JSON.parse(JSON.stringify(payload)));
  };
  const state = {
    catalog: config.catalog,
    probes: config.probes,
    picks: config.picks ?? [],
    media: config.media ?? {},
    session: config.session ?? { settings: null, jobs: [] },
    transcripts: config.transcripts ?? {},
    drafts: config.drafts ?? [],
    folders: config.folders ?? [],
    languages: config.languages ?? [
      { code: 'en', name: 'English' },
      { code: 'de', name: 'German' },
      { code: 'fr', name: 'French' },
      { code: 'el', name: 'Greek' },
      { code: 'ja', name: 'Japanese' },
    ],
  };
  const clone = (v) => (v === undefined ? undefined : JSON.parse(JSON.stringify(v)));
  const reply = (v) => new Promise((resolve) => setTimeout(() => resolve(clone(v)), 5));
  const fail = (text) => new Promise((_, reject) => setTimeout(() => reject(text), 5));

  window.lumenquill = {
    platform: config.platform,
    mediaBase: config.mediaBase,
    call(method, ...args) {
      calls.push({ method, args: clone(args) });
      switch (method) {
        case 'ModelCatalog':
          return reply(state.catalog);
        case 'ProbeMedia': {
          const p = state.probes[args[0]];
          if (!p) return fail(`stat ${args[0]}: no such file or directory`);
          if (p.error) return fail(p.error);
          return reply({ path: args[0], name: args[0].split('/').pop(), ...p });
        }
        // Each file reported a moment after the batch's id, in order, as the backend
        // does when its probes answer; a probe with error (and kind) is a refusal.
        case 'ProbeMediaFiles': {
          const batch = `batch-${++batches}`;
          const paths = args[0];
          setTimeout(() => {
            for (const path of paths) {
              const name = path.split('/').pop();
              const p = state.probes[path];
              if (!p) emitNow('media:probed', { batch, path, name, error: `stat ${path}: no such file or directory`, kind: 'unreadable' });
              else if (p.error) emitNow('media:probed', { batch, path, name, error: p.error, ...(p.kind ? { kind: p.kind } : {}) });
              else emitNow('media:probed', { batch, path, info: { path, name, ...p } });
            }
            emitNow('media:done', { batch });
          }, 10);
          return reply(batch);
        }
        case 'MediaExtensions':
          return reply(config.extensions ?? ['mp3', 'wav', 'm4a', 'flac', 'ogg', 'opus', 'mp4', 'mov', 'mkv', 'avi']);
        case 'ModelFolder':
          return reply('/home/me/.config/Lumenquill/models');
        case 'OpenModelFolder':
          return reply(null);
        case 'PickMediaFiles':
          return reply(state.picks.shift() ?? []);
        case 'StartTranscription':
          jobs += 1;
          return reply(`00000000-0000-4000-8000-${String(jobs).padStart(12, '0')}`);
        case 'RevealInFinder':
          return args[0].trim() ? reply(null) : fail('no path to reveal');
        case 'MediaHandle':
          return state.media[args[0]] ? reply(state.media[args[0]]) : fail(`not a file of the list: "${args[0]}"`);
        case 'Languages':
          return reply(state.languages);
        case 'DesktopLanguages':
          return reply(config.desktopLanguages ?? []);
        case 'LoadSession':
          return reply(state.session);
        case 'SaveSettings':
          state.session = { ...state.session, settings: clone(args[0]) };
          return reply(null);
        case 'SaveJobs':
          state.session = { ...state.session, jobs: clone(args[0]) };
          return reply(null);
        case 'ReopenResult': {
          const t = state.transcripts[args[0]];
          return t ? reply(t) : fail(`open ${args[0]}: no such file or directory`);
        }
        // The backend's formats; the save dialog is answered as if the user took the
        // offered name in the transcript's folder.
        case 'ExportFormats':
          return reply(FORMATS.map(([name, ext, label]) => ({ name, ext, label })));
        case 'SaveTranscriptAs': {
          const { inputPath, textPath, format } = args[0];
          const ext = FORMATS.find((f) => f[0] === format)?.[1] ?? '.txt';
          const dir = (textPath || inputPath).slice(0, (textPath || inputPath).lastIndexOf('/'));
          const stem = inputPath.slice(inputPath.lastIndexOf('/') + 1).replace(/\.[^.]*$/, '');
          return reply({ path: `${dir}/${stem}${ext}`, format });
        }
        case 'PickFolder':
          return reply(state.folders.shift() ?? '');
        case 'Drafts':
          return reply(state.drafts);
        case 'DiscardDraft':
          state.drafts = state.drafts.filter((d) => d.textPath !== args[0]);
          return reply(null);
        case 'NotifyQueueFinished':
        case 'OpenFile':
        case 'DownloadModel':
        case 'CancelModelDownload':
        case 'CancelTranscription':
          return reply(null);
        default:
          return fail(`unknown method ${method}`);
      }
    },
    on(name, fn) {
      if (!listeners.has(name)) listeners.set(name, []);
      listeners.get(name).push(fn);
    },
    onFileDrop(cb) {
      dropCallback = cb;
    },
  };

  window.__fake = {
    calls,
    callsOf: (method) => calls.filter((c) => c.method === method).map((c) => c.args),
    emit(name, payload) {
      for (const fn of listeners.get(name) ?? []) fn(clone(payload));
    },
    drop(paths) {
      dropCallback?.(100, 100, paths);
    },
    session: () => clone(state.session),
    install(name) {
      state.catalog = state.catalog.map((m) => (m.name === name ? { ...m, installed: true } : m));
    },
    jobId: (n) => `00000000-0000-4000-8000-${String(n).padStart(12, '0')}`,
  };
}
