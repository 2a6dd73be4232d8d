// One confirmation dialog per window, asked for by any view before a
// destructive action. The dialog answers false for everything but the
// confirming button, and a view that goes away takes its question with it.
import {
  createContext,
  useCallback,
  useContext,
  useEffect,
  useId,
  useRef,
  useState,
  type MouseEvent as ReactMouseEvent,
  type ReactNode,
} from "react";
import { Trash2, X } from "lucide-react";
import { translate, useLanguage } from "../i18n/language";

export interface ConfirmationRequest {
  title: string;
  message: string;
  confirmLabel?: string;
}

interface OpenRequest extends ConfirmationRequest {
  owner: string;
  resolve: (answer: boolean) => void;
  returnFocus: Element | null;
}

interface ConfirmationContextValue {
  ask: (owner: string, request: ConfirmationRequest) => Promise<boolean>;
  release: (owner: string) => void;
}

const ConfirmationContext = createContext<ConfirmationContextValue | null>(null);

/**
 * Focus goes back where it was once the dialog has gone (on the next frame,
 * after the dialog's own clean-up), unless something was given the focus in
 * the meantime: a frame can come late on a busy machine, and a field the user
 * has already moved to must keep it.
 */
function restoreFocus(element: Element | null): void {
  if (!element) return;
  requestAnimationFrame(() => {
    const current = document.activeElement;
    const adrift = current === null || current === document.body || !current.isConnected;
    if (adrift && element instanceof HTMLElement && element.isConnected) element.focus({ preventScroll: true });
  });
}

export function ConfirmationProvider({ children }: { children: ReactNode }) {
  useLanguage();
  const [open, setOpen] = useState<OpenRequest | null>(null);
  const openRef = useRef<OpenRequest | null>(null);
  const dialogRef = useRef<HTMLDialogElement>(null);
  const cancelRef = useRef<HTMLButtonElement>(null);
  const titleId = useId();
  const messageId = useId();

  const settle = useCallback((answer: boolean) => {
    const request = openRef.current;
    if (!request) return;
    openRef.current = null;
    setOpen(null);
    request.resolve(answer);
    restoreFocus(request.returnFocus);
  }, []);

  const ask = useCallback((owner: string, request: ConfirmationRequest) => {
    if (openRef.current) return Promise.resolve(false);
    return new Promise<boolean>((resolve) => {
      const entry: OpenRequest = { ...request, owner, resolve, returnFocus: document.activeElement };
      openRef.current = entry;
      setOpen(entry);
    });
  }, []);

  const release = useCallback(
    (owner: string) => {
      if (openRef.current?.owner === owner) settle(false);
    },
    [settle],
  );

  useEffect(() => () => {
    const request = openRef.current;
    openRef.current = null;
    request?.resolve(false);
  }, []);

  useEffect(() => {
    const dialog = dialogRef.current;
    if (!open || !dialog) return;
    if (!dialog.open) dialog.showModal();
    cancelRef.current?.focus();
    return () => {
      if (dialog.open) dialog.close();
    };
  }, [open]);

  const onDialogClick = (event: ReactMouseEvent<HTMLDialogElement>) => {
    if (event.target !== event.currentTarget) return;
    const box = event.currentTarget.getBoundingClientRect();
    const inside =
      event.clientX >= box.left && event.clientX <= box.right && event.clientY >= box.top && event.clientY <= box.bottom;
    if (!inside) settle(false);
  };

  const value = useRef<ConfirmationContextValue>({ ask, release }).current;

  return (
    <ConfirmationContext.Provider value={value}>
      {children}
      {open && (
        <dialog
          ref={dialogRef}
          className="confirmation-dialog"
          data-testid="confirmation-dialog"
          role="alertdialog"
          aria-labelledby={titleId}
          aria-describedby={messageId}
          onCancel={(event) => {
            event.preventDefault();
            settle(false);
          }}
          onClose={() => {
            // A close the page did not ask for (the browser's own Escape handling).
            if (openRef.current === open) settle(false);
          }}
          onClick={onDialogClick}
        >
          <div className="confirmation-head">
            <span className="confirmation-icon" aria-hidden="true">
              <Trash2 size={20} />
            </span>
            <h2 id={titleId}>{open.title}</h2>
            <button type="button" className="icon-button" aria-label={translate("Annuler")} title={translate("Annuler")} onClick={() => settle(false)}>
              <X size={18} aria-hidden="true" />
            </button>
          </div>
          <p id={messageId} className="confirmation-message">
            {open.message}
          </p>
          <div className="confirmation-actions">
            <button ref={cancelRef} type="button" className="button secondary" data-testid="confirmation-cancel" onClick={() => settle(false)}>
              {translate("Annuler")}
            </button>
            <button type="button" className="button danger" data-testid="confirmation-confirm" onClick={() => settle(true)}>
              {open.confirmLabel ?? translate("Supprimer")}
            </button>
          </div>
        </dialog>
      )}
    </ConfirmationContext.Provider>
  );
}

export function useConfirmation(): (request: ConfirmationRequest) => Promise<boolean> {
  const context = useContext(ConfirmationContext);
  if (!context) throw new Error("ConfirmationProvider is required.");
  const owner = useId();
  useEffect(() => () => context.release(owner), [context, owner]);
  return useCallback((request: ConfirmationRequest) => context.ask(owner, request), [context, owner]);
}
