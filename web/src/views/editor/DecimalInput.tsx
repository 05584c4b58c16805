// A number field for min, max and step: blank stores null, a finite number stores itself,
// anything else stores null.
import { decimalValue } from './editorRules';
import { TypedTextInput } from './TypedTextInput';

export interface DecimalInputProps {
  value: unknown;
  placeholder: string;
  onChange(value: number | null): void;
}

export function DecimalInput({ value, placeholder, onChange }: DecimalInputProps) {
  return (
    <TypedTextInput
      type="text"
      inputMode="decimal"
      className="knb-editor-input"
      placeholder={placeholder}
      shown={typeof value === 'number' ? String(value) : ''}
      onText={(text) => onChange(decimalValue(text))}
    />
  );
}
