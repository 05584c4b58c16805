// One parameter of the button on the editor's canvas; every change patches that parameter.
import type { PageParam } from '../../model';
import { fieldText, paramLints, paramName, paramType } from '../run/paramRules';
import { DecimalInput } from './DecimalInput';
import { EditorBlock } from './EditorBlock';
import { PARAM_TYPES, flagValue, optionsFromText, paramHint, textOrNull } from './editorRules';
import { TypedTextInput } from './TypedTextInput';
import './ParamBlock.css';

export interface ParamBlockProps {
  param: PageParam;
  /** Its position, counting from 0. */
  index: number;
  onChange(patch: Partial<PageParam>): void;
  onRemove(): void;
}

function optionList(options: unknown): string[] {
  return Array.isArray(options) ? options.map(fieldText) : [];
}

export function ParamBlock({ param, index, onChange, onRemove }: ParamBlockProps) {
  const name = paramName(param);
  const type = paramType(param);
  const known = (PARAM_TYPES as readonly string[]).includes(type);

  const check = (label: string, key: keyof PageParam, title?: string) => (
    <label className="knb-param-check" title={title}>
      <input
        type="checkbox"
        checked={param[key] === true}
        onChange={(event) => onChange({ [key]: flagValue(event.target.checked) })}
      />
      {label}
    </label>
  );

  let secondCell = null;
  if (type === 'select') {
    secondCell = (
      <TypedTextInput
        type="text"
        className="knb-editor-input"
        placeholder="options, comma separated"
        shown={optionList(param.options).join(', ')}
        onText={(text) => onChange({ options: optionsFromText(text) })}
      />
    );
  } else if (type === 'command') {
    secondCell = (
      <select
        className="knb-editor-input"
        title="outputMode: pick = choose one line, all = whole output"
        value={fieldText(param.output_mode) || 'pick'}
        onChange={(event) => onChange({ output_mode: event.target.value })}
      >
        <option value="pick">pick (one line)</option>
        <option value="all">all (whole output)</option>
      </select>
    );
  } else if (type !== 'image' && type !== 'upload' && type !== 'device') {
    secondCell = check(' internal', 'is_internal');
  }

  return (
    <EditorBlock
      title={`Input: ${name === '' ? `(param ${index + 1})` : name}`}
      icon="⌨️"
      color="#ff9f0a"
      onRemove={onRemove}
    >
      <div className="knb-param-row">
        <input
          type="text"
          className="knb-editor-input"
          placeholder="name"
          value={name}
          onChange={(event) => onChange({ name: event.target.value })}
        />
        <select
          className="knb-editor-input"
          value={type}
          onChange={(event) => onChange({ type: event.target.value })}
        >
          {PARAM_TYPES.map((candidate) => (
            <option key={candidate} value={candidate}>
              {candidate}
            </option>
          ))}
          {!known && <option value={type}>{type} (unknown)</option>}
        </select>
      </div>
      <input
        type="text"
        className="knb-editor-input"
        placeholder="description (shown in /docs)"
        value={fieldText(param.description)}
        onChange={(event) => onChange({ description: textOrNull(event.target.value) })}
      />
      <input
        type="text"
        className="knb-editor-input"
        placeholder="group (display name — collapsible section in the run sheet)"
        value={fieldText(param.group)}
        onChange={(event) => onChange({ group: textOrNull(event.target.value) })}
        onBlur={(event) => onChange({ group: textOrNull(event.target.value.trim()) })}
      />
      <div className="knb-param-row">
        {type === 'device' ? (
          <span className="knb-param-note">Automatic — this desktop's id</span>
        ) : (
          <input
            type="text"
            className="knb-editor-input"
            placeholder="default"
            value={fieldText(param.default)}
            onChange={(event) => onChange({ default: textOrNull(event.target.value) })}
          />
        )}
        {secondCell ?? <span />}
      </div>
      {type === 'number' && (
        <div className="knb-param-row knb-param-bounds">
          <DecimalInput value={param.min} placeholder="min" onChange={(min) => onChange({ min })} />
          <DecimalInput value={param.max} placeholder="max" onChange={(max) => onChange({ max })} />
          <DecimalInput
            value={param.step}
            placeholder="step (default 1)"
            onChange={(step) => onChange({ step })}
          />
        </div>
      )}
      {(type === 'file' || type === 'upload') &&
        check(' multiple (several files — one quoted arg each)', 'multiple')}
      {paramLints(param).map((lint) =>
        lint.severity === 'error' ? (
          <div key={lint.code} className="knb-param-lint knb-error-text">
            ⚠ {lint.message}
          </div>
        ) : (
          <div key={lint.code} className="knb-param-lint knb-muted">
            ⓘ {lint.message}
          </div>
        ),
      )}
      {(type === 'command' || type === 'image' || type === 'upload') &&
        check(' internal (chain helper — never appended)', 'is_internal')}
      {type === 'command' && (
        <>
          <textarea
            className="knb-editor-input knb-mono"
            spellCheck={false}
            placeholder="sourceCommand ({{earlier}} quoted)"
            value={fieldText(param.source_command)}
            onChange={(event) => onChange({ source_command: textOrNull(event.target.value) })}
          />
          <div className="knb-param-row">
            <input
              type="text"
              className="knb-editor-input"
              placeholder="separator, e.g. ~~~ (display<sep>value)"
              value={fieldText(param.separator)}
              onChange={(event) => onChange({ separator: textOrNull(event.target.value) })}
            />
            {check(
              ' tab-separated',
              'tab_separated',
              'Lines "display<TAB>value" — also accepts literal \\t',
            )}
          </div>
        </>
      )}
      <div className="knb-param-note">{paramHint(param)}</div>
    </EditorBlock>
  );
}
