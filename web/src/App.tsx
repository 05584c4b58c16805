// The page's root for now: loads the library through the contact layer, keeps it current through
// the events socket and shows each button's tile with its title. The sidebar, views and dialogs
// stand on this.
import { useEffect, useState } from 'react';
import { errorText, fetchButtons, startLiveUpdates, type Library } from './api';
import { buttonEnabled, tileStyle, type PageButton } from './model';

export function App() {
  const [library, setLibrary] = useState<Library | null>(null);
  const [loadError, setLoadError] = useState<string | null>(null);

  useEffect(() => {
    let mounted = true;
    const reloadLibrary = async () => {
      try {
        const loaded = await fetchButtons();
        if (!mounted) return;
        setLibrary(loaded);
        setLoadError(null);
      } catch (error) {
        if (mounted) setLoadError(errorText(error));
      }
    };
    void reloadLibrary();
    const stop = startLiveUpdates({ reloadLibrary });
    return () => {
      mounted = false;
      stop();
    };
  }, []);

  return (
    <div className="knb-root">
      {loadError !== null && (
        <div className="knb-load-error" role="alert">
          Load failed: {loadError}
        </div>
      )}
      <main className="knb-library">
        <h1>Library</h1>
        {library && <p className="knb-count">{library.buttons.length} buttons</p>}
        <div className="knb-grid">
          {library?.buttons.map((button) => (
            <Tile key={`${button.folder}/${button.def.id}`} button={button} />
          ))}
        </div>
      </main>
    </div>
  );
}

function Tile({ button }: { button: PageButton }) {
  const { folder, def } = button;
  const enabled = buttonEnabled(def);
  return (
    <div
      className="knb-tile"
      data-tile={`${folder}/${def.id}`}
      data-enabled={String(enabled)}
      title={folder ? `${folder}/${def.id}` : def.id}
      style={tileStyle(def)}
    >
      <span>{String(def.title ?? '')}</span>
    </div>
  );
}
