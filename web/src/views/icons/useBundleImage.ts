// A file of a button's bundle as an image address. Inside the desktop window an image can load
// the REST API's resource route directly (the token rides in the address, since an image load
// cannot carry a header); in a browser, and wherever the caller asks for it, the file is fetched
// with the bearer header and shown from a local object address that is released again.
import { useEffect, useState } from 'react';
import { isDesktop, restResource, windowResourceUrl } from '../../api';

export type ImageState =
  { status: 'loading' } | { status: 'ready'; src: string } | { status: 'failed' };

export function useBundleImage(
  folder: string,
  buttonId: string,
  file: string,
  /** Fetch with the bearer header even inside the window. */
  alwaysFetch = false,
): [ImageState, () => void] {
  const [state, setState] = useState<ImageState>({ status: 'loading' });

  useEffect(() => {
    let current = true;
    let objectUrl: string | null = null;
    setState({ status: 'loading' });
    const load = async (): Promise<string> => {
      if (isDesktop() && !alwaysFetch) return windowResourceUrl(buttonId, folder, file);
      const blob = await restResource(buttonId, folder, file);
      objectUrl = URL.createObjectURL(blob);
      return objectUrl;
    };
    load().then(
      (src) => {
        if (current) setState({ status: 'ready', src });
        else if (objectUrl !== null) URL.revokeObjectURL(objectUrl);
      },
      () => {
        if (current) setState({ status: 'failed' });
      },
    );
    return () => {
      current = false;
      if (objectUrl !== null) URL.revokeObjectURL(objectUrl);
    };
  }, [folder, buttonId, file, alwaysFetch]);

  return [state, () => setState({ status: 'failed' })];
}
