// Dragging button tiles with pointer events (mouse, pen and touch alike): a press that moves far
// enough becomes a drag with a ghost under the pointer; releasing it reorders the button within
// its folder, moves it into a folder tile or a sidebar folder, or tags it from a sidebar tag row.
import {
  useCallback,
  useEffect,
  useRef,
  useState,
  type PointerEvent as ReactPointerEvent,
  type RefObject,
} from 'react';
import type { PageButton } from '../../model';
import { buttonTags, tileKey } from '../library/buttonFacts';
import type { Nav } from '../library/nav';
import { announceSideHover, SIDE_HOVER_EVENT, sideHoverOf } from '../library/pageEvents';
import {
  dropAction,
  ghostPlace,
  insertionIndex,
  passedThreshold,
  sideRowSelector,
  sideTargetOf,
  type DropAction,
  type Point,
  type SideTarget,
} from './dragRules';

const FALLBACK_SIZE = { width: 150, height: 110 };

/** What the grid shows of a drag. */
export interface DragView {
  /** The dragged tile's key. */
  draggedKey: string | null;
  /** Where the tile would be inserted among the other visible tiles. */
  index: number | null;
  /** The folder tile under the pointer. */
  folderOver: string | null;
  /** The ghost: the dragged button, its tile's size and where the drag became active. */
  ghost: { button: PageButton; width: number; height: number; at: Point } | null;
}

const IDLE: DragView = { draggedKey: null, index: null, folderOver: null, ghost: null };

interface Press {
  button: PageButton;
  key: string;
  start: Point;
  width: number;
  height: number;
  active: boolean;
}

export interface TileDragOptions {
  /** The buttons shown, in order. */
  visible: readonly PageButton[];
  nav: Nav;
  /** The grid holding the tiles (each wrapped in an element carrying `data-tile-wrap`). */
  grid: RefObject<HTMLElement | null>;
  /** The page's main area: a pointer there over no sidebar row clears the target. */
  main: RefObject<HTMLElement | null>;
  /** The ghost's element, moved with the pointer without drawing the grid again. */
  ghost: RefObject<HTMLElement | null>;
  onDrop: (action: NonNullable<DropAction>, button: PageButton) => void;
}

