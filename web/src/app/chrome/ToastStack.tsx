// Placeholder: the toast stack arrives later.
export function ToastStack() {
  return null;
}
