export { describeSyncError } from "../core/errors/classifyError";
