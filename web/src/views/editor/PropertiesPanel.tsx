// The button's properties in the editor's side panel: id and folder, description, parameter
// groups, enabled switch, run mode with its schedule, limits, declared output, looks and tags.
import type { ReactNode } from 'react';
import {
  CRON_PRESETS,
  cronProblem,
  cssColor,
  describeSchedule,
  formatRelativeIn,
  formatShortDateTime,
  nextFireTime,
  runModeWord,
  scheduleEnabled,
  type PageButton,
  type PageDef,
  type ParamGroup,
} from '../../model';
import { IconField } from '../icons/IconField';
import { fieldText } from '../run/paramRules';
import { RUN_MODES, historyLimitValue, textOrNull, timeoutValue } from './editorRules';
import { TagsInput } from './TagsInput';
import { TypedTextInput } from './TypedTextInput';
import './PropertiesPanel.css';

export interface PropertiesPanelProps {
  button: PageButton;
  isNew: boolean;
  folders: readonly string[];
  scheduleText: string;
  /** The time the next scheduled run is counted from. */
  now: Date;
  onPatch(patch: Partial<PageDef>): void;
  onFolder(folder: string): void;
  onRunMode(mode: string): void;
  onScheduleText(text: string): void;
}

function Field(props: { label: ReactNode; note?: ReactNode; children: ReactNode }) {
  return (
    <div className="knb-prop">
      <div className="knb-prop-label">
        {props.label}
        {props.note !== undefined && <span className="knb-prop-note">{props.note}</span>}
      </div>
      {props.children}
    </div>
  );
}

const CORNERS = [
  ['TL', 'color_tl'],
  ['TR', 'color_tr'],
  ['BL', 'color_bl'],
  ['BR', 'color_br'],
] as const;

const SIZES = [
  { value: 1, label: '1.0 (full)' },
  { value: 0.75, label: '0.75' },
  { value: 0.5, label: '0.5 (half)' },
];

