// Placeholder: the AI section (providers, the local model and the background jobs) arrives later;
// the dialog keeps its place in the sections.
export function SettingsAi() {
  return null;
}
