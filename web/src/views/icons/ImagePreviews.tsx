// Image previews of the icon field: an address or a bundle file, and the mark of an image that
// cannot be shown.
import { useState } from 'react';
import { IconImage } from './IconImage';
import { isPlainFileName } from './iconValues';
import { useBundleImage } from './useBundleImage';
import './Icons.css';

export function BrokenImageMark({ size }: { size: number }) {
  return (
    <span
      className="knb-broken-image"
      style={{ width: size, height: size - 4 }}
      title="Broken image — file missing or bad format"
    >
      ⛔
    </span>
  );
}

export function UrlImagePreview({ url, size }: { url: string; size: number }) {
  // The failure belongs to one address: a new address is tried again.
  const [failedUrl, setFailedUrl] = useState<string | null>(null);
  if (failedUrl === url) return <BrokenImageMark size={size} />;
  return <IconImage src={url} width={size} height={size - 4} onError={() => setFailedUrl(url)} />;
}

export interface ResourceImagePreviewProps {
  folder: string;
  buttonId: string;
  file: string;
  size: number;
}

export function ResourceImagePreview({ folder, buttonId, file, size }: ResourceImagePreviewProps) {
  if (!isPlainFileName(file)) return <BrokenImageMark size={size} />;
  if (buttonId.trim() === '') return <span aria-hidden="true">🖼️</span>;
  return <FetchedPreview folder={folder} buttonId={buttonId} file={file} size={size} />;
}

function FetchedPreview({ folder, buttonId, file, size }: ResourceImagePreviewProps) {
  const [image, markFailed] = useBundleImage(folder, buttonId, file, true);
  if (image.status === 'loading') return <span aria-hidden="true">🖼️</span>;
  if (image.status === 'failed') return <BrokenImageMark size={size} />;
  return <IconImage src={image.src} width={size} height={size - 4} onError={markFailed} />;
}
