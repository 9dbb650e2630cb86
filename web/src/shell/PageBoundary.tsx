import { Component, Suspense, type ReactNode } from "react";

interface BoundaryState {
  error: unknown;
}

/** Keeps one page's failure inside that page, and names the page in the log. */
class ErrorBoundary extends Component<{ name: string; children: ReactNode }, BoundaryState> {
  override state: BoundaryState = { error: null };

  static getDerivedStateFromError(error: unknown): BoundaryState {
    return { error };
  }

  override componentDidCatch(error: unknown): void {
    console.error(`[${this.props.name}] page failed:`, error);
  }

  override render() {
    if (this.state.error !== null) return <div role="alert">{this.props.name} failed to load.</div>;
    return this.props.children;
  }
}

export function PageBoundary({ name, loading, children }: { name: string; loading: ReactNode; children: ReactNode }) {
  return (
    <ErrorBoundary name={name}>
      <Suspense fallback={loading}>{children}</Suspense>
    </ErrorBoundary>
  );
}
