// The page's state, composed: the settings, the queue, the models and what is
// kept between runs, wired to the backend's events. Views read from here and
// change things only through its methods.
import { EVENTS, METHODS } from './contract.js';
import { clearDropMarks } from './drop-marks.js';
import { sortedLanguages } from './languages.js';
import { bannerText, refusalText } from './problems.js';
import { savedJobs } from './session.js';
import { withoutRepeats } from './words.js';
import { formatLocale, setLocale, t } from './i18n/index.svelte.js';
import { Drafts } from './state/drafts.svelte.js';
import { Models } from './state/models.svelte.js';
import { Persistence } from './state/persistence.svelte.js';
import { Queue } from './state/queue.svelte.js';
import { SaveAs } from './state/save-as.svelte.js';
import { Settings } from './state/settings.svelte.js';

// How long typing pauses before the draft of what a field holds is written.
export const DRAFT_DELAY_MS = 500;

export class Store {
  #errorText = $state('');
  #modelsOpen = $state(false);
  // An item whose unsaved corrections are asked about before `then` leaves them.
  /** @type {{ item: import('./state/queue-item.svelte.js').QueueItem, then: () => void } | null} */
  #leaving = $state.raw(null);
  // Drafts of unsaved corrections: per item, the timer of its next write and what was
  // typed in a field not yet kept; writes go one after another, so the last one wins.
  #draftTimers = new Map();
  #typed = new Map();
  #draftSeen = new Map();
  // Items with a draft written since their last save or discard.
  #drafted = new Set();
  #draftWrites = Promise.resolve();
  // The recogniser's languages as the backend names them; shown through `languages`.
  #languages = $state.raw([]);
  #shownLanguages = { key: null, list: [] };
  // What the desktop's locale asks for, most wanted first; [] until the backend says.
  #desktopLanguages = $state.raw([]);
  // The file types the backend offers to read, lower case; [] until it answers.
  #extensions = $state.raw([]);
  #bridge;
  #banner;
  #settings;
  #queue;
  #models;
  #persistence;
  #saveAs;
  #drafts;

