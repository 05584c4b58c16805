// The state a file picker shows while it works: "Staging…" during uploads and the text of the
// last failure. Results that arrive after the picker left the screen are dropped.
import { useCallback, useEffect, useRef, useState } from 'react';
import { errorText } from '../../api';

export interface PickerTask {
  staging: boolean;
  error: string | null;
  /**
   * Runs `task` (an upload when `staging`, which shows "Staging…") and answers its result, or
   * undefined when it failed (its text is then shown) or the picker has gone away meanwhile.
   */
  run<T>(task: () => Promise<T>, staging: boolean): Promise<T | undefined>;
}

export function usePickerTask(): PickerTask {
  const [staging, setStaging] = useState(false);
  const [error, setError] = useState<string | null>(null);
  const mounted = useRef(true);
  useEffect(() => {
    mounted.current = true;
    return () => {
      mounted.current = false;
    };
  }, []);

  const run = useCallback(async <T>(task: () => Promise<T>, uploads: boolean) => {
    setError(null);
    if (uploads) setStaging(true);
    try {
      const result = await task();
      return mounted.current ? result : undefined;
    } catch (failure) {
      if (mounted.current) setError(errorText(failure));
      return undefined;
    } finally {
      if (mounted.current && uploads) setStaging(false);
    }
  }, []);

  return { staging, error, run };
}
