// The dialog in which a button is created or edited: its title and command on a canvas of blocks,
// one per parameter, its properties in a side panel; Done checks and saves, Test run saves and
// runs with the defaults, Delete removes an existing button.
import { useState } from 'react';
import type { DragEvent } from 'react';
import { errorText, isDesktop, runButton } from '../../api';
import {
  buttonEnabled,
  tileBackground,
  tileTextColor,
  type PageButton,
  type PageDef,
  type PageParam,
} from '../../model';
import { Modal } from '../../app/Modal';
import { resolveIcon } from '../icons/iconValues';
import { fieldText, initialValues } from '../run/paramRules';
import { EditorBlock } from './EditorBlock';
import { deleteStored, saveEdited } from './editorActions';
import {
  BROWSER_SAVE_NOTE,
  BROWSER_SAVE_REASON,
  DISABLED_TEST_RUN,
  chooseRunMode,
  newButton,
  newParam,
  saveProblem,
  testOutputText,
  type ParamType,
} from './editorRules';
import { ParamBlock } from './ParamBlock';
import { PALETTE_DRAG_TYPE, ParamPalette } from './ParamPalette';
import { PropertiesPanel } from './PropertiesPanel';
import './ButtonEditor.css';

export interface ButtonEditorProps {
  /** The button to edit; null for a new one. */
  initial: PageButton | null;
  /** Folder paths offered as suggestions. */
  folders: readonly string[];
  /** Closes the editor; `changed` when something was saved or deleted. */
  onClose(changed: boolean): void;
}

const TEST_OUTPUT_SHOWN = 4_000;

type Tab = 'params' | 'properties';
const TABS: readonly [Tab, string][] = [
  ['params', 'Parameters'],
  ['properties', 'Properties'],
];

