// The tags of a button: typed as a comma separated list, stored normalised, shown as chips.
import { normalizeTags } from './editorRules';
import { TypedTextInput } from './TypedTextInput';
import './TagsInput.css';

export interface TagsInputProps {
  tags: readonly string[];
  onChange(tags: string[]): void;
}

export function TagsInput({ tags, onChange }: TagsInputProps) {
  return (
    <div className="knb-tags-input">
      <TypedTextInput
        type="text"
        className="knb-editor-input"
        placeholder="comma separated"
        shown={tags.join(', ')}
        onText={(text) => onChange(normalizeTags(text))}
      />
      {tags.length > 0 && (
        <div className="knb-tag-chips">
          {tags.map((tag) => (
            <span key={tag} className="knb-tag-chip">
              #{tag}
            </span>
          ))}
        </div>
      )}
    </div>
  );
}
