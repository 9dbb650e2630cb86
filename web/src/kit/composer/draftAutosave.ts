/** The classic composer's server-draft autosave, as the earlier composer starts, stops and flushes it. */
export { flushDraftAutosave, startDraftAutosave, stopDraftAutosave } from "../../actions/draftAutosave";
