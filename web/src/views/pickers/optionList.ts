// The rules of the option combobox that do not depend on the page: which rows a filter shows,
// which row is highlighted and how the arrow keys move it, and where the list opens.
import type { ParamOption } from '../../api';

/** More options than this make the picker a combobox with a filter; up to it, a native select. */
export const SELECT_MAX_OPTIONS = 8;

/** The rows for a filter text; the current value's option stays first when the filter misses it. */
export function visibleOptions(
  options: readonly ParamOption[],
  filter: string,
  value: string,
): ParamOption[] {
  const query = filter.trim().toLowerCase();
  if (query === '') return [...options];
  const matching = options.filter((option) =>
    (option.display || option.value).toLowerCase().includes(query),
  );
  const current = options.find((option) => option.value === value);
  if (current && !matching.includes(current)) matching.unshift(current);
  return matching;
}

/** The current value's row, else the first row, else none. */
export function defaultHighlight(rows: readonly ParamOption[], value: string): number | null {
  const index = rows.findIndex((option) => option.value === value);
  if (index >= 0) return index;
  return rows.length > 0 ? 0 : null;
}

/** One step up (-1) or down (+1) without wrapping; from no highlight, down is first, up is last. */
export function moveHighlight(current: number | null, step: 1 | -1, count: number): number | null {
  if (count === 0) return null;
  if (current === null) return step > 0 ? 0 : count - 1;
  return Math.min(count - 1, Math.max(0, current + step));
}

// ---- Placement -----------------------------------------------------------------------------

export interface Rect {
  top: number;
  bottom: number;
  left: number;
  width: number;
}

export interface Placement {
  placement: 'above' | 'below';
  top: number;
  left: number;
  width: number;
  listHeight: number;
}

const MARGIN = 12;
const GAP = 4;
/** The filter field and the list's frame. */
const CHROME = 52;
/** Six rows of 26 px: below this much room under the control, the list may open above it. */
const COMFORTABLE_LIST = 156;
const DIALOG_INSET = 8;

/** Within low..high; in a window too small for the list, the low end (its top) wins. */
function clamp(value: number, low: number, high: number): number {
  return Math.max(Math.min(value, high), low);
}

/** Where the list opens for a control, inside the sheet's dialog and a window of W × H. */
export function placePopup(
  control: Rect,
  dialog: { width: number } | null,
  windowWidth: number,
  windowHeight: number,
): Placement {
  const top = Math.min(MARGIN, windowHeight);
  const bottom = Math.max(windowHeight - MARGIN, top);
  const spaceBelow = bottom - (control.bottom + GAP) - CHROME;
  const spaceAbove = control.top - GAP - top - CHROME;
  const placement = spaceBelow < COMFORTABLE_LIST && spaceAbove > spaceBelow ? 'above' : 'below';
  const largest = Math.min(560, windowHeight * 0.7);
  const listHeight = Math.max(
    0,
    Math.min(largest, placement === 'above' ? spaceAbove : spaceBelow, bottom - top - CHROME),
  );
  const popupHeight = listHeight + CHROME;
  const wantedTop = placement === 'below' ? control.bottom + GAP : control.top - GAP - popupHeight;

  const left = Math.min(MARGIN, windowWidth);
  const right = Math.max(windowWidth - MARGIN, left);
  const dialogWidth = dialog ? dialog.width : windowWidth;
  const width = Math.max(0, Math.min(control.width, dialogWidth - 2 * DIALOG_INSET, right - left));
  return {
    placement,
    top: clamp(wantedTop, top, bottom - popupHeight),
    left: clamp(control.left, left, right - width),
    width,
    listHeight,
  };
}
