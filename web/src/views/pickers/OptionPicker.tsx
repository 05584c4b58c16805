// Picks one option of a "select" parameter or of a command parameter's output: a native select
// for a few options, a combobox with a filter for more.
import { useCallback, useEffect, useLayoutEffect, useRef, useState } from 'react';
import type { KeyboardEvent } from 'react';
import { createPortal } from 'react-dom';
import type { ParamOption } from '../../api';
import {
  SELECT_MAX_OPTIONS,
  defaultHighlight,
  moveHighlight,
  placePopup,
  visibleOptions,
  type Placement,
} from './optionList';
import './OptionPicker.css';

export interface OptionPickerProps {
  options: readonly ParamOption[];
  value: string;
  onChange(value: string): void;
}

export function OptionPicker(props: OptionPickerProps) {
  return props.options.length > SELECT_MAX_OPTIONS ? (
    <OptionCombobox {...props} />
  ) : (
    <OptionSelect {...props} />
  );
}

export function OptionSelect({ options, value, onChange }: OptionPickerProps) {
  // A value outside the options (a default of its own) is shown as what it is: the value sent.
  const foreign = value !== '' && !options.some((option) => option.value === value);
  return (
    <select
      className="knb-option-select"
      value={value}
      onChange={(event) => onChange(event.target.value)}
    >
      {value === '' && <option value="">Select…</option>}
      {foreign && <option value={value}>{value}</option>}
      {options.map((option, index) => (
        <option key={`${index}:${option.value}`} value={option.value}>
          {option.display}
        </option>
      ))}
    </select>
  );
}

// The run sheet's own elements: the list is drawn in its root and placed within its dialog.
const SHEET_ROOT = '[data-param-sheet-root]';
const SHEET_DIALOG = '[data-param-sheet-dialog]';

/**
 * The sheet's root when nothing from it up to the body makes a new containing block or clips
 * (a fixed list inside would then be placed or cut wrongly); otherwise the document body.
 */
function layerHost(control: HTMLElement): HTMLElement {
  const root = control.closest<HTMLElement>(SHEET_ROOT);
  for (let node: HTMLElement | null = root; node && node !== document.body;) {
    const style = getComputedStyle(node);
    const contains =
      style.transform !== 'none' ||
      style.filter !== 'none' ||
      style.perspective !== 'none' ||
      style.willChange !== 'auto' ||
      (style.contain !== 'none' && style.contain !== '') ||
      style.overflow !== 'visible';
    if (contains) return document.body;
    node = node.parentElement;
  }
  return root ?? document.body;
}

function placementFor(control: HTMLElement): Placement {
  const dialog = control.closest(SHEET_DIALOG)?.getBoundingClientRect() ?? null;
  return placePopup(control.getBoundingClientRect(), dialog, window.innerWidth, window.innerHeight);
}

/** True when the control has scrolled out of the dialog's visible area. */
function outOfDialog(control: HTMLElement): boolean {
  const dialog = control.closest(SHEET_DIALOG)?.getBoundingClientRect();
  if (!dialog) return false;
  const rect = control.getBoundingClientRect();
  return rect.bottom < dialog.top || rect.top > dialog.bottom;
}

