// The library's header: a new button, the selection's title and item count, the display switch
// of the Scheduled selection, and the search.
import type { LibraryDisplay } from './nav';

export interface LibraryHeaderProps {
  title: string;
  itemCount: number;
  /** The display shown by the switch; null hides the switch. */
  display: LibraryDisplay | null;
  onDisplay: (display: LibraryDisplay) => void;
  search: string;
  onSearch: (text: string) => void;
  onNew: () => void;
}

export function LibraryHeader(props: LibraryHeaderProps) {
  const { display, onDisplay } = props;
  return (
    <header className="knb-library-header">
      <button type="button" className="knb-new-button" title="New button" onClick={props.onNew}>
        ＋
      </button>
      <h2 className="knb-library-title">{props.title}</h2>
      <span className="knb-library-count">{props.itemCount} items</span>
      <span className="knb-library-spacer" />
      {display !== null && (
        <div className="knb-display-switch" role="group" aria-label="Display">
          <button
            type="button"
            title="Buttons as icons"
            aria-pressed={display === 'icons'}
            onClick={() => onDisplay('icons')}
          >
            ▦ Icons
          </button>
          <button
            type="button"
            title="Scheduled buttons as run times"
            aria-pressed={display === 'schedules'}
            onClick={() => onDisplay('schedules')}
          >
            🕒 Schedules
          </button>
        </div>
      )}
      <input
        type="search"
        className="knb-library-search"
        placeholder="Search"
        aria-label="Search"
        value={props.search}
        onChange={(event) => props.onSearch(event.target.value)}
      />
    </header>
  );
}
