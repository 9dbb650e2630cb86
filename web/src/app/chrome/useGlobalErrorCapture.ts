// Placeholder: the error capture arrives with the debug panel; until then errors reach only the console.
export function useGlobalErrorCapture(): void {}
export const useErrorCapture = useGlobalErrorCapture;
