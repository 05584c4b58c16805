// A text field that stores a parsed value on every change but, while it has focus, keeps showing
// the text as typed; when focus leaves it shows the stored value again. So "1," or "2." can be
// typed on the way to "1, 2" or "2.5" without the field rewriting them under the cursor.
import { useState } from 'react';
import type { InputHTMLAttributes } from 'react';

export interface TypedTextInputProps extends Omit<
  InputHTMLAttributes<HTMLInputElement>,
  'value' | 'onChange'
> {
  /** The stored value as text. */
  shown: string;
  /** Called with the typed text on every change; the caller stores what it reads as. */
  onText(text: string): void;
}

export function TypedTextInput({ shown, onText, onFocus, onBlur, ...rest }: TypedTextInputProps) {
  const [typed, setTyped] = useState<string | null>(null);
  return (
    <input
      {...rest}
      value={typed ?? shown}
      onFocus={(event) => {
        setTyped(shown);
        onFocus?.(event);
      }}
      onChange={(event) => {
        setTyped(event.target.value);
        onText(event.target.value);
      }}
      onBlur={(event) => {
        setTyped(null);
        onBlur?.(event);
      }}
    />
  );
}
