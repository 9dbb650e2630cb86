import { Suspense, type ReactNode } from "react";
import { ErrorBoundary } from "../kit/ErrorBoundary";

/**
 * One routed page: its loading view while its module arrives, and a boundary named after it that
 * catches both its render errors and a module that fails to load.
 */
export function PageBoundary({
  name,
  loading,
  onRetry,
  children,
}: {
  name: string;
  loading: ReactNode;
  onRetry?: () => void;
  children: ReactNode;
}) {
  return (
    <ErrorBoundary name={name} onReset={onRetry}>
      <Suspense fallback={loading}>{children}</Suspense>
    </ErrorBoundary>
  );
}
