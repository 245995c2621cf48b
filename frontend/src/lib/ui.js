// The two shared button looks; padding is left to each use.
export const primaryButton =
  'rounded-lg bg-blue-600 font-medium text-white transition-colors enabled:hover:bg-blue-500 disabled:opacity-50';

export const secondaryButton =
  'rounded-lg border border-zinc-300 text-zinc-600 transition-colors enabled:hover:bg-zinc-100 disabled:opacity-50 dark:border-zinc-600 dark:text-zinc-300 dark:enabled:hover:bg-zinc-700';

export const card = 'rounded-xl border border-zinc-200 bg-white dark:border-zinc-700 dark:bg-zinc-800';
