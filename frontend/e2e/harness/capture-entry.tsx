// A test page: the main window with a page view whose buttons start captures and edit the
// draft, standing in for the editor pages that are built later.
import "../../src/ui/styles.css";
import { createRoot } from "react-dom/client";
import { type PageProps, MainWindow, pageViews } from "../../src/ui/MainWindow";

function TestPage({ store, state }: PageProps) {
  const action = state.draft?.profile.actions[0];
  return (
    <div className="card">
      <p id="action-output" translate="no">{action?.output ?? ""}</p>
      <p id="action-input" translate="no">{action?.input ?? ""}</p>
      <p id="capture-preview" translate="no">{state.capture?.preview.join("+") ?? ""}</p>
      <div className="row">
        <button type="button" className="button" id="record-key" onClick={() => void store.startCapture({ kind: "key", index: 0 })}>
          key
        </button>
        <button type="button" className="button" id="record-pad" onClick={() => void store.startCapture({ kind: "pad", index: 0 })}>
          pad
        </button>
        <button type="button" className="button" id="escape" onClick={() => store.capture.assignEscape()} data-capture-cancel>
          esc
        </button>
        <button
          type="button"
          className="button"
          id="edit"
          onClick={() => {
            const draft = structuredClone(state.draft!);
            draft.profile.name += "!";
            store.setDraft(draft);
          }}
        >
          edit
        </button>
        <input id="amount" type="number" step="0.1" min="0" max="2" defaultValue="0.5" aria-label="amount" />
      </div>
    </div>
  );
}

pageViews.overview = TestPage;
const root = document.getElementById("root");
if (root) createRoot(root).render(<MainWindow />);
