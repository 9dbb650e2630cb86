import { invokePlugin } from "../../host";

export const DB_CONNECTION = "sqlite:dariv.db";

export interface QueryResult {
  rowsAffected: number;
  lastInsertId: number;
}

/** A handle on the host's SQL read service; it holds nothing but the connection string. */
export interface SqlHandle {
  readonly path: string;
  select<T = Record<string, unknown>>(query: string, values?: unknown[]): Promise<T[]>;
  execute(query: string, values?: unknown[]): Promise<QueryResult>;
  close(): Promise<boolean>;
}

function toQueryResult(raw: unknown): QueryResult {
  // The host answers [rowsAffected, lastInsertId]; the record form is accepted as well.
  if (Array.isArray(raw)) return { rowsAffected: Number(raw[0] ?? 0), lastInsertId: Number(raw[1] ?? 0) };
  const r = (raw ?? {}) as Partial<QueryResult>;
  return { rowsAffected: Number(r.rowsAffected ?? 0), lastInsertId: Number(r.lastInsertId ?? 0) };
}

export async function loadSql(path: string = DB_CONNECTION): Promise<SqlHandle> {
  const db = await invokePlugin<string>("sql", "load", { db: path });
  return {
    path: db,
    select: <T>(query: string, values: unknown[] = []) => invokePlugin<T[]>("sql", "select", { db, query, values }),
    execute: async (query: string, values: unknown[] = []) =>
      toQueryResult(await invokePlugin("sql", "execute", { db, query, values })),
    close: () => invokePlugin<boolean>("sql", "close", { db }),
  };
}
