// The dialog that collects a button's parameter values before a run: one picker per shown
// parameter in collapsible sections, dynamic options fetched in order, a preview of the command
// and the list of values still missing.
import { useEffect, useRef, useState } from 'react';
import { paramOptions, type ParamOption, type Params } from '../../api';
import { useEscapeToClose } from '../../app/useEscapeToClose';
import type { PageButton, PageParam } from '../../model';
import { ParamInput } from './ParamInput';
import { dependantsChanged, fetchOptionChain } from './optionChain';
import {
  clampNumberValues,
  fieldText,
  groupParams,
  openForRequired,
  paramName,
  paramType,
  previewCommand,
  requiredNames,
  sheetStartValues,
  shownParams,
} from './paramRules';
import './RunSheet.css';

export interface RunSheetProps {
  button: PageButton;
  onCancel(): void;
  onRun(values: Params): void;
}

/** The dynamic options of the sheet's command parameters, with their loading and error state. */
export interface CommandOptions {
  options: Record<string, ParamOption[]>;
  loading: Record<string, boolean>;
  errors: Record<string, string>;
}

export function RunSheet({ button, onCancel, onRun }: RunSheetProps) {
  const { def } = button;
  const params = def.params;
  const [values, setValues] = useState<Params>(() => sheetStartValues(params));
  const [commands, setCommands] = useState<CommandOptions>({
    options: {},
    loading: {},
    errors: {},
  });
  const [reloads, setReloads] = useState(0);
  useEscapeToClose(onCancel);
  // The collapsed state of the sections the user toggled, or that opened for a missing value.
  const [toggled, setToggled] = useState<Record<string, boolean>>(() =>
    openForRequired(
      groupParams(shownParams(params), def.param_groups),
      requiredNames(params, sheetStartValues(params)),
    ),
  );

  // The fetches read the values and parameters of the moment they start; a library reload that
  // hands over an equal button anew starts no fetch.
  const latest = useRef({ values, params });
  latest.current = { values, params };

  // One pass of option fetches per sheet opening and per reload; a newer pass or closing the
  // sheet drops the results of the one before.
  useEffect(() => {
    let current = true;
    const { values: start, params: all } = latest.current;
    void fetchOptionChain(def.id, all, start, paramOptions, {
      isCurrent: () => current,
      onLoading: (name, loading) =>
        setCommands((old) => ({ ...old, loading: { ...old.loading, [name]: loading } })),
    }).then((chain) => {
      if (!chain || !current) return;
      setCommands((old) => ({ ...old, options: chain.options, errors: chain.errors }));
      setValues(chain.values);
    });
    return () => {
      current = false;
    };
  }, [def.id, reloads]);

  const setValue = (name: string, value: string) => {
    setValues((old) => ({ ...old, [name]: value }));
    if (dependantsChanged(params, name)) setReloads((count) => count + 1);
  };

  const shown = shownParams(params);
  const sections = groupParams(shown, def.param_groups);
  const required = requiredNames(params, values);
  const clamped = clampNumberValues(params, values);

  const paramRow = (param: PageParam) => {
    const name = paramName(param);
    const index = params.indexOf(param);
    const description = fieldText(param.description);
    return (
      <div key={`${index}:${name}`} className="knb-sheet-row">
        <label className="knb-sheet-label">
          <span className="knb-sheet-name">{name}</span>
          <span className="knb-sheet-type"> · {paramType(param)}</span>
          {description.trim() !== '' && <span className="knb-sheet-desc">{description}</span>}
        </label>
        <div className="knb-sheet-input" data-param={name}>
          <ParamInput
            button={button}
            param={param}
            value={values[name] ?? ''}
            commands={commands}
            onChange={(value) => setValue(name, value)}
            onReload={() => setReloads((count) => count + 1)}
          />
        </div>
      </div>
    );
  };

  return (
    <div
      className="knb-sheet-overlay"
      data-param-sheet-root=""
      onClick={(event) => {
        if (event.target === event.currentTarget) onCancel();
      }}
    >
      <div className="knb-sheet" data-param-sheet-dialog="" role="dialog" aria-modal="true">
        <h2 className="knb-sheet-title">{fieldText(def.title)}</h2>
        <div className="knb-sheet-command">{fieldText(def.command)}</div>
        {shown.length === 0 ? (
          <p className="knb-sheet-none">No parameters.</p>
        ) : (
          <div className="knb-sheet-grid">
            {sections.map((section, sectionIndex) => {
              if (section.title === null) return section.params.map(paramRow);
              const title = section.title;
              const collapsed = toggled[title] ?? section.collapsed;
              return [
                <button
                  key={`section:${sectionIndex}`}
                  type="button"
                  className="knb-sheet-section"
                  title={collapsed ? 'Expand section' : 'Collapse section'}
                  aria-expanded={!collapsed}
                  onClick={() => setToggled((old) => ({ ...old, [title]: !collapsed }))}
                >
                  <span>{collapsed ? '▸' : '▾'}</span> <span>{title}</span>{' '}
                  <span className="knb-sheet-count">· {section.params.length}</span>
                </button>,
                ...(collapsed ? [] : section.params.map(paramRow)),
              ];
            })}
          </div>
        )}
        <div className="knb-sheet-heading">Preview</div>
        <div className="knb-sheet-preview">{previewCommand(button, clamped)}</div>
        <div className="knb-sheet-footer">
          {required.length > 0 && (
            <div className="knb-sheet-required">Required before run: {required.join(', ')}</div>
          )}
          <div className="knb-sheet-actions">
            <button type="button" className="knb-button" onClick={onCancel}>
              Cancel
            </button>
            <button
              type="button"
              className="knb-button knb-sheet-run"
              disabled={required.length > 0}
              title={required.length > 0 ? 'Fill required params first' : 'Run'}
              onClick={() => onRun(clamped)}
            >
              Run
            </button>
          </div>
        </div>
      </div>
    </div>
  );
}
