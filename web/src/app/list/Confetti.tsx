const PARTICLES = 12;
const COLOURS = ["var(--v2-accent)", "var(--v2-success)", "#D4A574", "#8B9E7E", "#C49A6C"] as const;

const between = (low: number, high: number): number => low + Math.random() * (high - low);

/** A short burst of particles over the footer; each rendering throws a new one. */
export function Confetti() {
  return (
    <div className="v2-confetti-container" aria-hidden="true">
      {Array.from({ length: PARTICLES }, (_, n) => {
        const size = between(3, 6);
        return (
          <span
            key={n}
            className="v2-confetti-particle"
            style={{
              left: `${between(8, 92)}%`,
              animationDelay: `${between(0, 0.6)}s`,
              width: size,
              height: size,
              background: COLOURS[n % COLOURS.length],
            }}
          />
        );
      })}
    </div>
  );
}
