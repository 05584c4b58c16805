// The picker of one parameter in the run sheet, chosen by its type.
import type { ParamOption } from '../../api';
import type { PageButton, PageParam } from '../../model';
import { FileParamPicker } from '../pickers/FileParamPicker';
import { ImageParamPicker } from '../pickers/ImageParamPicker';
import { OptionPicker } from '../pickers/OptionPicker';
import type { CommandOptions } from './RunSheet';
import {
  fieldText,
  hasSourceCommand,
  isMultiValue,
  isNumberText,
  numberField,
  numberRange,
  paramLints,
  paramName,
  paramType,
} from './paramRules';

export interface ParamInputProps {
  button: PageButton;
  param: PageParam;
  value: string;
  commands: CommandOptions;
  onChange(value: string): void;
  onReload(): void;
}

function optionTexts(options: unknown): ParamOption[] {
  if (!Array.isArray(options)) return [];
  return options.map((option) => ({ display: fieldText(option), value: fieldText(option) }));
}

export function ParamInput(props: ParamInputProps) {
  const { button, param, value, onChange } = props;
  const type = paramType(param);
  const name = paramName(param);

  if (hasSourceCommand(param)) return <CommandInput {...props} />;
  if (type === 'text') {
    return (
      <textarea
        className="knb-sheet-text knb-sheet-mono"
        rows={4}
        value={value}
        onChange={(event) => onChange(event.target.value)}
      />
    );
  }
  const selectOptions = optionTexts(param.options);
  if (type === 'select' && selectOptions.length > 0) {
    return <OptionPicker options={selectOptions} value={value} onChange={onChange} />;
  }
  if (type === 'boolean') {
    return (
      <label className="knb-sheet-check">
        <input
          type="checkbox"
          checked={value === 'true'}
          onChange={(event) => onChange(event.target.checked ? 'true' : 'false')}
        />
        <span>{value}</span>
      </label>
    );
  }
  if (type === 'number') return <NumberInput {...props} />;
  if (type === 'file' || type === 'upload' || type === 'path') {
    return (
      <FileParamPicker
        value={value}
        multiple={isMultiValue(param)}
        folders={type === 'path'}
        device={type === 'upload'}
        buttonId={button.def.id}
        paramName={name}
        onChange={onChange}
      />
    );
  }
  if (type === 'image') {
    return (
      <ImageParamPicker
        value={value}
        buttonId={button.def.id}
        paramName={name}
        onChange={onChange}
      />
    );
  }
  return (
    <input
      className="knb-sheet-field"
      value={value}
      onChange={(event) => onChange(event.target.value)}
    />
  );
}

function CommandInput({ param, value, commands, onChange, onReload }: ParamInputProps) {
  const name = paramName(param);
  const source = fieldText(param.source_command);
  const error = commands.errors[name];
  let body;
  if (commands.loading[name]) body = <div className="knb-sheet-note">Loading…</div>;
  else if (error !== undefined) body = <div className="knb-sheet-error">{error}</div>;
  else if (param.output_mode === 'all') {
    body = (
      <textarea
        className="knb-sheet-all knb-sheet-mono"
        value={value}
        onChange={(event) => onChange(event.target.value)}
      />
    );
  } else {
    body = (
      <OptionPicker options={commands.options[name] ?? []} value={value} onChange={onChange} />
    );
  }
  return (
    <div className="knb-sheet-command-param">
      <div className="knb-sheet-source">
        <span className="knb-sheet-source-text knb-sheet-mono" title={source}>
          {source}
        </span>
        <button
          type="button"
          className="knb-sheet-reload"
          title="Reload options"
          onClick={onReload}
        >
          ↻
        </button>
      </div>
      {body}
    </div>
  );
}

function NumberInput({ param, value, onChange }: ParamInputProps) {
  const range = numberRange(param);
  if (range) {
    const step = numberField(param.step);
    const position = isNumberText(value)
      ? Math.min(range.max, Math.max(range.min, Number(value)))
      : range.min;
    return (
      <div className="knb-sheet-slider">
        <input
          type="range"
          min={range.min}
          max={range.max}
          step={step !== null && step > 0 ? step : 1}
          value={position}
          onChange={(event) => onChange(event.target.value)}
        />
        <span className="knb-sheet-mono">{position}</span>
      </div>
    );
  }
  const notNumber = value.trim() !== '' && !isNumberText(value);
  const minAboveMax = paramLints(param).find((lint) => lint.code === 'min_gt_max');
  return (
    <div className="knb-sheet-number">
      <input
        className={'knb-sheet-field' + (notNumber || minAboveMax ? ' knb-sheet-invalid' : '')}
        inputMode="decimal"
        value={value}
        onChange={(event) => onChange(event.target.value)}
      />
      {notNumber && <span className="knb-sheet-error"> must be a number</span>}
      {minAboveMax && <span className="knb-sheet-error"> {minAboveMax.message}</span>}
    </div>
  );
}
