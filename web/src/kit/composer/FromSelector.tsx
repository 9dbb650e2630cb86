import type { SendAsAlias } from "../../core/data/sendAsAliases";

export interface FromSelectorProps {
  aliases: SendAsAlias[];
  selectedEmail: string;
  onChange: (alias: SendAsAlias) => void;
}

export const aliasLabel = (alias: SendAsAlias): string => (alias.displayName ? `${alias.displayName} <${alias.email}>` : alias.email);

/** The sending identity; nothing to choose, and nothing shown, with one alias or none. */
export function FromSelector({ aliases, selectedEmail, onChange }: FromSelectorProps) {
  if (aliases.length <= 1) return null;
  return (
    <div className="kc-row">
      <span className="kc-row-label">From</span>
      <select
        className="kc-select"
        aria-label="From"
        value={selectedEmail}
        onChange={(e) => {
          const alias = aliases.find((a) => a.email === e.target.value);
          if (alias) onChange(alias);
        }}
      >
        {aliases.map((alias) => (
          <option key={alias.id} value={alias.email}>
            {aliasLabel(alias)}
          </option>
        ))}
      </select>
    </div>
  );
}
