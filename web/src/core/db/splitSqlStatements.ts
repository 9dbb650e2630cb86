const isWordChar = (c: string | undefined) => c !== undefined && /[A-Za-z0-9_]/.test(c);

function wordAt(script: string, i: number, word: string): boolean {
  if (script.slice(i, i + word.length).toUpperCase() !== word) return false;
  return !isWordChar(script[i - 1]) && !isWordChar(script[i + word.length]);
}

function hasCode(statement: string): boolean {
  return statement.replace(/--[^\n]*/g, "").replace(/\/\*[\s\S]*?(\*\/|$)/g, "").trim().length > 0;
}

/**
 * Cuts a migration script into single statements, since the host runs exactly one statement per
 * batch entry. A ";" inside a string, a comment or a trigger's BEGIN … END body does not cut.
 * Only single quotes delimit strings here; double-quoted identifiers never hold a ";" in our
 * scripts.
 */
export function splitSqlStatements(script: string): string[] {
  const statements: string[] = [];
  let current = "";
  let depth = 0;
  let i = 0;
  const push = () => {
    const trimmed = current.trim();
    if (hasCode(trimmed)) statements.push(trimmed);
    current = "";
  };
  while (i < script.length) {
    const c = script[i];
    if (c === "-" && script[i + 1] === "-") {
      const end = script.indexOf("\n", i);
      const stop = end === -1 ? script.length : end + 1;
      current += script.slice(i, stop);
      i = stop;
      continue;
    }
    if (c === "/" && script[i + 1] === "*") {
      const end = script.indexOf("*/", i + 2);
      const stop = end === -1 ? script.length : end + 2;
      current += script.slice(i, stop);
      i = stop;
      continue;
    }
    if (c === "'") {
      let j = i + 1;
      for (;;) {
        if (j >= script.length) break;
        if (script[j] === "'") {
          if (script[j + 1] === "'") {
            j += 2;
            continue;
          }
          j += 1;
          break;
        }
        j += 1;
      }
      current += script.slice(i, j);
      i = j;
      continue;
    }
    // CASE closes with END as well; without counting it, a CASE inside a trigger body would end
    // the body early and cut the trigger into broken pieces.
    const opener = wordAt(script, i, "BEGIN") ? 5 : wordAt(script, i, "CASE") ? 4 : 0;
    if (opener > 0) {
      depth += 1;
      current += script.slice(i, i + opener);
      i += opener;
      continue;
    }
    if (wordAt(script, i, "END")) {
      depth = Math.max(0, depth - 1);
      current += script.slice(i, i + 3);
      i += 3;
      continue;
    }
    if (c === ";" && depth === 0) {
      push();
      i += 1;
      continue;
    }
    current += c;
    i += 1;
  }
  push();
  return statements;
}
