// The shell marks the element under a drag with this class; the page takes it
// off again, since a drag that ends or leaves the window does not.
export const DROP_ACTIVE_CLASS = 'lumenquill-drop-target-active';

export function clearDropMarks(doc) {
  if (!doc) return;
  const marked = doc.getElementsByClassName(DROP_ACTIVE_CLASS);
  // The collection is live: removing the class shrinks it.
  while (marked.length > 0) marked[0].classList.remove(DROP_ACTIVE_CLASS);
}
