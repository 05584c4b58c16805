// A change to the notifications list made from a button: busy while it runs, then the list is
// read again. A failed change is not shown: the list as read again tells what happened.
import { useState } from 'react';

export function useBusyAction(
  reload: () => Promise<void>,
): [boolean, (change: () => Promise<unknown>) => Promise<void>] {
  const [busy, setBusy] = useState(false);
  const act = async (change: () => Promise<unknown>) => {
    setBusy(true);
    try {
      await change();
    } catch {
      // Left to the reload.
    }
    await reload();
    setBusy(false);
  };
  return [busy, act];
}