export function PropertiesPanel(props: PropertiesPanelProps) {
  const { button, isNew, folders, scheduleText, now, onPatch } = props;
  const { def, folder } = button;
  const groups: ParamGroup[] = def.param_groups ?? [];
  const enabled = def.enabled !== false;
  const patchGroup = (index: number, patch: Partial<ParamGroup>) =>
    onPatch({
      param_groups: groups.map((group, at) => (at === index ? { ...group, ...patch } : group)),
    });

  return (
    <div className="knb-props">
      <Field label="ID">
        <input
          type="text"
          className="knb-editor-input knb-mono"
          readOnly={!isNew}
          value={def.id}
          onChange={(event) => onPatch({ id: event.target.value.trim() })}
        />
      </Field>
      <Field label="Folder">
        <input
          type="text"
          className="knb-editor-input"
          placeholder="(root)"
          list="knb-folders"
          value={folder}
          onChange={(event) => props.onFolder(event.target.value.trim())}
        />
        <datalist id="knb-folders">
          {folders.map((path) => (
            <option key={path} value={path} />
          ))}
        </datalist>
      </Field>
      <Field label="Description " note="(API docs summary — blank = title)">
        <input
          type="text"
          className="knb-editor-input"
          placeholder="What this button does (shown in /docs)"
          value={fieldText(def.description)}
          onChange={(event) => onPatch({ description: textOrNull(event.target.value) })}
        />
      </Field>
      <Field label="Parameter groups " note="(optional — order + collapsed sections)">
        {groups.map((group, index) => (
          <div key={index} className="knb-prop-group">
            <input
              type="text"
              className="knb-editor-input"
              placeholder="Group display name"
              value={group.title}
              onChange={(event) => patchGroup(index, { title: event.target.value })}
              onBlur={(event) => patchGroup(index, { title: event.target.value.trim() })}
            />
            <label className="knb-prop-check">
              <input
                type="checkbox"
                checked={group.collapsed}
                onChange={(event) => patchGroup(index, { collapsed: event.target.checked })}
              />{' '}
              collapsed
            </label>
            <button
              type="button"
              className="knb-prop-x"
              title="Remove this group"
              onClick={() => onPatch({ param_groups: groups.filter((_, at) => at !== index) })}
            >
              ✕
            </button>
          </div>
        ))}
        <button
          type="button"
          className="knb-button"
          onClick={() => onPatch({ param_groups: [...groups, { title: '', collapsed: false }] })}
        >
          + Add group
        </button>
      </Field>
      <Field label="Button">
        <div className="knb-prop-switch" role="radiogroup" aria-label="Button">
          <button
            type="button"
            role="radio"
            aria-checked={enabled}
            title="Normal button — runs like before"
            onClick={() => onPatch({ enabled: true })}
          >
            Enabled
          </button>
          <button
            type="button"
            role="radio"
            aria-checked={!enabled}
            title="Dimmed on every client and inert (no run, no channel request)"
            onClick={() => onPatch({ enabled: false })}
          >
            Disabled
          </button>
        </div>
        <div className="knb-prop-note">
          Disabled = greyed out and clicking does nothing. Saved as <code>enabled: false</code>;
          Enabled writes no key at all, so untouched files stay clean.
        </div>
      </Field>
      <Field label="Run mode">
        <select
          className="knb-editor-input"
          value={runModeWord(def)}
          onChange={(event) => props.onRunMode(event.target.value)}
        >
          {RUN_MODES.map((mode) => (
            <option key={mode.value} value={mode.value}>
              {mode.label}
            </option>
          ))}
        </select>
      </Field>
      {runModeWord(def) === 'scheduled' && (
        <ScheduleSection
          def={def}
          scheduleText={scheduleText}
          now={now}
          onPatch={onPatch}
          onScheduleText={props.onScheduleText}
        />
      )}
      <Field label="Timeout (s)">
        <TypedTextInput
          type="text"
          inputMode="numeric"
          className="knb-editor-input"
          placeholder="empty = mode default"
          shown={fieldText(def.timeout)}
          onText={(text) => onPatch({ timeout: timeoutValue(text) })}
        />
      </Field>
      <Field label="History limit">
        <TypedTextInput
          type="text"
          inputMode="numeric"
          className="knb-editor-input"
          placeholder="empty = 100"
          shown={fieldText(def.history_limit)}
          onText={(text) => onPatch({ history_limit: historyLimitValue(text) })}
        />
        <div className="knb-prop-note">finished-run records kept per button (0 = keep none)</div>
      </Field>
      <Field label="Output path">
        <input
          type="text"
          className="knb-editor-input"
          placeholder="e.g. ~/out/{{name}}.png (empty = none)"
          value={fieldText(def.output_path)}
          onChange={(event) => onPatch({ output_path: textOrNull(event.target.value) })}
        />
        <div className="knb-prop-note">
          Declared artifact — moved into this button's history/ after each run (the original path is
          emptied). Relative = bundle folder; ~/absolute must be under $HOME. Allowed extensions:
          png jpg jpeg gif webp heic pdf txt md log csv json yaml yml xml mp4 mov mp3 m4a. With{' '}
          {'{{param}}'} substitution, e.g. ~/out/{'{{name}}'}.png
        </div>
      </Field>
      <Field label="Auto-open output">
        <label className="knb-prop-check">
          <input
            type="checkbox"
            checked={def.output_auto_open === true}
            onChange={(event) => onPatch({ output_auto_open: event.target.checked })}
          />
          <span className="knb-prop-note">
            (only for runs you start from this desktop app — never scheduled/service/CLI runs)
          </span>
        </label>
      </Field>
      <Field label="Color">
        <input
          type="color"
          value={cssColor(def.color_hex)}
          onChange={(event) => onPatch({ color_hex: event.target.value })}
        />
      </Field>
      <Field label="Icon">
        <IconField
          value={fieldText(def.icon)}
          folder={folder}
          buttonId={def.id}
          onChange={(icon) => onPatch({ icon })}
        />
      </Field>
      <Field label="Gradient corners " note="(optional — 2+ for gradient, empty = mix)">
        <div className="knb-prop-corners">
          {CORNERS.map(([label, key]) => {
            const corner = fieldText(def[key]).trim();
            return (
              <div key={key} className="knb-prop-corner">
                <span>{label}</span>
                <input
                  type="color"
                  value={cssColor(corner === '' ? def.color_hex : corner)}
                  onChange={(event) => onPatch({ [key]: event.target.value })}
                />
                {corner !== '' && (
                  <button
                    type="button"
                    className="knb-prop-x"
                    title={`Clear ${label} (fall back to mix)`}
                    onClick={() => onPatch({ [key]: null })}
                  >
                    ✕
                  </button>
                )}
              </div>
            );
          })}
        </div>
      </Field>
      <Field label="Shape">
        <select
          className="knb-editor-input"
          value={fieldText(def.shape) || 'rounded'}
          onChange={(event) => onPatch({ shape: event.target.value })}
        >
          <option value="rounded">rounded</option>
          <option value="circle">circle</option>
          <option value="square">square</option>
        </select>
      </Field>
      <Field label="Size">
        <select
          className="knb-editor-input"
          value={String(typeof def.size === 'number' ? def.size : 1)}
          onChange={(event) => onPatch({ size: Number(event.target.value) })}
        >
          {SIZES.map((size) => (
            <option key={size.value} value={String(size.value)}>
              {size.label}
            </option>
          ))}
        </select>
      </Field>
      <Field label="Tags">
        <TagsInput
          tags={Array.isArray(def.tags) ? def.tags.map(fieldText) : []}
          onChange={(tags) => onPatch({ tags })}
        />
      </Field>
      <label className="knb-prop-check">
        <input
          type="checkbox"
          checked={def.show_log === true}
          onChange={(event) => onPatch({ show_log: event.target.checked })}
        />{' '}
        Show log after run
      </label>
    </div>
  );
}