  /** @param {import('./bridge.js').Bridge} bridge */
  constructor(bridge) {
    this.#bridge = bridge;
    this.platform = bridge.platform;
    const banner = { show: (e) => (this.#errorText = bannerText(e)), clear: () => (this.#errorText = '') };
    this.#banner = banner;
    this.#settings = new Settings();
    this.#queue = new Queue(bridge, banner);
    this.#models = new Models(bridge, (catalog) => this.#settings.autoPreset(catalog));
    this.#persistence = new Persistence(bridge);
    this.#saveAs = new SaveAs(bridge, banner);
    this.#drafts = new Drafts(bridge, banner);
  }

  get settings() {
    return this.#settings;
  }
  get queue() {
    return this.#queue;
  }
  get models() {
    return this.#models;
  }
  get saveAs() {
    return this.#saveAs;
  }
  get drafts() {
    return this.#drafts;
  }
  get errorText() {
    return this.#errorText;
  }
  get modelsOpen() {
    return this.#modelsOpen;
  }
  // Sorted and named in the interface language; the same array while neither changes.
  get languages() {
    const locale = formatLocale();
    const cached = this.#shownLanguages;
    if (cached.key !== this.#languages || cached.locale !== locale) {
      this.#shownLanguages = { key: this.#languages, locale, list: sortedLanguages(this.#languages, locale) };
    }
    return this.#shownLanguages.list;
  }
  get desktopLanguages() {
    return this.#desktopLanguages;
  }
  get extensions() {
    return this.#extensions;
  }
  get rejected() {
    return this.queue.rejected;
  }
  get jobs() {
    return this.queue.items;
  }
  get selectedId() {
    return this.queue.selectedId;
  }
  get selectedJob() {
    return this.queue.selected;
  }
  get newCount() {
    return this.queue.newCount;
  }
  get adding() {
    return this.queue.adding;
  }
  get batchIds() {
    return this.queue.batchIds;
  }
  get lastRate() {
    return this.queue.lastRate;
  }
  get catalog() {
    return this.models.catalog;
  }
  get downloads() {
    return this.models.downloads;
  }
  get modelNotice() {
    return this.models.notice;
  }
  get settingsProblem() {
    return this.settings.problem;
  }
  get leaving() {
    return this.#leaving;
  }

  start(win = globalThis.window) {
    this.loadDesktopLanguages();
    this.models.refresh();
    this.loadLanguages();
    this.loadExtensions();
    this.restore();
    const b = this.#bridge;
    b.on(EVENTS.TRANSCRIBE_EVENT, (p) => this.queue.event('event', p));
    b.on(EVENTS.TRANSCRIBE_RESULT, (p) => this.queue.event('result', p));
    b.on(EVENTS.TRANSCRIBE_ERROR, (p) => this.queue.event('error', p));
    b.on(EVENTS.TRANSCRIBE_CANCELED, (p) => this.queue.event('canceled', p));
    b.on(EVENTS.MEDIA_PROBED, (p) => this.queue.probed(p));
    b.on(EVENTS.MEDIA_DONE, (p) => this.queue.probesDone(p));
    this.models.listen(b);
    this.#keepDrafts();
    // Files handed to the program from outside (file manager, launcher, command line)
    // are taken exactly as a drop.
    b.on(EVENTS.FILES_OPENED, (p) => {
      if (Array.isArray(p?.paths) && p.paths.length > 0) this.addPaths(p.paths);
    });
    b.onFileDrop((_x, _y, paths) => {
      clearDropMarks(win?.document);
      if (Array.isArray(paths) && paths.length > 0) this.addPaths(paths);
    });
    // A drag that leaves the window never gets a drop, so its marking would stay.
    win?.addEventListener('mousemove', () => clearDropMarks(win.document));
    // Writes held back to keep a batch from writing every frame go out when the page
    // is going away or hidden.
    win?.addEventListener('pagehide', () => void this.saveNow());
    win?.document?.addEventListener('visibilitychange', () => {
      if (win.document.visibilityState === 'hidden') this.saveNow();
    });
  }

  // Sends the settings and list at once if a change is waiting; settles when the
  // backend has answered every write.
  saveNow() {
    return this.#persistence.flush();
  }

  async loadLanguages() {
    try {
      const list = await this.#bridge.call(METHODS.Languages);
      this.#languages = Array.isArray(list) ? list : [];
    } catch (e) {
      console.warn('Languages:', e);
      this.#languages = [];
    }
    this.settings.dropUnknownLanguage(this.#languages);
  }

  async loadDesktopLanguages() {
    try {
      const list = await this.#bridge.call(METHODS.DesktopLanguages);
      this.#desktopLanguages = Array.isArray(list) ? list.filter((l) => typeof l === 'string') : [];
    } catch (e) {
      console.warn('DesktopLanguages:', e);
    }
    this.applyLocale();
  }

  // The language picked in the page, else the desktop's.
  applyLocale() {
    setLocale(this.settings.uiLanguage || this.#desktopLanguages);
  }

  async loadExtensions() {
    try {
      const list = await this.#bridge.call(METHODS.MediaExtensions);
      this.#extensions = Array.isArray(list) ? list.filter((e) => typeof e === 'string') : [];
    } catch (e) {
      console.warn('MediaExtensions:', e);
    }
  }

  // Settings and list are saved only once the earlier session is restored, so the
  // defaults never overwrite it.
  async restore() {
    let session = null;
    try {
      session = await this.#persistence.load();
    } catch (e) {
      this.#banner.show(e);
    }
    this.settings.restore(session?.settings);
    this.applyLocale();
    const restored = this.queue.restore(session?.jobs);
    // What the file holds now; files dropped while it was read are saved at once.
    this.#persistence.keep(
      { SaveSettings: this.settings.record(), SaveJobs: savedJobs(restored) },
      () => ({ SaveSettings: this.settings.record(), SaveJobs: this.queue.record() }),
      (e) => this.#banner.show(e),
      () => this.queue.adding,
    );
    this.settings.dropUnknownLanguage(this.#languages);
    this.settings.autoPreset(this.models.catalog);
    // Only once the list is back, so each draft finds the item it corrects.
    await this.#drafts.load(this.queue.items);
  }

  refreshCatalog() {
    return this.models.refresh();
  }
  addPaths(paths) {
    return this.queue.add(paths);
  }
  async pickFiles() {
    let paths;
    try {
      paths = await this.#bridge.call(METHODS.PickMediaFiles);
    } catch (e) {
      this.#banner.show(e);
      return;
    }
    if (Array.isArray(paths) && paths.length > 0) await this.addPaths(paths);
  }
  dismissRejected(entry) {
    this.queue.dismissRejected(entry);
  }
  startNew() {
    if (this.settings.problem) return;
    this.queue.start(this.settings.forJob(), this.settings.filesAtOnce);
  }
  select(item) {
    const from = this.queue.selected;
    if (from && from !== item) this.#leave(from, () => this.queue.select(item));
    else this.queue.select(item);
  }
  cancelJob(item) {
    this.queue.cancel(item);
  }
  removeJob(item) {
    this.#leave(item, () => this.queue.remove(item));
  }
  clearFinished() {
    this.queue.clearFinished();
  }
  // Rewrites the run's own files with each repeated passage said once, through the
  // same save as corrections; a refusal (a file changed outside) is shown, nothing lost.
  async removeRepeats(item) {
    const r = item.result;
    if (!r?.textPath || !Array.isArray(r.segments) || !r.repeats?.length) return;
    const segments = withoutRepeats(r.segments, r.repeats);
    // Begun corrections take it as one more step, undoable like the others.
    if (item.editor) {
      item.editor.change(() => segments);
      await this.saveEdits(item);
      return;
    }
    try {
      const outcome = await this.#bridge.call(METHODS.SaveTranscript, { textPath: r.textPath, segments });
      if (outcome?.saved) item.rewritten(segments, outcome);
      else this.#banner.show(refusalText(outcome));
    } catch (e) {
      this.#banner.show(e);
    }
  }
  // Opens the item's "Save as…" menu (shown with its results); the editor calls this
  // too, when saving over the run's files is refused.
  openSaveAs(item) {
    if (!item || item.status !== 'done') return;
    this.queue.select(item);
    this.#saveAs.open(item);
  }
  closeSaveAs() {
    this.#saveAs.close();
  }
  saveTranscriptAs(item, format, options) {
    return this.#saveAs.save(item, format, options);
  }
  // 'Save transcripts to': a folder from the desktop's folder dialog; cancelling it
  // keeps what was chosen before.
  async chooseOutputFolder() {
    let folder;
    try {
      folder = await this.#bridge.call(METHODS.PickFolder);
    } catch (e) {
      this.#banner.show(e);
      return;
    }
    if (typeof folder === 'string' && folder !== '') this.settings.set('outputDir', folder);
  }
  saveNextToEachFile() {
    this.settings.set('outputDir', '');
  }
  restoreDraft(offer) {
    const item = this.#drafts.restore(offer);
    if (item) this.queue.select(item);
  }
  discardDraft(offer) {
    return this.#drafts.discard(offer);
  }
  keepDraftsForLater() {
    this.#drafts.later();
  }
  resetJob(item) {
    this.#leave(item, () => this.queue.reset(item));
  }

  // Corrections: begun on first change, saved over the run's own files, kept as a
  // draft (debounced) while unsaved, asked about before the item is left.
  edit(item) {
    return item.edit();
  }
  // What a field holds but has not yet kept, so the draft has it too.
  typing(item, segments) {
    this.#typed.set(item, segments);
    this.#scheduleDraft(item);
  }
  async saveEdits(item) {
    const edits = item.editor;
    const textPath = item.result?.textPath;
    if (!edits || !textPath || edits.saving || (!edits.unsaved && !edits.refused)) return false;
    clearTimeout(this.#draftTimers.get(item));
    this.#draftTimers.delete(item);
    this.#typed.delete(item);
    // A draft write still on its way must not land after the save has removed the draft.
    await this.#draftWrites;
    try {
      const outcome = await edits.save((segments) => this.#bridge.call(METHODS.SaveTranscript, { textPath, segments }));
      if (!outcome?.saved) return false;
      // The backend removes the draft with the save.
      this.#drafted.delete(item);
      item.rewritten(edits.segments, outcome);
      return true;
    } catch (e) {
      this.#banner.show(e);
      return false;
    }
  }
  /** @param {'save' | 'discard' | 'stay'} choice */
  async answerLeaving(choice) {
    const leaving = this.#leaving;
    if (!leaving) return;
    if (choice === 'stay') {
      this.#leaving = null;
      return;
    }
    if (choice === 'save' && !(await this.saveEdits(leaving.item))) {
      // Refused or failed: the corrections stay, and so does the item.
      this.#leaving = null;
      return;
    }
    if (choice === 'discard') this.#discard(leaving.item);
    this.#leaving = null;
    leaving.then();
  }
  #leave(item, then) {
    if (item.editor?.unsaved) this.#leaving = { item, then };
    else then();
  }
  #discard(item) {
    clearTimeout(this.#draftTimers.get(item));
    this.#draftTimers.delete(item);
    this.#typed.delete(item);
    item.dropEdits();
    this.#drafted.delete(item);
    const textPath = item.result?.textPath;
    if (textPath) this.#queueDraft(() => this.#bridge.call(METHODS.DiscardDraft, textPath));
  }
  #keepDrafts() {
    $effect.root(() => {
      $effect(() => {
        for (const item of this.queue.items) {
          const v = item.editor?.version;
          if (v === undefined || this.#draftSeen.get(item) === v) continue;
          this.#draftSeen.set(item, v);
          this.#typed.delete(item);
          // A kept change is written at once: a quit right after it must find the draft.
          this.#scheduleDraft(item, 0);
        }
      });
    });
  }
  #scheduleDraft(item, delay = DRAFT_DELAY_MS) {
    clearTimeout(this.#draftTimers.get(item));
    this.#draftTimers.set(
      item,
      setTimeout(() => {
        this.#draftTimers.delete(item);
        const textPath = item.result?.textPath;
        const edits = item.editor;
        const typed = this.#typed.get(item);
        if (!textPath || !(edits || typed)) return;
        if (typed || edits.unsaved) {
          const segments = typed ?? edits.segments;
          this.#drafted.add(item);
          this.#queueDraft(() => this.#bridge.call(METHODS.SaveDraft, { textPath, segments }));
        } else if (this.#drafted.delete(item)) this.#queueDraft(() => this.#bridge.call(METHODS.DiscardDraft, textPath));
      }, delay),
    );
  }
  #queueDraft(write) {
    this.#draftWrites = this.#draftWrites.then(write).catch((e) => console.warn('draft:', e));
  }
  choosePreset(id) {
    this.settings.choosePreset(id);
  }
  changeSetting(key, value) {
    this.settings.set(key, value);
    if (key === 'uiLanguage') this.applyLocale();
  }
  dismissError() {
    this.#banner.clear();
  }
  openModels() {
    this.#modelsOpen = true;
  }
  closeModels() {
    this.#modelsOpen = false;
  }
  startDownload(name) {
    this.models.download(name);
  }
  cancelDownload(name) {
    this.models.cancel(name);
  }
  deleteModel(name) {
    return this.models.remove(name, this.queue.items);
  }
  clearModelNotice() {
    this.models.clearNotice();
  }
  openModelFolder() {
    this.#bridge.call(METHODS.OpenModelFolder).catch((e) => this.#banner.show(e));
  }

  // The address the player loads the file from, or null when the backend will not
  // hand it out or the shell serves no media.
  async mediaSource(path) {
    try {
      const handle = await this.#bridge.call(METHODS.MediaHandle, path);
      return this.#bridge.mediaURL?.(handle) || null;
    } catch (e) {
      console.warn('MediaHandle:', e);
      return null;
    }
  }

  reveal(path) {
    this.#bridge.call(METHODS.RevealInFinder, path).catch((e) => this.#banner.show(e));
  }

  openFile(path) {
    this.#bridge.call(METHODS.OpenFile, path).catch((e) => this.#banner.show(e));
  }
}

export function createStore(bridge) {
  return new Store(bridge);
}
