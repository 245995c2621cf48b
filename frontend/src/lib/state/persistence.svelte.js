// What the backend keeps between runs: read once at start-up, then every record
// written again whenever it changes, and only then.
export class Persistence {
  #bridge;
  // The last text sent per save operation, so an unchanged value is not written again.
  #lastSaved = new Map();

  constructor(bridge) {
    this.#bridge = bridge;
  }

  load() {
    return this.#bridge.call('LoadSession');
  }

  // held: what the file holds now, by save operation. records(): the same
  // operations with the values as they are; read inside an effect, so any change
  // to what they are made of saves them. A failed write goes to onError.
  keep(held, records, onError) {
    for (const [method, value] of Object.entries(held)) this.#lastSaved.set(method, JSON.stringify(value));
    return $effect.root(() => {
      $effect(() => {
        for (const [method, value] of Object.entries(records())) this.#save(method, value, onError);
      });
    });
  }

  #save(method, value, onError) {
    const text = JSON.stringify(value);
    if (text === this.#lastSaved.get(method)) return;
    this.#lastSaved.set(method, text);
    this.#bridge.call(method, value).catch(onError);
  }
}
