// Corrections left unsaved by an earlier run (a crash, or a quit that kept them),
// offered back at start: restoring puts them on their item as unsaved edits,
// discarding removes the backend's copy.
import { METHODS } from '../contract.js';

/**
 * @typedef {object} DraftOffer
 * @property {import('../contract.js').Draft} draft
 * @property {import('./queue-item.svelte.js').QueueItem | null} item the finished item it corrects; null when it is no longer in the list or its transcript is gone
 */

export class Drafts {
  /** @type {DraftOffer[]} */
  #offers = $state.raw([]);
  #bridge;
  #banner;

  constructor(bridge, banner) {
    this.#bridge = bridge;
    this.#banner = banner;
  }

  get offers() {
    return this.#offers;
  }

  /** Asks for the drafts and pairs each with the item whose transcript it corrects. */
  async load(items) {
    let drafts;
    try {
      drafts = await this.#bridge.call(METHODS.Drafts);
    } catch (e) {
      console.warn('Drafts:', e);
      return;
    }
    if (!Array.isArray(drafts)) return;
    this.#offers = drafts
      .filter((d) => d && typeof d.textPath === 'string' && Array.isArray(d.segments))
      .sort((a, b) => (b.savedAt ?? 0) - (a.savedAt ?? 0))
      .map((draft) => ({
        draft,
        // A transcript that is gone cannot be shown, so there is nothing to restore into.
        item: items.find((i) => i.status === 'done' && !i.missing && i.result?.textPath === draft.textPath) ?? null,
      }));
  }

  #drop(offer) {
    this.#offers = this.#offers.filter((o) => o !== offer);
  }

  /** @param {DraftOffer} offer */
  restore(offer) {
    if (!offer.item || !this.#offers.includes(offer)) return null;
    offer.item.edits = offer.draft.segments;
    this.#drop(offer);
    return offer.item;
  }

  /** @param {DraftOffer} offer */
  async discard(offer) {
    if (!this.#offers.includes(offer)) return false;
    try {
      await this.#bridge.call(METHODS.DiscardDraft, offer.draft.textPath);
    } catch (e) {
      this.#banner.show(e);
      return false;
    }
    this.#drop(offer);
    return true;
  }

  /** The offer stays for next start; only this run stops asking. */
  later() {
    this.#offers = [];
  }
}
