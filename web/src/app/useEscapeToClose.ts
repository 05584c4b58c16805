// Escape closes the dialog on top. Open dialogs register here in the order they open, and only
// the one opened last answers an Escape that nothing inside it took for itself (an option list
// or a prompt's field closes on its own Escape and passes it on no further).
import { useEffect, useRef } from 'react';

type CloseRef = { current: () => void };

const openDialogs: CloseRef[] = [];

function onKeyDown(event: KeyboardEvent): void {
  if (event.key !== 'Escape' || event.defaultPrevented) return;
  const top = openDialogs.at(-1);
  if (!top) return;
  event.preventDefault();
  top.current();
}

/** Registers an open dialog: while it is the top one, Escape calls `onClose`. */
export function useEscapeToClose(onClose: () => void): void {
  const close = useRef(onClose);
  close.current = onClose;
  useEffect(() => {
    if (openDialogs.length === 0) window.addEventListener('keydown', onKeyDown);
    openDialogs.push(close);
    return () => {
      openDialogs.splice(openDialogs.indexOf(close), 1);
      if (openDialogs.length === 0) window.removeEventListener('keydown', onKeyDown);
    };
  }, []);
}
