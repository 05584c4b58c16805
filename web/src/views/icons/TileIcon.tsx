// The icon of a button tile or schedule row: an image by address, a file of the bundle, or a
// Lucide icon. Images that cannot be had show "🔘"; a bundle file shows "🖼️" while it loads.
import { useState } from 'react';
import { IconBlank } from './IconBlank';
import { IconImage } from './IconImage';
import { useIconSet } from './iconSet';
import { iconForm, isPlainFileName, resolveIcon, resourceFile } from './iconValues';
import { useBundleImage } from './useBundleImage';
import './Icons.css';

const IMAGE_SIZE = 30;
const GLYPH_SIZE = 26;

export interface TileIconProps {
  folder: string;
  buttonId: string;
  value: string;
}

export function TileIcon({ folder, buttonId, value }: TileIconProps) {
  const set = useIconSet();
  const form = iconForm(value);
  if (form === 'url') return <UrlTileImage key={value} src={value.trim()} />;
  if (form === 'resource') {
    const file = resourceFile(value);
    if (!isPlainFileName(file)) return <Glyph text="🖼️" />;
    return <ResourceTileImage folder={folder} buttonId={buttonId} file={file} />;
  }
  if (set === null) return <IconBlank size={GLYPH_SIZE} />;
  const Icon = resolveIcon(value);
  return <Icon size={GLYPH_SIZE} strokeWidth={2} aria-hidden="true" />;
}

function Glyph({ text }: { text: string }) {
  return (
    <span className="knb-icon-glyph" style={{ fontSize: GLYPH_SIZE }} aria-hidden="true">
      {text}
    </span>
  );
}

function UrlTileImage({ src }: { src: string }) {
  // Keyed by the address: a new address starts without the failure.
  const [failed, setFailed] = useState(false);
  return failed ? (
    <Glyph text="🔘" />
  ) : (
    <IconImage src={src} width={IMAGE_SIZE} height={IMAGE_SIZE} onError={() => setFailed(true)} />
  );
}

function ResourceTileImage({
  folder,
  buttonId,
  file,
}: Omit<TileIconProps, 'value'> & { file: string }) {
  const [image, markFailed] = useBundleImage(folder, buttonId, file);
  if (image.status === 'loading') return <Glyph text="🖼️" />;
  if (image.status === 'failed') return <Glyph text="🔘" />;
  return <IconImage src={image.src} width={IMAGE_SIZE} height={IMAGE_SIZE} onError={markFailed} />;
}
