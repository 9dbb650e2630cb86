import "./Splash.css";

// The splash window is frameless, 400×300 and always on top; the host closes it once the main
// window has booted, so it has nothing to ask of the host.
export function Splash() {
  return (
    <div className="splash">
      <div className="splash__name">Dariv</div>
      <div className="splash__spinner" role="progressbar" aria-label="Loading" />
    </div>
  );
}