export function useTileDrag(options: TileDragOptions) {
  const [view, setView] = useState<DragView>(IDLE);
  const latest = useRef(options);
  latest.current = options;
  const press = useRef<Press | null>(null);
  const target = useRef<SideTarget>(null);
  const index = useRef<number | null>(null);
  const folderOver = useRef<string | null>(null);
  const endOfDrag = useRef(false);

  const update = useCallback((change: Partial<DragView>) => {
    setView((old) => {
      const next = { ...old, ...change };
      const same = (Object.keys(change) as (keyof DragView)[]).every((k) => old[k] === next[k]);
      return same ? old : next;
    });
  }, []);

  const finish = useCallback(() => {
    press.current = null;
    index.current = null;
    folderOver.current = null;
    setView(IDLE);
  }, []);

  useEffect(() => {
    let frame = 0;
    let lastMove: PointerEvent | null = null;

    const follow = (event: PointerEvent) => {
      const drag = press.current;
      if (!drag?.active) return;
      const pointer = { x: event.clientX, y: event.clientY };
      const under = document.elementFromPoint(pointer.x, pointer.y);
      // The root row's path is the empty text: found here too, not only through its own
      // announcement, which a row re-drawn under the pointer can miss.
      const side = sideTargetOf(under);
      if (side !== null && side !== target.current) {
        target.current = side;
        announceSideHover(side);
      } else if (side === null && under && latest.current.main.current?.contains(under)) {
        target.current = null;
      }

      // Over a sidebar target the drop goes there: no insertion slot in the grid, and the
      // ghost beside the row instead of over it.
      const row =
        target.current === null ? null : document.querySelector(sideRowSelector(target.current));
      const place = ghostPlace(pointer, drag.width, row?.getBoundingClientRect() ?? null);
      const ghost = latest.current.ghost.current;
      if (ghost) ghost.style.translate = `${place.x}px ${place.y}px`;

      if (target.current === null) {
        const tiles = [
          ...(latest.current.grid.current?.querySelectorAll<HTMLElement>('[data-tile-wrap]') ?? []),
        ]
          .filter((element) => element.dataset.tileWrap !== drag.key)
          .map((element) => element.getBoundingClientRect());
        index.current = insertionIndex(tiles, pointer);
      } else {
        index.current = null;
      }
      const folderTile = under?.closest<HTMLElement>('[data-folder-tile]');
      folderOver.current = folderTile ? (folderTile.dataset.folderTile ?? null) : null;
      update({ index: index.current, folderOver: folderOver.current });
    };

    const onMove = (event: PointerEvent) => {
      const drag = press.current;
      if (!drag) return;
      if (!drag.active) {
        if (!passedThreshold(drag.start, { x: event.clientX, y: event.clientY })) return;
        drag.active = true;
        endOfDrag.current = true;
        index.current = null;
        const at = ghostPlace({ x: event.clientX, y: event.clientY }, drag.width);
        setView({
          draggedKey: drag.key,
          index: null,
          folderOver: null,
          ghost: { button: drag.button, width: drag.width, height: drag.height, at },
        });
        return;
      }
      // One look-up per frame, however fast the pointer reports.
      lastMove = event;
      if (frame === 0) {
        frame = requestAnimationFrame(() => {
          frame = 0;
          if (lastMove) follow(lastMove);
        });
      }
    };

    const endActive = () => {
      cancelAnimationFrame(frame);
      frame = 0;
      lastMove = null;
      announceSideHover(null);
    };

    const onUp = (event: PointerEvent) => {
      const drag = press.current;
      if (!drag) return;
      if (!drag.active) {
        press.current = null;
        return;
      }
      follow(event);
      const dropped = { target: target.current, index: index.current, over: folderOver.current };
      endActive();
      finish();
      const { button } = drag;
      const { visible, nav, onDrop } = latest.current;
      let action: DropAction = null;
      if (dropped.over !== null) {
        if (dropped.over !== button.folder) {
          action = { kind: 'move', folder: dropped.over, index: null };
        }
      } else {
        const position = visible.findIndex((shown) => tileKey(shown) === drag.key);
        action = dropAction(
          { target: dropped.target, index: dropped.index, position },
          { folder: button.folder, tags: buttonTags(button.def) },
          nav,
        );
      }
      if (action) onDrop(action, button);
    };

    const cancel = () => {
      if (!press.current) return;
      if (press.current.active) endActive();
      finish();
    };
    const onKey = (event: KeyboardEvent) => {
      if (event.key === 'Escape' && press.current?.active) cancel();
    };
    // The end-of-drag click flag lasts until the next press when no click came.
    const onAnyPress = () => {
      endOfDrag.current = false;
    };
    const onSideHover = (event: Event) => {
      target.current = sideHoverOf(event);
      if (target.current !== null && press.current?.active) {
        index.current = null;
        update({ index: null });
      }
    };

    window.addEventListener('pointermove', onMove);
    window.addEventListener('pointerup', onUp);
    window.addEventListener('pointercancel', cancel);
    window.addEventListener('keydown', onKey);
    window.addEventListener('pointerdown', onAnyPress, true);
    window.addEventListener(SIDE_HOVER_EVENT, onSideHover);
    return () => {
      cancelAnimationFrame(frame);
      window.removeEventListener('pointermove', onMove);
      window.removeEventListener('pointerup', onUp);
      window.removeEventListener('pointercancel', cancel);
      window.removeEventListener('keydown', onKey);
      window.removeEventListener('pointerdown', onAnyPress, true);
      window.removeEventListener(SIDE_HOVER_EVENT, onSideHover);
    };
  }, [finish, update]);

  /** A press on a tile's wrapper: the start of a possible drag. */
  const pointerDown = useCallback((event: ReactPointerEvent, button: PageButton) => {
    if (event.pointerType === 'mouse' && event.button !== 0) return;
    if ((event.target as Element).closest('[data-nodrag]')) return;
    const box = event.currentTarget.getBoundingClientRect();
    press.current = {
      button,
      key: tileKey(button),
      start: { x: event.clientX, y: event.clientY },
      width: box.width || FALLBACK_SIZE.width,
      height: box.height || FALLBACK_SIZE.height,
      active: false,
    };
  }, []);

  /** Whether a tile's click is the one that ends a drag; that click is used up here. */
  const endsDrag = useCallback(() => {
    const ends = endOfDrag.current;
    endOfDrag.current = false;
    return ends;
  }, []);

  return { view, pointerDown, endsDrag };
}
