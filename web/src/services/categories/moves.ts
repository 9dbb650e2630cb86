/**
 * The main window's category move: the thread's row becomes manual and, for a foreign sender, the
 * sender's override follows at once; the answer holds what `undoMove` needs to put both back.
 */
import { getDb } from "../../core/db/database";
import { announceCategoriesChanged } from "./categorySet";
import { getThreadCategoryWithManual, setThreadCategory } from "./categoryStore";
import { readSenderOverride, senderRebuildsSettled, type SenderOverride } from "./senderLearning";

export interface CategoryMoveResult {
  threadId: string;
  fromAddress: string | null;
  prevCategory: string | null;
  prevIsManual: boolean;
  prevOverride: SenderOverride | null;
  overrideWasSet: boolean;
  newCategory: string;
}

const normalised = (address: string): string => address.trim().toLowerCase();

async function writeOverride(accountId: string, address: string, category: string, observations: number): Promise<void> {
  await (await getDb()).execute(
    `INSERT INTO sender_category_overrides (account_id, from_address, category, observations) VALUES ($1, $2, $3, $4)
     ON CONFLICT(account_id, from_address) DO UPDATE SET category = excluded.category, observations = excluded.observations, updated_at = unixepoch()`,
    [accountId, normalised(address), category, observations],
  );
}

export async function moveThreadToCategory(
  accountId: string,
  threadId: string,
  fromAddress: string | null,
  category: string,
  userEmail: string | null,
): Promise<CategoryMoveResult> {
  const previous = await getThreadCategoryWithManual(accountId, threadId);
  const prevOverride = fromAddress ? await readSenderOverride(accountId, fromAddress) : null;
  await setThreadCategory(accountId, threadId, category, true);
  let overrideWasSet = false;
  if (fromAddress && (!userEmail || normalised(userEmail) !== normalised(fromAddress))) {
    // The rebuild this move started reads an older log; were it to write after us, the sender
    // would land back in the category the user just moved it out of.
    await senderRebuildsSettled(accountId);
    await writeOverride(accountId, fromAddress, category, (prevOverride?.observations ?? 0) + 1);
    overrideWasSet = true;
  }
  announceCategoriesChanged();
  return {
    threadId,
    fromAddress,
    prevCategory: previous?.category ?? null,
    prevIsManual: previous?.isManual ?? false,
    prevOverride,
    overrideWasSet,
    newCategory: category,
  };
}

export async function undoMove(accountId: string, move: CategoryMoveResult): Promise<void> {
  const db = await getDb();
  if (move.prevCategory !== null) await setThreadCategory(accountId, move.threadId, move.prevCategory, move.prevIsManual);
  else await db.execute("DELETE FROM thread_categories WHERE account_id = $1 AND thread_id = $2", [accountId, move.threadId]);
  if (move.overrideWasSet && move.fromAddress) {
    // Rebuilds started by the move (and by the restore above) read the log with the move in it;
    // the undo's own state has to be the last word.
    await senderRebuildsSettled(accountId);
    if (move.prevOverride) {
      await writeOverride(accountId, move.fromAddress, move.prevOverride.category, move.prevOverride.observations);
    } else {
      await db.execute("DELETE FROM sender_category_overrides WHERE account_id = $1 AND from_address = $2", [
        accountId,
        normalised(move.fromAddress),
      ]);
    }
  }
  announceCategoriesChanged();
}
