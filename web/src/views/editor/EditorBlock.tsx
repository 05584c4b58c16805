// A card on the editor's canvas: a coloured icon chip, a title, an optional remove button and
// its fields.
import type { ReactNode } from 'react';
import './EditorBlock.css';

export interface EditorBlockProps {
  title: string;
  icon: string;
  /** The chip's colour. */
  color: string;
  onRemove?: () => void;
  children: ReactNode;
}

export function EditorBlock({ title, icon, color, onRemove, children }: EditorBlockProps) {
  return (
    <section className="knb-block">
      <header className="knb-block-head">
        <span className="knb-block-chip" style={{ background: color }} aria-hidden="true">
          {icon}
        </span>
        <span className="knb-block-title">{title}</span>
        {onRemove && (
          <button
            type="button"
            className="knb-block-remove"
            title="Remove this block"
            onClick={onRemove}
          >
            ✕
          </button>
        )}
      </header>
      <div className="knb-block-body">{children}</div>
    </section>
  );
}
