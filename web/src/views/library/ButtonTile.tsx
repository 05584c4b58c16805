// One button of the grid: the tile that presses it, with its run-now and menu buttons and its
// unread count over it. Drawn again only when something it shows changes.
import { memo, type CSSProperties, type PointerEvent as ReactPointerEvent } from 'react';
import { buttonEnabled, runModeWord, tileStyle, type PageButton } from '../../model';
import { TileIcon } from '../icons/TileIcon';
import { UnreadBadge } from '../notifications/UnreadBadge';
import { buttonPath, buttonTitle, iconValue, tagsText, tileKey } from './buttonFacts';
import { useSingleClick } from './useSingleClick';
import './ButtonTile.css';

/** What a tile asks of the view; one object for all tiles, so tiles need not be drawn again. */
export interface TileHandlers {
  press(button: PageButton): void;
  edit(button: PageButton): void;
  /** Opens the tile's menu at a point, or closes it when it is open. */
  toggleMenu(button: PageButton, x: number, y: number): void;
  openMenu(button: PageButton, x: number, y: number): void;
  hover(key: string | null): void;
  pointerDown(event: ReactPointerEvent, button: PageButton): void;
  /** Whether this click ends a drag (and is to be ignored). */
  endsDrag(): boolean;
}

export interface ButtonTileProps {
  button: PageButton;
  busy: boolean;
  /** The button's service runs (a press stops it). */
  running: boolean;
  /** A one-shot run of the button is in progress (a press starts another). */
  inProgress: boolean;
  hovered: boolean;
  dragged: boolean;
  unread: number;
  handlers: TileHandlers;
}

export function menuToggleKey(button: PageButton): string {
  return `tile:${tileKey(button)}`;
}

/** The tile's tooltip: where it lives, and how to edit or re-enable it. */
export function tileTooltip(button: PageButton): string {
  return buttonEnabled(button.def)
    ? `${buttonPath(button)} — double-click to edit`
    : `${buttonPath(button)} — disabled (enabled: false). Right-click or ••• → Edit to enable it again.`;
}

/**
 * The label of a busy tile (a service stopping or starting, a run not yet seen in progress),
 * else its title.
 */
export function tileLabel(
  button: PageButton,
  busy: boolean,
  running: boolean,
  inProgress: boolean,
): string {
  if (busy && !inProgress) return running ? 'Stopping…' : 'Starting…';
  return buttonTitle(button.def);
}

/** The state line under the label, if any: only a running service offers a stop. */
export function tileStatus(
  button: PageButton,
  running: boolean,
  inProgress: boolean,
): string | null {
  if (!buttonEnabled(button.def)) return '⏸ disabled';
  if (running) return '● running — tap to stop';
  if (inProgress) return '● running';
  return runModeWord(button.def) === 'service' ? 'tap to start' : null;
}

export const ButtonTile = memo(function ButtonTile(props: ButtonTileProps) {
  const { button, busy, running, inProgress, hovered, dragged, unread, handlers } = props;
  const { folder, def } = button;
  const key = tileKey(button);
  const enabled = buttonEnabled(def);
  const status = tileStatus(button, running, inProgress);
  const click = useSingleClick();
  const tags = tagsText(def);
  const style: CSSProperties = {
    ...tileStyle(def),
    width: '100%',
    cursor: dragged ? 'grabbing' : enabled ? 'grab' : 'not-allowed',
    userSelect: 'none',
  };
  const toggle = menuToggleKey(button);

  return (
    <div
      className="knb-tile-wrap"
      data-tile-wrap={key}
      data-enabled={String(enabled)}
      data-dragged={dragged || undefined}
      onPointerDown={(event) => handlers.pointerDown(event, button)}
      onPointerEnter={() => handlers.hover(key)}
      onPointerLeave={() => handlers.hover(null)}
      onDoubleClick={() => handlers.edit(button)}
      onContextMenu={(event) => {
        event.preventDefault();
        handlers.openMenu(button, event.clientX, event.clientY);
      }}
    >
      <button
        type="button"
        className="knb-tile knb-button-tile"
        data-tile={key}
        data-enabled={String(enabled)}
        aria-disabled={enabled ? undefined : true}
        title={tileTooltip(button)}
        style={style}
        onClick={(event) => {
          if (handlers.endsDrag()) return;
          if (enabled) click(event, () => handlers.press(button));
        }}
      >
        <TileIcon folder={folder} buttonId={def.id} value={iconValue(def)} />
        <span className="knb-tile-title">{tileLabel(button, busy, running, inProgress)}</span>
        {status !== null && <span className="knb-tile-status">{status}</span>}
        {tags !== '' && <span className="knb-tile-tags">{tags}</span>}
      </button>
      {(hovered || dragged) && enabled && !busy && (
        <button
          type="button"
          className="knb-tile-run"
          title="Run now"
          aria-label="Run now"
          data-nodrag
          onClick={(event) => click(event, () => handlers.press(button))}
        >
          ▶
        </button>
      )}
      <button
        type="button"
        className="knb-tile-menu-button"
        title="Button menu"
        aria-label="Button menu"
        aria-haspopup="menu"
        data-nodrag
        data-menu-toggle={toggle}
        onClick={(event) => handlers.toggleMenu(button, event.clientX, event.clientY)}
      >
        •••
      </button>
      <UnreadBadge
        count={unread}
        style={{ position: 'absolute', top: 6, right: 38, pointerEvents: 'none' }}
      />
    </div>
  );
});