export function OptionCombobox({ options, value, onChange }: OptionPickerProps) {
  const controlRef = useRef<HTMLButtonElement>(null);
  const listRef = useRef<HTMLDivElement>(null);
  const filterRef = useRef<HTMLInputElement>(null);
  const [open, setOpen] = useState(false);
  const [filter, setFilter] = useState('');
  const [highlight, setHighlight] = useState<number | null>(null);
  const [layer, setLayer] = useState<{ host: HTMLElement; place: Placement } | null>(null);

  const rows = visibleOptions(options, filter, value);
  const current = options.find((option) => option.value === value);
  const shown = current ? current.display : value !== '' ? value : 'Select…';

  const close = useCallback(() => {
    setOpen(false);
    setFilter('');
    setLayer(null);
  }, []);

  const choose = (option: ParamOption) => {
    onChange(option.value);
    close();
  };

  const openList = () => {
    const control = controlRef.current;
    if (!control) return;
    setLayer({ host: layerHost(control), place: placementFor(control) });
    setOpen(true);
  };

  // The highlight returns to the current value's row whenever the filter or the rows change.
  // Rows are compared by their values: callers may hand over equal option lists made anew.
  const rowKey = rows.map((option) => option.value).join('\n');
  useEffect(() => {
    if (open) setHighlight(defaultHighlight(rows, value));
  }, [open, filter, rowKey, value]);

  useLayoutEffect(() => {
    if (open) filterRef.current?.focus();
  }, [open]);

  useEffect(() => {
    if (highlight === null) return;
    listRef.current
      ?.querySelector(`[data-row="${highlight}"]`)
      ?.scrollIntoView?.({ block: 'nearest' });
  }, [highlight]);

  // While open: follow resizes and scrolls, close when the control leaves the dialog's view or
  // on a press outside the control and the list.
  useEffect(() => {
    if (!open) return;
    const follow = () => {
      const control = controlRef.current;
      if (!control) return;
      if (outOfDialog(control)) close();
      else setLayer((old) => old && { ...old, place: placementFor(control) });
    };
    const pressOutside = (event: MouseEvent) => {
      const target = event.target as Node;
      if (controlRef.current?.contains(target) || listRef.current?.contains(target)) return;
      close();
    };
    window.addEventListener('resize', follow);
    window.addEventListener('scroll', follow, true);
    document.addEventListener('mousedown', pressOutside);
    return () => {
      window.removeEventListener('resize', follow);
      window.removeEventListener('scroll', follow, true);
      document.removeEventListener('mousedown', pressOutside);
    };
  }, [open, close]);

  const onKey = (event: KeyboardEvent<HTMLInputElement>) => {
    switch (event.key) {
      case 'Escape':
        // Closes the list only, not the sheet around it.
        event.preventDefault();
        event.stopPropagation();
        close();
        break;
      case 'ArrowDown':
      case 'ArrowUp':
        event.preventDefault();
        setHighlight(moveHighlight(highlight, event.key === 'ArrowDown' ? 1 : -1, rows.length));
        break;
      case 'Enter': {
        event.preventDefault();
        const row = highlight === null ? undefined : rows[highlight];
        if (row) choose(row);
        break;
      }
      case 'Tab':
        close();
        break;
    }
  };

  const list =
    open && layer
      ? createPortal(
          <div
            ref={listRef}
            className="knb-combo-list"
            data-placement={layer.place.placement}
            style={{ top: layer.place.top, left: layer.place.left, width: layer.place.width }}
          >
            <input
              ref={filterRef}
              className="knb-combo-filter"
              placeholder="Filter options…"
              value={filter}
              onChange={(event) => setFilter(event.target.value)}
              onKeyDown={onKey}
            />
            <div
              className="knb-combo-rows"
              role="listbox"
              style={{ maxHeight: layer.place.listHeight }}
            >
              {rows.length === 0 && <div className="knb-combo-empty">No matches</div>}
              {rows.map((option, index) => {
                const selected = option.value === value;
                return (
                  <div
                    key={`${index}:${option.value}`}
                    data-row={index}
                    role="option"
                    aria-selected={selected}
                    className={
                      'knb-combo-row' +
                      (index === highlight ? ' knb-combo-row-active' : '') +
                      (selected ? ' knb-combo-row-current' : '')
                    }
                    title={option.display}
                    onMouseEnter={() => setHighlight(index)}
                    // Keeps the focus in the filter field.
                    onMouseDown={(event) => event.preventDefault()}
                    onClick={() => choose(option)}
                  >
                    <span className="knb-combo-check">{selected ? '✓' : ''}</span>
                    <span className="knb-combo-text">{option.display}</span>
                  </div>
                );
              })}
            </div>
          </div>,
          layer.host,
        )
      : null;

  return (
    <>
      <button
        ref={controlRef}
        type="button"
        className="knb-combo-control"
        aria-haspopup="listbox"
        aria-expanded={open}
        onClick={() => (open ? close() : openList())}
      >
        <span className="knb-combo-text">{shown}</span>
        <span aria-hidden="true">▾</span>
      </button>
      {list}
    </>
  );
}
