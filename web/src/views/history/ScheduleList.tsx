// The scheduled buttons as rows of run times: the schedule in words, the next run and how far
// off it is, or what keeps the button from running.
import type { KeyboardEvent } from 'react';
import {
  buttonEnabled,
  cronProblem,
  describeSchedule,
  formatRelativeIn,
  formatShortDateTime,
  nextFireTime,
  scheduleEnabled,
  type PageButton,
} from '../../model';
import { TileIcon } from '../icons/TileIcon';
import { menuToggleKey, tileLabel } from '../library/ButtonTile';
import { buttonPath, iconValue, scheduleText, tagsText, tileKey } from '../library/buttonFacts';
import { useSingleClick } from '../library/useSingleClick';
import { UnreadBadge } from '../notifications/UnreadBadge';
import './ScheduleList.css';

export interface ScheduleListProps {
  /** The rows, already chosen and ordered. */
  items: readonly PageButton[];
  now: Date;
  /** Ids of the buttons whose service runs. */
  runningIds: ReadonlySet<string>;
  /** Ids of the other buttons with a run in progress. */
  inProgressIds: ReadonlySet<string>;
  /** The id of the button whose run, start or stop is under way. */
  busy: string | null;
  onRun: (button: PageButton) => void;
  onStop: (button: PageButton) => void;
  onEdit: (button: PageButton) => void;
  alertCounts: Readonly<Record<string, number>>;
  /** The open tile menu's key (one menu at a time across the grid and this list). */
  menuKey: string | null;
  /** Opens the menu of that key at a point; null closes it. */
  onMenuKey: (key: string | null, x: number, y: number) => void;
}

/** What a row shows of a button's schedule at `now`. */
export interface ScheduleFacts {
  enabled: boolean;
  disabled: boolean;
  problem: string | null;
  next: Date | null;
}

export function scheduleFacts(button: PageButton, now: Date): ScheduleFacts {
  const enabled = scheduleEnabled(button.def);
  const schedule = scheduleText(button.def);
  const problem = cronProblem(schedule);
  return {
    enabled,
    disabled: !buttonEnabled(button.def),
    problem,
    next: enabled && problem === null ? nextFireTime(schedule, now) : null,
  };
}

/** The second line: the problem or the schedule in words, then the folder and the tags. */
export function scheduleLine(button: PageButton, facts: ScheduleFacts): string {
  const words =
    facts.problem !== null ? `⚠ ${facts.problem}` : describeSchedule(scheduleText(button.def));
  const folder = button.folder ? ` · ${button.folder}` : '';
  const tags = tagsText(button.def);
  return words + folder + (tags ? ` · ${tags}` : '');
}

export function scheduleTooltip(button: PageButton): string {
  return buttonEnabled(button.def)
    ? `${buttonPath(button)} — double-click to edit`
    : `${buttonPath(button)} — disabled (enabled: false). Edit to enable it again.`;
}

export function ScheduleList(props: ScheduleListProps) {
  return (
    <div className="knb-schedule-list">
      {props.items.map((button) => (
        <ScheduleRow key={tileKey(button)} button={button} {...props} />
      ))}
    </div>
  );
}

function ScheduleRow({
  button,
  now,
  runningIds,
  inProgressIds,
  busy,
  onRun,
  onStop,
  onEdit,
  alertCounts,
  menuKey,
  onMenuKey,
}: ScheduleListProps & { button: PageButton }) {
  const { folder, def } = button;
  const facts = scheduleFacts(button, now);
  const running = runningIds.has(def.id);
  const inProgress = inProgressIds.has(def.id);
  const isBusy = busy === def.id;
  const unread = alertCounts[def.id] ?? 0;
  const key = menuToggleKey(button);
  const click = useSingleClick();

  const press = () => {
    if (facts.disabled || isBusy) return;
    (running ? onStop : onRun)(button);
  };
  const onKeyDown = (event: KeyboardEvent) => {
    if (event.target !== event.currentTarget) return;
    if (event.key === 'Enter' || event.key === ' ') {
      event.preventDefault();
      press();
    }
  };

  return (
    <div
      className="knb-tile knb-schedule-row"
      role="button"
      tabIndex={0}
      data-tile={tileKey(button)}
      data-enabled={String(!facts.disabled)}
      data-paused={!facts.enabled || undefined}
      title={scheduleTooltip(button)}
      onClick={(event) => click(event, press)}
      onKeyDown={onKeyDown}
      onDoubleClick={() => onEdit(button)}
      onContextMenu={(event) => {
        event.preventDefault();
        onMenuKey(key, event.clientX, event.clientY);
      }}
    >
      <div className="knb-schedule-icon">
        <TileIcon folder={folder} buttonId={def.id} value={iconValue(def)} />
      </div>
      <div className="knb-schedule-main">
        <div className="knb-schedule-first">
          <strong className="knb-schedule-title">
            {tileLabel(button, isBusy, running, inProgress)}
          </strong>
          {facts.disabled && <span className="knb-schedule-pill">⏸ Disabled</span>}
          {!facts.enabled && <span className="knb-schedule-pill">Paused</span>}
          {(running || inProgress) && (
            <span className="knb-schedule-pill knb-schedule-running">● running</span>
          )}
          <UnreadBadge count={unread} />
        </div>
        <div className="knb-schedule-line">{scheduleLine(button, facts)}</div>
      </div>
      <div className="knb-schedule-next">
        {facts.problem === null &&
          (!facts.enabled ? (
            <span className="knb-muted">resume to see the next run</span>
          ) : facts.next ? (
            <>
              <strong>{formatShortDateTime(facts.next)}</strong>
              <span className="knb-muted">{formatRelativeIn(facts.next, now)}</span>
            </>
          ) : (
            <span className="knb-muted">No upcoming runs</span>
          ))}
      </div>
      <button
        type="button"
        className="knb-schedule-menu"
        title="Button menu"
        aria-label="Button menu"
        aria-haspopup="menu"
        data-menu-toggle={key}
        onClick={(event) => {
          event.stopPropagation();
          onMenuKey(menuKey === key ? null : key, event.clientX, event.clientY);
        }}
        onDoubleClick={(event) => event.stopPropagation()}
      >
        •••
      </button>
    </div>
  );
}
