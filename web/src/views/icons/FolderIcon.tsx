// A folder's icon on folder tiles and sidebar rows. Whatever cannot be drawn falls back to the
// Lucide icon of the value (the folder icon for an empty value, the circle for an image value).
import { useState, type ReactNode } from 'react';
import { IconBlank } from './IconBlank';
import { IconImage } from './IconImage';
import { useIconSet } from './iconSet';
import { iconForm, isPlainFileName, resolveIcon, resourceFile } from './iconValues';
import { useBundleImage } from './useBundleImage';
import './Icons.css';

export interface FolderIconProps {
  value: string | null | undefined;
  size?: number;
  folder?: string;
}

export function FolderIcon({ value, size = 28, folder = '' }: FolderIconProps) {
  const set = useIconSet();
  const text = (value ?? '').trim();
  const Fallback = resolveIcon(text === '' ? 'lucide:folder' : text);
  const fallback =
    set === null ? (
      <IconBlank size={size} />
    ) : (
      <Fallback size={size} strokeWidth={2} aria-hidden="true" />
    );
  const form = iconForm(text);
  if (form === 'url') {
    return <UrlFolderImage key={text} src={text} size={size} fallback={fallback} />;
  }
  if (form === 'resource') {
    const file = resourceFile(text);
    if (!isPlainFileName(file)) return fallback;
    return <ResourceFolderImage folder={folder} file={file} size={size} fallback={fallback} />;
  }
  return fallback;
}

interface ImageProps {
  size: number;
  fallback: ReactNode;
}

function UrlFolderImage({ src, size, fallback }: ImageProps & { src: string }) {
  // Keyed by the address: a new address starts without the failure.
  const [failed, setFailed] = useState(false);
  if (failed) return <>{fallback}</>;
  return <IconImage src={src} width={size} height={size} onError={() => setFailed(true)} />;
}

function ResourceFolderImage({
  folder,
  file,
  size,
  fallback,
}: ImageProps & { folder: string; file: string }) {
  // A folder's own file: the folder path with no button.
  const [image, markFailed] = useBundleImage(folder, '', file);
  if (image.status !== 'ready') return <>{fallback}</>;
  return <IconImage src={image.src} width={size} height={size} onError={markFailed} />;
}
