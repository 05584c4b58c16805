// The copy of a dragged tile that follows the pointer, and the slot where it would land.
import { forwardRef } from 'react';
import { tileStyle, type PageButton } from '../../model';
import { TileIcon } from '../icons/TileIcon';
import { buttonTitle, iconValue } from '../library/buttonFacts';
import type { Point } from './dragRules';
import './DragGhost.css';

export interface DragGhostProps {
  button: PageButton;
  width: number;
  height: number;
  /** Where it starts; the drag moves it from there. */
  at: Point;
}

export const DragGhost = forwardRef<HTMLDivElement, DragGhostProps>(function DragGhost(
  { button, width, height, at },
  ref,
) {
  const { folder, def } = button;
  return (
    <div
      ref={ref}
      className="knb-drag-ghost"
      aria-hidden="true"
      style={{ ...tileStyle(def), width, minHeight: height, translate: `${at.x}px ${at.y}px` }}
    >
      <TileIcon folder={folder} buttonId={def.id} value={iconValue(def)} />
      <span className="knb-tile-title">{buttonTitle(def)}</span>
    </div>
  );
});

export function DropPlaceholder() {
  return <div className="knb-drop-placeholder" data-drop-placeholder aria-hidden="true" />;
}
