// A small menu opened at the pointer and kept inside the window; a pointer press anywhere else
// or Escape closes it.
import { useEffect, useRef, type ReactNode } from 'react';
import './PopupMenu.css';

export interface PopupMenuProps {
  x: number;
  y: number;
  width: number;
  /** Room kept free to the right of and below the menu's corner, so it stays in the window. */
  room: { right: number; bottom: number };
  label: string;
  onClose: () => void;
  /** Presses on elements matching this leave the menu to their own click (a toggle button). */
  toggle?: string;
  children: ReactNode;
}

export function PopupMenu({ x, y, width, room, label, onClose, toggle, children }: PopupMenuProps) {
  const menu = useRef<HTMLDivElement>(null);
  const close = useRef(onClose);
  close.current = onClose;

  useEffect(() => {
    const onPress = (event: PointerEvent) => {
      const target = event.target as Element;
      if (menu.current?.contains(target) || (toggle && target.closest?.(toggle))) return;
      close.current();
    };
    const onKey = (event: KeyboardEvent) => {
      if (event.key === 'Escape') close.current();
    };
    window.addEventListener('pointerdown', onPress, true);
    window.addEventListener('keydown', onKey);
    menu.current?.querySelector<HTMLElement>('button:not(:disabled)')?.focus();
    return () => {
      window.removeEventListener('pointerdown', onPress, true);
      window.removeEventListener('keydown', onKey);
    };
  }, [toggle]);

  const left = Math.max(0, Math.min(x, window.innerWidth - room.right));
  const top = Math.max(0, Math.min(y, window.innerHeight - room.bottom));
  return (
    <div
      ref={menu}
      className="knb-popup-menu"
      role="menu"
      aria-label={label}
      style={{ left, top, width }}
      onContextMenu={(event) => event.preventDefault()}
    >
      {children}
    </div>
  );
}

export interface MenuItemProps {
  onSelect: () => void;
  danger?: boolean;
  disabled?: boolean;
  title?: string;
  children: ReactNode;
}

export function MenuItem({ onSelect, danger, disabled, title, children }: MenuItemProps) {
  return (
    <button
      type="button"
      role="menuitem"
      className={`knb-popup-item${danger ? ' knb-danger' : ''}`}
      disabled={disabled}
      title={title}
      onClick={onSelect}
    >
      {children}
    </button>
  );
}

export function MenuSeparator() {
  return <div className="knb-popup-separator" role="separator" />;
}