function ScheduleSection(props: {
  def: PageDef;
  scheduleText: string;
  now: Date;
  onPatch(patch: Partial<PageDef>): void;
  onScheduleText(text: string): void;
}) {
  const { def, scheduleText, now } = props;
  const problem = cronProblem(scheduleText);
  const next = problem === null ? nextFireTime(scheduleText, now) : null;
  return (
    <div className="knb-prop-schedule">
      <div className="knb-prop-note">
        Runs by itself at these times, in <strong>this computer's local time</strong>. Cron format:{' '}
        <code>minute hour day-of-month month day-of-week</code> — <code>*</code> is "every", names
        like <code>mon</code> work, and when both day fields are set the day matches if
        <strong> either</strong> does.
      </div>
      <Field label="Schedule " note="(cron — e.g. 0 9 * * 1 = every Monday 09:00)">
        <input
          type="text"
          className="knb-editor-input knb-mono"
          placeholder="0 9 * * 1-5"
          spellCheck={false}
          value={scheduleText}
          onChange={(event) => props.onScheduleText(event.target.value)}
        />
      </Field>
      <div className="knb-prop-presets">
        {CRON_PRESETS.map((preset) => (
          <button
            key={preset.label}
            type="button"
            className="knb-prop-preset"
            title={preset.cron}
            onClick={() => props.onScheduleText(preset.cron)}
          >
            {preset.label}
          </button>
        ))}
      </div>
      {problem !== null ? (
        <div className="knb-prop-state knb-error-text">⚠ {problem}</div>
      ) : (
        <div className="knb-prop-state">
          → {describeSchedule(scheduleText)}
          {next && ` · next ${formatShortDateTime(next)} (${formatRelativeIn(next, now)})`} — this
          computer's local time
        </div>
      )}
      <label className="knb-prop-check">
        <input
          type="checkbox"
          checked={scheduleEnabled(def)}
          onChange={(event) => props.onPatch({ schedule_enabled: event.target.checked })}
        />
        Schedule enabled
        <span className="knb-prop-note">
          {' '}
          (off = paused — the host keeps the schedule but skips it)
        </span>
      </label>
      <div className="knb-prop-note">
        Unattended: every {'{{param}}'} must have a default. Missed times (app closed) are not
        replayed; a run still in progress is not started again.
      </div>
    </div>
  );
}
