import { useEffect, useRef, type MouseEvent, type ReactNode } from "react";
import { createPortal } from "react-dom";
import { CSSTransition } from "react-transition-group";
import { joinClasses } from "./Button";
import "./kit.css";
import { useDarkUi } from "./useDarkUi";

export interface ModalProps {
  isOpen: boolean;
  /** Escape, a backdrop click (when allowed) and the header's "×". */
  onClose: () => void;
  title?: string;
  children?: ReactNode;
  /** Width class of the panel. */
  width?: string;
  /** Stacking class of the overlay. */
  zIndex?: string;
  /** Further panel classes, after the width. */
  panelClassName?: string;
  /** Takes the default header's place whenever given, even when it renders nothing. */
  renderHeader?: ReactNode | (() => ReactNode);
  dismissOnBackdrop?: boolean;
}

/**
 * Class that every root of the kit carries (overlays, pages, pop-out roots): the build scopes the
 * kit's reset and Tailwind's custom properties beneath it (tailwind.config.js, postcss.config.js).
 */
export const KIT_ROOT_CLASS = "kit-root";

const TRANSITION_MS = 150;

export function Modal({
  isOpen,
  onClose,
  title,
  children,
  width = "w-72",
  zIndex = "z-50",
  panelClassName,
  renderHeader,
  dismissOnBackdrop = true,
}: ModalProps) {
  // React 19 has no findDOMNode: the transition must be handed its node.
  const nodeRef = useRef<HTMLDivElement>(null);
  // Portalled to the body, outside the main window's root and its "v2-dark".
  const darkUi = useDarkUi();

  useEffect(() => {
    if (!isOpen) return;
    // One listener per open modal and no stack: every open modal closes on the same press.
    const onKey = (e: KeyboardEvent) => {
      if (e.key === "Escape") onClose();
    };
    document.addEventListener("keydown", onKey);
    return () => document.removeEventListener("keydown", onKey);
  }, [isOpen, onClose]);

  const onBackdrop = () => {
    if (dismissOnBackdrop) onClose();
  };
  // Neither the views that hold the modal (through the portal) nor the document-wide handler
  // should act on a right-click meant for the modal.
  const stopContextMenu = (e: MouseEvent) => e.stopPropagation();

  const header =
    renderHeader !== undefined ? (
      typeof renderHeader === "function" ? (
        renderHeader()
      ) : (
        renderHeader
      )
    ) : (
      <div className="flex items-center justify-between px-4 py-3 border-b border-border-primary">
        <h2 className="text-sm font-semibold text-text-primary">{title}</h2>
        <button
          type="button"
          aria-label="Close"
          onClick={onClose}
          className="text-text-tertiary hover:text-text-primary text-lg leading-none px-1"
        >
          ×
        </button>
      </div>
    );

  return createPortal(
    <CSSTransition nodeRef={nodeRef} in={isOpen} timeout={TRANSITION_MS} classNames="modal" appear unmountOnExit>
      <div
        ref={nodeRef}
        className={joinClasses(KIT_ROOT_CLASS, darkUi && "dark", "fixed inset-0 flex items-center justify-center", zIndex)}
        onContextMenu={stopContextMenu}
      >
        <div className="absolute inset-0 glass-backdrop" data-testid="modal-backdrop" onClick={onBackdrop} />
        <div
          role="dialog"
          aria-modal="true"
          aria-label={title}
          className={joinClasses(
            "relative bg-bg-primary border border-border-primary rounded-lg glass-modal",
            width,
            panelClassName,
          )}
        >
          {header}
          {children}
        </div>
      </div>
    </CSSTransition>,
    document.body,
  );
}
