/**
 * The re-sorting of the newest computed inbox categories after a sync; the sync manager loads it
 * lazily so a sync does not wait for the categorisation code to load.
 */
export { categorizeNewThreads } from "../services/categories/refinement";
