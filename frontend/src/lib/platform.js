// User-visible words that name the host system. Only macOS gets "Mac"/"Finder".
const MAC = {
  staysLocal: 'Everything stays on your Mac',
  keepUsing: 'You can keep using your Mac — this runs in the background',
  reveal: 'Show in Finder',
};

const NEUTRAL = {
  staysLocal: 'Everything stays on your computer',
  keepUsing: 'You can keep using your computer — this runs in the background',
  reveal: 'Show in file manager',
};

export function platformWords(platform) {
  return platform === 'darwin' ? MAC : NEUTRAL;
}
