// What the file and image pickers share: choosing host paths (through the native dialog or by
// staging browser files), joining them to the value as it is when the choice ends, "Staging…"
// during uploads, and the text of the last failure. Results that arrive after the picker left
// the screen are dropped.
import { useCallback, useEffect, useRef, useState } from 'react';
import { errorText } from '../../api';
import { applyPaths } from './pickedPaths';

export interface PathPicker {
  staging: boolean;
  error: string | null;
  /**
   * Runs `choose` (uploads when `staging`) and applies the host paths it answers; answers them,
   * or undefined after a failure (its text is then shown), a cancel, or when the picker has gone.
   */
  pick(choose: () => Promise<string[] | null>, staging: boolean): Promise<string[] | undefined>;
}

export function usePathPicker(
  value: string,
  multiple: boolean,
  onChange: (value: string) => void,
): PathPicker {
  const [staging, setStaging] = useState(false);
  const [error, setError] = useState<string | null>(null);
  const mounted = useRef(true);
  useEffect(() => {
    mounted.current = true;
    return () => {
      mounted.current = false;
    };
  }, []);
  // Uploads take a while: their paths join the value as it is when they end.
  const latest = useRef({ value, multiple, onChange });
  latest.current = { value, multiple, onChange };

  const pick = useCallback(async (choose: () => Promise<string[] | null>, uploads: boolean) => {
    setError(null);
    if (uploads) setStaging(true);
    try {
      const paths = await choose();
      if (!mounted.current || !paths || paths.length === 0) return undefined;
      const now = latest.current;
      now.onChange(applyPaths(now.value, paths, now.multiple));
      return paths;
    } catch (failure) {
      if (mounted.current) setError(errorText(failure));
      return undefined;
    } finally {
      if (mounted.current && uploads) setStaging(false);
    }
  }, []);

  return { staging, error, pick };
}
