// The parameter types as entries that append a new parameter block, by a click or by dragging
// the entry onto the canvas.
import { PALETTE, SIDE_HINT_TYPES, type ParamType } from './editorRules';
import './ParamPalette.css';

/** The drag data type of a palette entry; the canvas accepts drops of it. */
export const PALETTE_DRAG_TYPE = 'application/x-knb-action';

export interface ParamPaletteProps {
  onAppend(type: ParamType): void;
}

export function ParamPalette({ onAppend }: ParamPaletteProps) {
  return (
    <div className="knb-palette">
      <div className="knb-palette-hint">Tap to append an input block to the canvas</div>
      {PALETTE.map((entry) => (
        <button
          key={entry.type}
          type="button"
          className="knb-palette-entry"
          title={entry.tooltip}
          draggable
          onClick={() => onAppend(entry.type)}
          onDragStart={(event) => {
            event.dataTransfer.setData(PALETTE_DRAG_TYPE, entry.type);
            event.dataTransfer.effectAllowed = 'copy';
          }}
          onDragEnd={(event) => {
            if (event.dataTransfer.dropEffect !== 'none') onAppend(entry.type);
          }}
        >
          <span aria-hidden="true">{entry.icon}</span>
          <span>{entry.type}</span>
        </button>
      ))}
      <div className="knb-palette-side-hint" data-palette-side-hint="">
        {SIDE_HINT_TYPES.map((type) => (
          <div key={type}>{PALETTE.find((entry) => entry.type === type)?.tooltip}</div>
        ))}
      </div>
    </div>
  );
}
