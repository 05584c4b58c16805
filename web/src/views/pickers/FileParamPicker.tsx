// Chooses host files for "file", "upload" and "path" parameters. In the desktop window the
// shell's native dialog answers host paths; in a browser the chosen files are staged on the
// desktop first and the staged copies' host paths become the value.
import type { ChangeEvent } from 'react';
import { isDesktop, openDialog } from '../../api';
import { splitItems } from '../run/paramRules';
import { removeItem, stageFiles } from './pickedPaths';
import { usePathPicker } from './usePathPicker';
import './pickers.css';
import './FileParamPicker.css';

export interface FileParamPickerProps {
  value: string;
  multiple: boolean;
  /** Host folders may be chosen too ("path" parameters). */
  folders: boolean;
  /** The file comes from the device the user sits at ("upload" parameters). */
  device: boolean;
  buttonId: string;
  paramName: string;
  onChange(value: string): void;
}

function windowLabel({ device, folders, multiple }: FileParamPickerProps): string {
  if (device) return '📁 Choose file(s) on this device';
  if (folders) return '📁 Choose host file or folder';
  return multiple ? '📁 Choose host files' : '📁 Choose host file';
}

function dialogTitle({ device, folders, multiple }: FileParamPickerProps): string {
  if (device) return multiple ? 'Choose files on this device' : 'Choose file on this device';
  return folders ? 'Choose host file or folder' : 'Choose host file';
}

function browserLabel({ device, folders, multiple }: FileParamPickerProps): string {
  if (device) return '📁 Choose file(s) on this device (staged)';
  if (folders) return '📁 Choose host file or folder (staged)';
  return `📁 Choose host file${multiple ? 's' : ''} (staged)`;
}

export function FileParamPicker(props: FileParamPickerProps) {
  const { value, multiple, folders, buttonId, paramName, onChange } = props;
  const picker = usePathPicker(value, multiple, onChange);
  const items = splitItems(value);

  const chooseInWindow = () =>
    picker.pick(
      () => openDialog({ multiple, directory: folders, title: dialogTitle(props) }),
      false,
    );

  const chooseInBrowser = (event: ChangeEvent<HTMLInputElement>) => {
    const files = [...(event.target.files ?? [])];
    event.target.value = '';
    if (files.length > 0) void picker.pick(() => stageFiles(buttonId, paramName, files), true);
  };

  return (
    <div className="knb-file-picker">
      {isDesktop() ? (
        <button
          type="button"
          className="knb-button knb-picker-button"
          onClick={() => void chooseInWindow()}
        >
          {windowLabel(props)}
        </button>
      ) : (
        <label className="knb-button knb-picker-button">
          {browserLabel(props)}
          <input
            type="file"
            hidden
            multiple={multiple}
            {...(folders ? { webkitdirectory: '' } : {})}
            onChange={chooseInBrowser}
          />
        </label>
      )}
      {picker.staging && <div className="knb-picker-note">Staging…</div>}
      {picker.error !== null && <div className="knb-picker-error">{picker.error}</div>}
      {items.length > 0 && (
        <div className="knb-file-items">
          {multiple && (
            <div className="knb-picker-note">
              {items.length} {items.length === 1 ? 'file' : 'files'} selected
            </div>
          )}
          {items.map((item, index) => (
            <div key={`${index}:${item}`} className="knb-file-item">
              <span className="knb-file-path" title={item}>
                {item}
              </span>
              <button
                type="button"
                className="knb-file-remove"
                title="Remove this file"
                onClick={() => onChange(removeItem(value, index))}
              >
                ✕
              </button>
            </div>
          ))}
        </div>
      )}
    </div>
  );
}
