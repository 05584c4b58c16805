// The diagnostics dialog: the lines of the checks, failures to copy back into a report.
import { useEffect, useState } from 'react';
import { FAILED, OK, runDiagnostics } from './diagnostics';
import { CloseFooter, Modal } from './Modal';
import './DiagnosticsDialog.css';

export function DiagnosticsDialog({ onClose }: { onClose: () => void }) {
  const [lines, setLines] = useState<string[] | null>(null);
  useEffect(() => {
    let open = true;
    void runDiagnostics(window.location.href).then((found) => {
      if (open) setLines(found);
    });
    return () => {
      open = false;
    };
  }, []);

  return (
    <Modal label="Diagnostics" onClose={onClose} width={620} dim={0.4} layer={4000}>
      <h3 className="knb-diagnostics-title">Diagnostics — copy the ❌ lines back</h3>
      <div className="knb-diagnostics-lines">
        {lines === null ? (
          <div className="knb-muted">running…</div>
        ) : (
          lines.map((text, index) => (
            <div key={index} data-outcome={outcome(text)}>
              {text}
            </div>
          ))
        )}
      </div>
      <CloseFooter onClose={onClose} />
    </Modal>
  );
}

function outcome(text: string): string {
  if (text.startsWith(OK)) return 'ok';
  return text.startsWith(FAILED) ? 'failed' : 'info';
}
