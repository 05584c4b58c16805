// A mouse click on a tile or a schedule row presses its button only once it is known not to be
// the first half of a double-click, which opens the editor instead: the press waits for the
// double-click interval, and the second click of a double-click cancels it. A click that no
// pointer made (Enter or Space on a focused control) presses at once.
import { useCallback, useEffect, useRef } from 'react';

/** How long a mouse click waits for a second one before it presses. */
export const DOUBLE_CLICK_MS = 250;

/**
 * What a click does, by the browser's count of clicks in a row (`detail`): 0 for a click made
 * by the keyboard, 1 for a first click, 2 and more for the clicks of a double-click.
 */
export function clickIntent(detail: number): 'press' | 'wait' | 'cancel' {
  if (detail <= 0) return 'press';
  return detail === 1 ? 'wait' : 'cancel';
}

/**
 * The click handler of one control: `click(event, press)` runs `press` now, after the
 * double-click interval, or not at all, as `clickIntent` says. A press still waiting when the
 * control goes away is dropped.
 */
export function useSingleClick(): (event: { detail: number }, press: () => void) => void {
  const timer = useRef<ReturnType<typeof setTimeout> | null>(null);
  const cancel = useCallback(() => {
    if (timer.current !== null) clearTimeout(timer.current);
    timer.current = null;
  }, []);
  useEffect(() => cancel, [cancel]);
  return useCallback(
    (event, press) => {
      cancel();
      const intent = clickIntent(event.detail);
      if (intent === 'press') press();
      else if (intent === 'wait') {
        timer.current = setTimeout(() => {
          timer.current = null;
          press();
        }, DOUBLE_CLICK_MS);
      }
    },
    [cancel],
  );
}
