// A dialog over a dimmed page: a click on the dimmed part (not on the panel) closes it, and so
// does Escape while it is the dialog on top.
import type { CSSProperties, ReactNode } from 'react';
import { useEscapeToClose } from './useEscapeToClose';
import './Modal.css';

export interface ModalProps {
  /** Called for a click outside the panel, and for Escape. */
  onClose: () => void;
  /** The panel's width in pixels; it never grows past the window. */
  width: number;
  /** The panel's largest height as a share of the window's height (0.85 = 85 %). */
  maxHeight?: number;
  /** The dimming's opacity of black; the palette's overlay colour when not given. */
  dim?: number;
  /** Stacking: higher layers open above lower ones (a prompt above a dialog). */
  layer?: number;
  label: string;
  className?: string;
  children: ReactNode;
}

export function Modal({
  onClose,
  width,
  maxHeight = 0.85,
  dim,
  layer = 1000,
  label,
  className,
  children,
}: ModalProps) {
  useEscapeToClose(onClose);
  const backdrop: CSSProperties = { zIndex: layer };
  if (dim !== undefined) backdrop.background = `rgba(0, 0, 0, ${dim})`;
  return (
    <div
      className="knb-modal-backdrop"
      style={backdrop}
      onMouseDown={(event) => {
        if (event.target === event.currentTarget) onClose();
      }}
    >
      <div
        className={`knb-modal${className ? ` ${className}` : ''}`}
        role="dialog"
        aria-modal="true"
        aria-label={label}
        style={{ width, maxHeight: `${maxHeight * 100}vh` }}
      >
        {children}
      </div>
    </div>
  );
}

/** The "Close" button at a dialog's bottom right. */
export function CloseFooter({ onClose }: { onClose: () => void }) {
  return (
    <div className="knb-modal-footer">
      <button type="button" className="knb-button" onClick={onClose}>
        Close
      </button>
    </div>
  );
}
