// A small dialog asking for a name: Enter or the confirm button takes the trimmed text (an empty
// one only where allowed); Escape, Cancel or a click outside close it without action.
import { useEffect, useRef, useState } from 'react';
import { Modal } from '../../app/Modal';
import './NamePrompt.css';

export interface NamePromptRequest {
  title: string;
  label: string;
  initial: string;
  confirm: string;
  allowEmpty?: boolean;
  onConfirm: (text: string) => void;
}

export function NamePrompt({
  request,
  onClose,
}: {
  request: NamePromptRequest;
  onClose: () => void;
}) {
  const [text, setText] = useState(request.initial);
  const field = useRef<HTMLInputElement>(null);
  useEffect(() => {
    field.current?.focus();
    field.current?.select();
  }, []);

  const confirm = () => {
    const answer = text.trim();
    if (answer === '' && !request.allowEmpty) return;
    onClose();
    request.onConfirm(answer);
  };

  return (
    <Modal label={request.title} onClose={onClose} width={360} layer={2500}>
      <form
        className="knb-name-prompt"
        onSubmit={(event) => {
          event.preventDefault();
          confirm();
        }}
      >
        <strong>{request.title}</strong>
        <label>
          <span>{request.label}</span>
          <input
            ref={field}
            type="text"
            value={text}
            onChange={(event) => setText(event.target.value)}
          />
        </label>
        <div className="knb-modal-footer">
          <button type="button" className="knb-button" onClick={onClose}>
            Cancel
          </button>
          <button type="submit" className="knb-button knb-primary">
            {request.confirm}
          </button>
        </div>
      </form>
    </Modal>
  );
}
