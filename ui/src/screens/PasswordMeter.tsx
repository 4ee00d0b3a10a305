// The strength meter and rule list under a new password. The core scores the password and words
// the rules; the meter only draws them.
import type { RuleLine } from '../bridge_api';

export function PasswordMeter({ score, label, rules }: { score: number; label: string; rules: RuleLine[] }) {
  return (
    <>
      <div class={`pw-meter s${score}`} data-testid="pw-meter">
        <div class="pw-bar">
          {[1, 2, 3, 4].map((i) => (
            <span key={i} class={i <= score ? 'on' : ''} />
          ))}
        </div>
        {label && <span class="pw-label">{label}</span>}
      </div>
      <ul class="pw-rules" data-testid="pw-rules">
        {rules.map((r) => (
          <li key={r.text} class={r.ok ? 'ok' : ''}>
            {r.text}
          </li>
        ))}
      </ul>
    </>
  );
}
