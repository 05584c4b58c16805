// The icon field of the button editor: a button showing the current icon, which opens the picker,
// and a text field holding the value as typed.
import { useState } from 'react';
import { IconBlank } from './IconBlank';
import { useIconSet } from './iconSet';
import { iconForm, resolveIcon, resourceFile } from './iconValues';
import { ResourceImagePreview, UrlImagePreview } from './ImagePreviews';
import { IconPicker } from './IconPicker';
import './IconField.css';

const PREVIEW_SIZE = 32;

export interface IconFieldProps {
  value: string;
  /** Called with every change: as typed, or the picked value. */
  onChange: (value: string) => void;
  /** The button's folder and id, to show a "res:" file of its bundle. */
  folder: string;
  buttonId: string;
}

export function IconField({ value, onChange, folder, buttonId }: IconFieldProps) {
  const [picking, setPicking] = useState(false);
  return (
    <div className="knb-icon-field">
      <button
        type="button"
        className="knb-icon-field-button"
        title="Choose icon"
        onClick={() => setPicking(true)}
      >
        <IconPreview value={value} folder={folder} buttonId={buttonId} />
      </button>
      <input
        type="text"
        className="knb-mono"
        placeholder="lucide:zap or https://… or res:file"
        value={value}
        onChange={(event) => onChange(event.target.value)}
      />
      {picking && (
        <IconPicker
          value={value}
          onPick={(picked) => {
            onChange(picked);
            setPicking(false);
          }}
          onClose={() => setPicking(false)}
        />
      )}
    </div>
  );
}

function IconPreview({ value, folder, buttonId }: Omit<IconFieldProps, 'onChange'>) {
  const set = useIconSet();
  const form = iconForm(value);
  if (form === 'resource') {
    return (
      <ResourceImagePreview
        folder={folder}
        buttonId={buttonId}
        file={resourceFile(value)}
        size={PREVIEW_SIZE}
      />
    );
  }
  if (form === 'url') return <UrlImagePreview url={value.trim()} size={PREVIEW_SIZE} />;
  if (set === null) return <IconBlank size={20} />;
  const Icon = resolveIcon(value);
  return <Icon size={20} aria-hidden="true" />;
}
