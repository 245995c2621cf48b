// One item's corrections as the page holds them: the versions of its segments, which
// one its files hold, and why the last save was refused, if it was.
import { History } from '../editor.js';
import { t } from '../i18n/index.svelte.js';

export class Edits {
  #history;
  // Bumped on every move along the history: the one signal views and drafts follow.
  #version = $state(0);
  #refused = $state('');
  #saving = $state(false);

  /**
   * @param {import('../contract.js').Segment[]} segments
   * @param {{ unsaved?: boolean }} [options] unsaved: segments the files do not hold
   *   (a draft kept from an earlier run)
   */
  constructor(segments, { unsaved = false } = {}) {
    this.#history = new History(segments);
    if (unsaved) this.#history.savedAt = -1;
  }

  get version() {
    return this.#version;
  }
  get segments() {
    this.#version;
    return this.#history.segments;
  }
  get unsaved() {
    this.#version;
    return this.#history.unsaved;
  }
  get canUndo() {
    this.#version;
    return this.#history.canUndo;
  }
  get canRedo() {
    this.#version;
    return this.#history.canRedo;
  }
  // The message of a refused save (the files changed outside), until the next change or save.
  get refused() {
    return this.#refused;
  }
  get saving() {
    return this.#saving;
  }

  /**
   * A change made of the current segments; false when it could not be made.
   * @param {(segments: import('../contract.js').Segment[]) => import('../contract.js').Segment[] | null} change
   */
  change(change) {
    if (!this.#history.apply(change(this.#history.segments))) return false;
    this.#moved();
    return true;
  }
  undo() {
    if (this.#history.undo()) this.#moved();
  }
  redo() {
    if (this.#history.redo()) this.#moved();
  }
  #moved() {
    this.#version++;
    this.#refused = '';
  }

  /**
   * Saves the current version through save; what was typed meanwhile stays unsaved.
   * @param {(segments: import('../contract.js').Segment[]) => Promise<import('../contract.js').SaveOutcome>} save
   */
  async save(save) {
    const at = this.#history.at;
    const segments = this.#history.segments;
    this.#saving = true;
    try {
      const outcome = await save(segments);
      if (outcome?.saved) {
        // Still in the line unless an undo and a new change replaced it meanwhile.
        if (this.#history.versions[at] === segments) this.#history.savedAt = at;
        this.#refused = '';
        this.#version++;
      } else this.#refused = outcome?.message || t('editor.notSaved');
      return outcome;
    } finally {
      this.#saving = false;
    }
  }
}
