// Chooses host images for "image" parameters, one path per line, shown as thumbnails. In the
// desktop window the native dialog answers host paths; in a browser each image is staged on the
// desktop and its thumbnail shows the local file the user chose.
import { useEffect, useRef, useState } from 'react';
import type { ChangeEvent } from 'react';
import { isDesktop, localFileUrl, openDialog } from '../../api';
import { splitItems } from '../run/paramRules';
import { removeItem, stageFiles } from './pickedPaths';
import { usePathPicker } from './usePathPicker';
import './pickers.css';
import './ImageParamPicker.css';

export interface ImageParamPickerProps {
  value: string;
  buttonId: string;
  paramName: string;
  onChange(value: string): void;
}

const IMAGE_EXTENSIONS = ['png', 'jpg', 'jpeg', 'gif', 'webp', 'heic'];

export function ImageParamPicker({ value, buttonId, paramName, onChange }: ImageParamPickerProps) {
  const picker = usePathPicker(value, true, onChange);
  // Staged path → object address of the local file it was staged from (browser only).
  const [previews, setPreviews] = useState<ReadonlyMap<string, string>>(new Map());
  const previewsRef = useRef(previews);
  previewsRef.current = previews;
  useEffect(() => () => previewsRef.current.forEach((url) => URL.revokeObjectURL(url)), []);
  const items = splitItems(value);

  const chooseInWindow = () =>
    picker.pick(
      () =>
        openDialog({ multiple: true, filters: [{ name: 'Images', extensions: IMAGE_EXTENSIONS }] }),
      false,
    );

  const chooseInBrowser = async (event: ChangeEvent<HTMLInputElement>) => {
    const files = [...(event.target.files ?? [])];
    event.target.value = '';
    if (files.length === 0) return;
    const paths = await picker.pick(() => stageFiles(buttonId, paramName, files), true);
    if (!paths) return;
    setPreviews((old) => {
      const next = new Map(old);
      paths.forEach((path, index) => next.set(path, URL.createObjectURL(files[index]!)));
      return next;
    });
  };

  const thumbnailOf = (path: string): string | null =>
    previews.get(path) ?? (path.startsWith('/') ? localFileUrl(path) : null);

  return (
    <div className="knb-image-picker">
      {isDesktop() ? (
        <button
          type="button"
          className="knb-button knb-picker-button"
          onClick={() => void chooseInWindow()}
        >
          🖼 Choose host images
        </button>
      ) : (
        <label className="knb-button knb-picker-button">
          🖼 Choose host images (staged)
          <input
            type="file"
            hidden
            multiple
            accept="image/*"
            onChange={(event) => void chooseInBrowser(event)}
          />
        </label>
      )}
      {picker.staging && <div className="knb-picker-note">Staging…</div>}
      {picker.error !== null && <div className="knb-picker-error">{picker.error}</div>}
      {items.length > 0 && (
        <>
          <div className="knb-image-count">
            <span className="knb-picker-note">
              {items.length} {items.length === 1 ? 'image' : 'images'}
            </span>
            <button type="button" className="knb-image-clear" onClick={() => onChange('')}>
              🗑
            </button>
          </div>
          <div className="knb-image-thumbs">
            {items.map((item, index) => (
              <Thumbnail
                key={`${index}:${item}`}
                path={item}
                src={thumbnailOf(item)}
                onRemove={() => onChange(removeItem(value, index))}
              />
            ))}
          </div>
        </>
      )}
    </div>
  );
}

function Thumbnail(props: { path: string; src: string | null; onRemove(): void }) {
  const [failed, setFailed] = useState(false);
  useEffect(() => setFailed(false), [props.src]);
  return (
    <div className="knb-image-thumb" title={props.path}>
      {props.src !== null && !failed && (
        <img src={props.src} alt="" onError={() => setFailed(true)} />
      )}
      <button type="button" className="knb-image-remove" onClick={props.onRemove}>
        ✕
      </button>
    </div>
  );
}
