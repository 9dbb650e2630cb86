/**
 * A generated mail store of 100,000 messages in 30,000 threads over two accounts, their words drawn
 * Zipf-distributed from a Swedish and English vocabulary, written straight to a copy of the migrated
 * schema. Shared by the benchmarks that need a large store on disk.
 */
import fs from "node:fs";
import os from "node:os";
import path from "node:path";
import { migratedTemplateFile } from "../src/testing/harness";
import { seededRandom } from "../src/testing/seededRandom";
import { openGeneratorDatabase, suspendSearchIndex } from "./peerDatabase";

export const MESSAGES = 100_000;
const THREADS = 30_000;
const BASE = Date.parse("2024-06-01T00:00:00Z");
const DAY = 86_400_000;

const SWEDISH =
  "och att det som en på är av för med till den har de inte om ett han men var jag sig från vi så kan man när år säger hon under också efter eller nu sin där vid mot ska skulle kommer ut får finns vara hade alla andra mycket än här då sedan över bara in blir upp även vad två vill ha många hur mer går kronor detta nya procent utan något allt första fick måste mellan blev dag någon några stora möte faktura offert projekt rapport budget leverans kund avtal beställning kvartal ekonomi lön semester planering agenda protokoll förslag bilaga påminnelse betalning konto order ärende support uppdatering inbjudan tack hälsningar vecka fredag måndag styrelse granskning siffror prognos resultat försäljning marknad kontor personal rekrytering utbildning";
const ENGLISH =
  "the of and to in is you that it he was for on are as with his they at be this have from or one had by word but not what all were we when your can said there use an each which she do how their if will up other about out many then them these so some her would make like him into time has look two more write go see number no way could people my than first water been call who its now find long down day did get come made may part meeting invoice quote project report budget delivery customer contract order quarter finance salary holiday schedule agenda minutes proposal attachment reminder payment account ticket update invitation thanks regards week friday monday board review figures forecast results sales market office staff hiring training";
const SYLLABLES = "kvar tals pro jekt bok för ings lev er ans da ta bas net work mark nad sam ar be te stra tegi lag ring kon tor sy stem plan ering port al vik tor mo dul fak tur rap".split(" ");

/** Common words of both languages alternating, then a long tail of made-up compounds. */
function vocabulary(size: number): string[] {
  const sv = SWEDISH.split(" ");
  const en = ENGLISH.split(" ");
  const words: string[] = [];
  const seen = new Set<string>();
  const add = (w: string) => {
    if (w && !seen.has(w)) {
      seen.add(w);
      words.push(w);
    }
  };
  for (let i = 0; i < Math.max(sv.length, en.length); i += 1) {
    add(sv[i] ?? "");
    add(en[i] ?? "");
  }
  const random = seededRandom(7);
  while (words.length < size) {
    const parts = 2 + Math.floor(random() * 3);
    let w = "";
    for (let p = 0; p < parts; p += 1) w += SYLLABLES[Math.floor(random() * SYLLABLES.length)];
    add(w);
  }
  return words;
}

function zipfSampler(size: number, s: number, random: () => number): () => number {
  const cumulative = new Float64Array(size);
  let total = 0;
  for (let r = 0; r < size; r += 1) {
    total += 1 / (r + 1) ** s;
    cumulative[r] = total;
  }
  return () => {
    const x = random() * total;
    let lo = 0;
    let hi = size - 1;
    while (lo < hi) {
      const mid = (lo + hi) >> 1;
      if ((cumulative[mid] as number) < x) lo = mid + 1;
      else hi = mid;
    }
    return lo;
  };
}

export interface Corpus {
  dir: string;
  file: string;
  rare: string;
  common: string;
  pair: string;
}

export function dataDirWith(file: string): string {
  const dir = path.join(fs.mkdtempSync(path.join(os.tmpdir(), "dariv-bench-search-")), "data");
  fs.mkdirSync(dir);
  fs.copyFileSync(file, path.join(dir, "dariv.db"));
  return dir;
}

/**
 * The store, written straight to a copy of the migrated schema with the index triggers set aside,
 * so it starts as a migration leaves it: messages present, index empty, the rebuild flag set.
 */
export async function corpus(): Promise<Corpus> {
  const words = vocabulary(20_000);
  const random = seededRandom(42);
  const word = zipfSampler(words.length, 1.05, random);
  const text = (n: number) => Array.from({ length: n }, () => words[word()]).join(" ");
  const senders = Array.from({ length: 2000 }, (_, i) =>
    i % 50 === 0 ? { address: `ekonomi${i}@firma.se`, name: "Ekonomi" } : { address: `person${i}@example${i % 40}.se`, name: `Person ${i}` },
  );

  const dir = dataDirWith(await migratedTemplateFile());
  const file = path.join(dir, "dariv.db");
  const db = openGeneratorDatabase(file);
  try {
    const restoreSearchIndex = suspendSearchIndex(db);
    db.exec("INSERT INTO messages_fts(messages_fts) VALUES('delete-all')");
    const thread = db.prepare(
      "INSERT INTO threads (id, account_id, subject, snippet, last_message_at, message_count, is_read) VALUES (?, ?, ?, ?, ?, ?, ?)",
    );
    const message = db.prepare(
      `INSERT INTO messages (id, account_id, thread_id, from_address, from_name, to_addresses, subject, snippet, body_text, date, is_read, is_starred)
       VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?)`,
    );
    const attachment = db.prepare("INSERT INTO attachments (id, message_id, account_id, filename, is_inline) VALUES (?, ?, ?, ?, ?)");
    db.transaction(() => {
      const subjects: string[] = [];
      const counts = new Array<number>(THREADS).fill(0);
      const last = new Array<number>(THREADS).fill(0);
      for (let n = 0; n < MESSAGES; n += 1) {
        // Every thread gets one message first, the rest fall on threads at random.
        const t = n < THREADS ? n : Math.floor(random() * THREADS);
        const account = t % 10 < 7 ? "acct-a" : "acct-b";
        subjects[t] ??= text(3 + Math.floor(random() * 5));
        const sender = senders[Math.floor(random() * senders.length)] as { address: string; name: string };
        const body = text(40 + Math.floor(random() * 80));
        const date = BASE - Math.floor(random() * 1000 * DAY);
        const read = random() < 0.8 ? 1 : 0;
        message.run(
          `m${n}`, account, `t${t}`, sender.address, sender.name, `me@${account}.example`,
          counts[t] === 0 ? subjects[t] : `Re: ${subjects[t]}`, body.slice(0, 120), body, date, read, random() < 0.05 ? 1 : 0,
        );
        if (random() < 0.12) attachment.run(`a${n}`, `m${n}`, account, `file${n}.pdf`, random() < 0.25 ? 1 : 0);
        counts[t] = (counts[t] as number) + 1;
        last[t] = Math.max(last[t] as number, date);
      }
      for (let t = 0; t < THREADS; t += 1) {
        thread.run(`t${t}`, t % 10 < 7 ? "acct-a" : "acct-b", subjects[t], null, last[t], counts[t], 1);
      }
    })();
    restoreSearchIndex();
    db.exec("UPDATE fts_rebuild_flag SET pending = 1 WHERE id = 1");
    db.pragma("wal_checkpoint(TRUNCATE)");
  } finally {
    db.close();
  }
  // A rare word is one of the tail's that occurs a few dozen times; a common one is among the first.
  return { dir, file, rare: words[12_000] as string, common: words[0] as string, pair: `${words[110]} ${words[121]}` };
}
