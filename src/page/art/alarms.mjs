// Synthesises the two alarm sounds as mono 16-bit 48 kHz WAV files.
//   153: smoke alarm, 3.6 s: three piercing 3.1 kHz beeps and a pause, the
//        rhythm of a building's smoke detector, so it repeats as such when looped.
//   154: over-temperature alarm, 2.9 s: two rising sweeps ("whoop"), clearly
//        different from the smoke beeps when both are known to the operator.
// Usage: node alarms.mjs OUTDIR
import { writeFileSync } from 'node:fs';
import { join } from 'node:path';

const RATE = 48000;

function wav(samples) {
  const data = Buffer.alloc(samples.length * 2);
  samples.forEach((s, i) => {
    const v = Math.max(-1, Math.min(1, s));
    data.writeInt16LE(Math.round(v * 32767), i * 2);
  });
  const head = Buffer.alloc(44);
  head.write('RIFF', 0, 'ascii');
  head.writeUInt32LE(36 + data.length, 4);
  head.write('WAVE', 8, 'ascii');
  head.write('fmt ', 12, 'ascii');
  head.writeUInt32LE(16, 16);
  head.writeUInt16LE(1, 20); // PCM
  head.writeUInt16LE(1, 22); // mono
  head.writeUInt32LE(RATE, 24);
  head.writeUInt32LE(RATE * 2, 28);
  head.writeUInt16LE(2, 32);
  head.writeUInt16LE(16, 34);
  head.write('data', 36, 'ascii');
  head.writeUInt32LE(data.length, 40);
  return Buffer.concat([head, data]);
}

// Short ramps at each edge keep the tone bursts free of clicks.
function envelope(t, start, length, ramp = 0.006) {
  if (t < start || t >= start + length) return 0;
  const a = Math.min(1, (t - start) / ramp);
  const b = Math.min(1, (start + length - t) / ramp);
  return Math.min(a, b);
}

// A hard, piezo-like timbre: the fundamental with a little of the odd harmonics.
function buzzy(phase) {
  return (Math.sin(phase) + 0.3 * Math.sin(3 * phase) + 0.12 * Math.sin(5 * phase)) / 1.42;
}

export function smokeAlarm() {
  const n = Math.round(3.6 * RATE);
  const out = new Float32Array(n);
  for (let i = 0; i < n; i++) {
    const t = i / RATE;
    let g = 0;
    for (let k = 0; k < 3; k++) g += envelope(t, k * 1.0, 0.5);
    out[i] = 0.7 * g * buzzy(2 * Math.PI * 3100 * t);
  }
  return out;
}

export function overTemperatureAlarm() {
  const n = Math.round(2.9 * RATE);
  const out = new Float32Array(n);
  const sweep = 1.3, gap = 0.15, lo = 550, hi = 1250;
  let phase = 0;
  for (let i = 0; i < n; i++) {
    const t = i / RATE;
    const k = Math.floor(t / (sweep + gap));
    const u = t - k * (sweep + gap);
    const f = lo + (hi - lo) * Math.min(1, u / sweep);
    phase += 2 * Math.PI * f / RATE;
    out[i] = 0.7 * envelope(u, 0, sweep, 0.01) * buzzy(phase);
  }
  return out;
}

if (import.meta.url === `file://${process.argv[1]}`) {
  const dir = process.argv[2];
  if (!dir) throw new Error('usage: node alarms.mjs OUTDIR');
  writeFileSync(join(dir, '153.wav'), wav(smokeAlarm()));
  writeFileSync(join(dir, '154.wav'), wav(overTemperatureAlarm()));
}