export function ButtonEditor({ initial, folders, onClose }: ButtonEditorProps) {
  const [working, setWorking] = useState<PageButton>(() =>
    initial ? structuredClone(initial) : newButton(),
  );
  // Where the bundle lives on disk now: the opened folder, or after a save the folder saved to.
  const [storedFolder, setStoredFolder] = useState<string | null>(initial?.folder ?? null);
  const [scheduleText, setScheduleText] = useState(() => fieldText(initial?.def.schedule));
  const [error, setError] = useState<string | null>(null);
  const [saving, setSaving] = useState(false);
  const [testing, setTesting] = useState(false);
  const [testOutput, setTestOutput] = useState('');
  const [tab, setTab] = useState<Tab>('params');

  const { def, folder } = working;
  const isNew = initial === null;
  const enabled = buttonEnabled(def);
  // Only the desktop window can save (there is no REST route for it): said before any work.
  const canSave = isDesktop();

  const patchDef = (patch: Partial<PageDef>) =>
    setWorking((old) => ({ ...old, def: { ...old.def, ...patch } }));
  const setParams = (change: (params: PageParam[]) => PageParam[]) =>
    setWorking((old) => ({ ...old, def: { ...old.def, params: change(old.def.params) } }));
  const appendParam = (type: ParamType) => setParams((params) => [...params, newParam(type)]);

  const onScheduleText = (text: string) => {
    setScheduleText(text);
    patchDef({ schedule: text.trim() === '' ? null : text.trim() });
  };

  const onRunMode = (mode: string) => {
    const chosen = chooseRunMode(def, mode, scheduleText);
    setWorking((old) => ({ ...old, def: chosen.def }));
    setScheduleText(chosen.scheduleText);
  };

  const save = async () => {
    setError(null);
    const problem = saveProblem(def, scheduleText);
    if (problem !== null) return setError(problem);
    setSaving(true);
    try {
      await saveEdited(storedFolder, folder, def);
      onClose(true);
    } catch (failure) {
      setError(errorText(failure));
    } finally {
      setSaving(false);
    }
  };

  const runTest = async () => {
    if (!enabled) return setError(DISABLED_TEST_RUN);
    setTesting(true);
    setTestOutput('');
    setError(null);
    try {
      await saveEdited(storedFolder, folder, def);
      setStoredFolder(folder);
      setTestOutput(testOutputText(await runButton(def.id, initialValues(def.params))));
    } catch (failure) {
      setError(errorText(failure));
    } finally {
      setTesting(false);
    }
  };

  const remove = async () => {
    if (!window.confirm(`Delete "${fieldText(def.title)}"?`)) return;
    try {
      await deleteStored(storedFolder ?? folder, def.id);
      onClose(true);
    } catch (failure) {
      setError(errorText(failure));
    }
  };

  // The canvas takes palette entries dropped on it; the entry's drag end appends the block.
  const acceptPaletteDrop = (event: DragEvent) => {
    if (!event.dataTransfer.types.includes(PALETTE_DRAG_TYPE)) return;
    event.preventDefault();
    event.dataTransfer.dropEffect = 'copy';
  };

  const Icon = resolveIcon(fieldText(def.icon));
  return (
    <Modal
      onClose={() => onClose(false)}
      width={920}
      maxHeight={0.92}
      label="Button editor"
      className="knb-editor"
    >
      <header className="knb-editor-head">
        <div
          className="knb-editor-swatch"
          title="Live preview — same fill rule as the library tile"
          style={{ background: tileBackground(def), color: tileTextColor(def.color_hex) }}
        >
          <Icon size={20} />
        </div>
        <label className="knb-editor-title">
          <input
            type="text"
            className="knb-editor-input"
            placeholder="Button name (title)"
            title="Button name — shown on the tile"
            value={fieldText(def.title)}
            onChange={(event) => patchDef({ title: event.target.value })}
          />
          <span className="knb-editor-caption">Button name</span>
        </label>
        <span className="knb-editor-spacer" />
        <button
          type="button"
          className="knb-button knb-editor-test"
          disabled={testing || !enabled || !canSave}
          title={
            !canSave
              ? BROWSER_SAVE_REASON
              : enabled
                ? 'Test run (saves first)'
                : 'Disabled button — switch Enabled on to test-run'
          }
          onClick={() => void runTest()}
        >
          {testing ? '…' : '▶'}
        </button>
        {!isNew && (
          <button type="button" className="knb-button knb-danger" onClick={() => void remove()}>
            Delete
          </button>
        )}
        <button type="button" className="knb-button" onClick={() => onClose(false)}>
          Close
        </button>
        <button
          type="button"
          className="knb-button knb-editor-done"
          disabled={saving || !canSave}
          title={canSave ? undefined : BROWSER_SAVE_REASON}
          onClick={() => void save()}
        >
          {saving ? 'Saving…' : 'Done'}
        </button>
      </header>
      {!canSave && (
        <div className="knb-editor-note" role="note">
          {BROWSER_SAVE_NOTE}
        </div>
      )}
      {error !== null && <div className="knb-editor-error knb-error-text">{error}</div>}
      <div className="knb-editor-body">
        <div
          className="knb-editor-canvas"
          onDragOver={acceptPaletteDrop}
          onDrop={acceptPaletteDrop}
        >
          <EditorBlock title="Run shell command" icon="💻" color="#007aff">
            <textarea
              className="knb-editor-input knb-mono knb-editor-command"
              spellCheck={false}
              placeholder="sh -c '…', {{param}} tokens wired below"
              value={fieldText(def.command)}
              onChange={(event) => patchDef({ command: event.target.value })}
            />
            <div className="knb-editor-hint">
              Shell: sh -c (cmd /C on Windows). $KNB_ID / $KNB_RES available.
            </div>
          </EditorBlock>
          {def.params.map((param, index) => (
            <ParamBlock
              key={index}
              param={param}
              index={index}
              onChange={(patch) =>
                setParams((params) =>
                  params.map((old, at) => (at === index ? { ...old, ...patch } : old)),
                )
              }
              onRemove={() => setParams((params) => params.filter((_, at) => at !== index))}
            />
          ))}
          {testOutput !== '' && (
            <div className="knb-editor-test-output">
              <div className="knb-editor-caption">Test output</div>
              <pre>{testOutput.slice(0, TEST_OUTPUT_SHOWN)}</pre>
            </div>
          )}
        </div>
        <aside className="knb-editor-side">
          <div className="knb-editor-tabs" role="tablist">
            {TABS.map(([id, label]) => (
              <button
                key={id}
                type="button"
                role="tab"
                aria-selected={tab === id}
                onClick={() => setTab(id)}
              >
                {label}
              </button>
            ))}
          </div>
          {tab === 'params' ? (
            <ParamPalette onAppend={appendParam} />
          ) : (
            <PropertiesPanel
              button={working}
              isNew={isNew}
              folders={folders}
              scheduleText={scheduleText}
              now={new Date()}
              onPatch={patchDef}
              onFolder={(next) => setWorking((old) => ({ ...old, folder: next }))}
              onRunMode={onRunMode}
              onScheduleText={onScheduleText}
            />
          )}
        </aside>
      </div>
    </Modal>
  );
}
