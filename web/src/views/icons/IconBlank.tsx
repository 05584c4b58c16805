// The room of an icon while the icon set is still loading.
export function IconBlank({ size }: { size: number }) {
  return <span style={{ display: 'inline-block', width: size, height: size }} aria-hidden="true" />;
}
