// The bundles that failed to load, above the grid: what kind of failure, where, and why.
import { brokenKindLabel, brokenPath, type BrokenBundle } from '../../model';
import './BrokenBanner.css';

export function BrokenBanner({ broken }: { broken: readonly BrokenBundle[] }) {
  if (broken.length === 0) return null;
  return (
    <section className="knb-broken" data-knb-broken="1" aria-label="Broken bundles">
      <div className="knb-broken-heading">
        <strong>⚠ Broken bundles ({broken.length})</strong>{' '}
        <span className="knb-broken-note">
          Not runnable — fix the file on this desktop and these rows disappear.
        </span>
      </div>
      {broken.map((bundle, index) => (
        <div key={`${bundle.path ?? ''}#${index}`} className="knb-broken-row">
          <div className="knb-broken-name">
            <span className="knb-broken-kind">{brokenKindLabel(bundle.kind)}</span>
            <span className="knb-broken-display">{brokenPath(bundle)}</span>
          </div>
          <div className="knb-broken-error">{bundle.error ?? ''}</div>
          <div className="knb-broken-path">{bundle.path ?? ''}</div>
        </div>
      ))}
    </section>
  );
}
