// The icon picker: the curated catalogue and the whole icon set in pages, a search over the whole
// set, and a field for an image address or a bundle file.
import { useEffect, useRef, useState } from 'react';
import { Modal } from '../../app/Modal';
import { useIconSet } from './iconSet';
import {
  allIconNames,
  curatedIconGroups,
  iconPage,
  isCurrentIcon,
  lucideValue,
  resolveIcon,
  searchIcons,
} from './iconValues';
import './IconPicker.css';

const SEARCH_LIMIT = 200;

export interface IconPickerProps {
  /** The current icon value; its icon is framed in the grids. */
  value: string;
  onPick: (value: string) => void;
  onClose: () => void;
}

export function IconPicker({ value, onPick, onClose }: IconPickerProps) {
  const [search, setSearch] = useState('');
  const [page, setPage] = useState(0);
  const [imageText, setImageText] = useState('');
  const searchField = useRef<HTMLInputElement>(null);
  useEffect(() => searchField.current?.focus(), []);
  // Drawn again when the icon set arrives (it normally has long before the picker opens).
  const loaded = useIconSet() !== null;

  const found = search.trim() === '' ? null : searchIcons(search, SEARCH_LIMIT);
  const useImage = () => {
    const text = imageText.trim();
    if (text === '') return;
    setImageText('');
    onPick(text);
  };

  return (
    <Modal
      label="Choose icon"
      onClose={onClose}
      width={620}
      maxHeight={0.84}
      dim={0.45}
      layer={3000}
      className="knb-icon-picker"
    >
      <div className="knb-icon-picker-header">
        <strong>Choose icon</strong>
        <button type="button" className="knb-button" onClick={onClose}>
          Close
        </button>
      </div>
      <input
        ref={searchField}
        type="search"
        className="knb-icon-picker-search"
        placeholder="Search all Lucide icons (e.g. cat, docker, train)…"
        value={search}
        onChange={(event) => setSearch(event.target.value)}
      />
      {!loaded ? (
        <p className="knb-muted">Loading…</p>
      ) : found !== null ? (
        found.length > 0 ? (
          <IconGrid names={found} value={value} onPick={onPick} />
        ) : (
          <p className="knb-muted">No match — try another word.</p>
        )
      ) : (
        <>
          {curatedIconGroups.map((group) => (
            <section key={group.name}>
              <h4 className="knb-icon-group-name">{group.name}</h4>
              <IconGrid names={group.icons} value={value} onPick={onPick} />
            </section>
          ))}
          <AllIconsGrid value={value} onPick={onPick} page={page} onPage={setPage} />
        </>
      )}
      <section className="knb-icon-picker-image">
        <h4 className="knb-icon-group-name">Image / URL</h4>
        <div className="knb-icon-picker-image-row">
          <input
            type="text"
            placeholder="https://…png or res:cover.png (bundle file)"
            value={imageText}
            onChange={(event) => setImageText(event.target.value)}
          />
          <button type="button" className="knb-button" onClick={useImage}>
            Use
          </button>
        </div>
        <p className="knb-muted knb-icon-picker-note">
          res: files live in the button bundle dir (put_resource / bundle files).
        </p>
      </section>
    </Modal>
  );
}

export interface AllIconsGridProps {
  value: string;
  onPick: (value: string) => void;
  page: number;
  onPage: (page: number) => void;
}

/** The whole icon set in pages of 200. */
export function AllIconsGrid({ value, onPick, page, onPage }: AllIconsGridProps) {
  const names = allIconNames();
  const shown = iconPage(names, page);
  return (
    <section>
      <h4 className="knb-icon-group-name">All icons ({names.length})</h4>
      <IconGrid names={shown.names} value={value} onPick={onPick} />
      <div className="knb-icon-pager">
        <button
          type="button"
          className="knb-button"
          disabled={shown.page === 0}
          onClick={() => onPage(shown.page - 1)}
        >
          ‹ Prev
        </button>
        <span>
          {shown.page + 1} / {shown.pages}
        </span>
        <button
          type="button"
          className="knb-button"
          disabled={shown.page === shown.pages - 1}
          onClick={() => onPage(shown.page + 1)}
        >
          Next ›
        </button>
      </div>
    </section>
  );
}

function IconGrid({
  names,
  value,
  onPick,
}: {
  names: readonly string[];
  value: string;
  onPick: (value: string) => void;
}) {
  return (
    <div className="knb-icon-grid">
      {names.map((name) => {
        const Icon = resolveIcon(name);
        return (
          <button
            key={name}
            type="button"
            className="knb-icon-cell"
            data-current={isCurrentIcon(value, name) || undefined}
            data-icon={name}
            title={name}
            aria-label={name}
            onClick={() => onPick(lucideValue(name))}
          >
            <Icon size={20} aria-hidden="true" />
          </button>
        );
      })}
    </div>
  );
}
