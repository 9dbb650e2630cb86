import "./DarivSplash.css";

// Drawn where the splash window stood, in the same size and colours, so that nothing moves when
// the main window takes its place.
export function DarivSplash() {
  return (
    <div className="dariv-splash" role="progressbar" aria-label="Dariv">
      <svg className="dariv-splash__lockup" viewBox="0 0 220 80" width="176" height="64" aria-hidden="true">
        <title>Dariv</title>
        <rect className="dariv-splash__bar" x="0" y="25" width="43" height="6" rx="3" />
        <rect className="dariv-splash__bar" x="0" y="40.5" width="26" height="6" rx="3" />
        <rect className="dariv-splash__bar" x="0" y="56" width="43" height="6" rx="3" />
        <text className="dariv-splash__word" x="57" y="62">
          dariv
        </text>
      </svg>
      <div className="dariv-splash__dots" aria-hidden="true">
        <span className="dariv-splash-dot" />
        <span className="dariv-splash-dot" />
        <span className="dariv-splash-dot" />
      </div>
    </div>
  );
}
