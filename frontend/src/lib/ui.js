// The shared button looks; padding is left to each use. Each look names every
// colour it has exactly once: adding a second look's classes to a first one
// would leave it to the stylesheet's order which of two hover colours wins.
const shape = 'rounded-lg transition-colors disabled:opacity-50';
const outline = `${shape} border border-zinc-300 text-zinc-600 dark:border-zinc-600 dark:text-zinc-300`;

export const primaryButton = `${shape} bg-blue-600 font-medium text-white enabled:hover:bg-blue-500`;

export const secondaryButton = `${outline} enabled:hover:bg-zinc-100 dark:enabled:hover:bg-zinc-700`;

// Secondary at rest, red under the pointer.
export const cancelButton = `${outline} enabled:hover:border-red-300 enabled:hover:bg-red-50 enabled:hover:text-red-700 dark:enabled:hover:bg-red-950 dark:enabled:hover:text-red-300`;

export const card = 'rounded-xl border border-zinc-200 bg-white dark:border-zinc-700 dark:bg-zinc-800';
