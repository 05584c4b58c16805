// The menu of a button, from its tile or its schedule row.
import { MenuItem, MenuSeparator, PopupMenu } from '../../app/PopupMenu';
import { buttonEnabled, runModeWord, scheduleEnabled, type PageButton } from '../../model';
import { scheduleText } from './buttonFacts';

export type TileAction =
  'history' | 'alerts' | 'run' | 'service' | 'schedule' | 'edit' | 'export' | 'move' | 'delete';

export interface TileMenuProps {
  button: PageButton;
  x: number;
  y: number;
  running: boolean;
  unread: number;
  onAction: (action: TileAction) => void;
  onClose: () => void;
  /** The element that toggles this menu; a press on it is left to its own click. */
  toggle: string;
}

const DISABLED_TIP = 'Disabled button — enable it (Edit) first';

export function TileMenu({
  button,
  x,
  y,
  running,
  unread,
  onAction,
  onClose,
  toggle,
}: TileMenuProps) {
  const { def } = button;
  const enabled = buttonEnabled(def);
  const choose = (action: TileAction) => {
    onClose();
    onAction(action);
  };
  const inert = enabled ? {} : { disabled: true, title: DISABLED_TIP };
  return (
    <PopupMenu
      x={x}
      y={y}
      width={168}
      room={{ right: 180, bottom: 300 }}
      label="Button menu"
      onClose={onClose}
      toggle={toggle}
    >
      <MenuItem onSelect={() => choose('history')}>🕘 History</MenuItem>
      <MenuItem
        title="Notifications this button posted to /api/notify"
        onSelect={() => choose('alerts')}
      >
        🔔 View notifications{unread > 0 ? ` (${unread})` : ''}
      </MenuItem>
      <MenuItem title="Run now" onSelect={() => choose('run')} {...inert}>
        ▶️ Run
      </MenuItem>
      {runModeWord(def) === 'service' && (
        <MenuItem onSelect={() => choose('service')} {...inert}>
          {running ? '⏹ Stop service' : '▶ Start service'}
        </MenuItem>
      )}
      {scheduleText(def) !== '' && (
        <MenuItem onSelect={() => choose('schedule')} {...inert}>
          {scheduleEnabled(def) ? '⏸ Pause schedule' : '⏵ Resume schedule'}
        </MenuItem>
      )}
      <MenuItem onSelect={() => choose('edit')}>✏️ Edit</MenuItem>
      <MenuSeparator />
      <MenuItem onSelect={() => choose('export')}>📤 Export…</MenuItem>
      <MenuItem onSelect={() => choose('move')}>📁 Move…</MenuItem>
      <MenuSeparator />
      <MenuItem danger onSelect={() => choose('delete')}>
        🗑️ Delete
      </MenuItem>
    </PopupMenu>
  );
}
