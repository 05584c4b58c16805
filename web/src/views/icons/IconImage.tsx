// An image drawn as an icon: scaled to fit its box, never dragged on its own.
import './Icons.css';

export interface IconImageProps {
  src: string;
  width: number;
  height: number;
  onError: () => void;
}

export function IconImage({ src, width, height, onError }: IconImageProps) {
  return (
    <img
      className="knb-icon-image"
      src={src}
      alt=""
      width={width}
      height={height}
      draggable={false}
      onError={onError}
    />
  );
}
