/**
 * Placeholder for the categorisation of new inbox threads after a sync, which its own change
 * replaces with the real one.
 * Until then new threads keep the category they were stored with, so it has nothing to do.
 */
export async function categorizeNewThreads(_accountId: string): Promise<void> {}
