// "just now", "5 min ago", "3 hr ago", "2 d ago": how long ago a notification came.

/** The age of a time text at `now`; the empty text when the text is not a time. */
export function relativeAge(time: string | undefined, now: number = Date.now()): string {
  const at = Date.parse(time ?? '');
  if (Number.isNaN(at)) return '';
  const seconds = Math.max(0, Math.round((now - at) / 1000));
  if (seconds < 60) return 'just now';
  if (seconds < 3_600) return `${Math.floor(seconds / 60)} min ago`;
  if (seconds < 86_400) return `${Math.floor(seconds / 3_600)} hr ago`;
  return `${Math.floor(seconds / 86_400)} d ago`;
}
