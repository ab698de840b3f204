// Axis ticks for the trend plot: times at steps that suit the span (seconds to
// years, in UTC) and values at 1, 2 and 5 times a power of ten.

const kSecond = 1000;
const kMinute = 60 * kSecond;
const kHour = 60 * kMinute;
const kDay = 24 * kHour;
const kFixedSteps = [1, 2, 5, 10, 15, 30].map((s) => s * kSecond)
  .concat([1, 2, 5, 10, 15, 30].map((m) => m * kMinute))
  .concat([1, 2, 3, 6, 12].map((h) => h * kHour))
  .concat([1, 2, 7, 14].map((d) => d * kDay));
const kMonthSteps = [1, 2, 3, 6, 12, 24, 60, 120, 240, 600];

function pad(n, width = 2) { return String(n).padStart(width, '0'); }

export function dateText(ms) {
  const d = new Date(ms);
  return `${d.getUTCFullYear()}-${pad(d.getUTCMonth() + 1)}-${pad(d.getUTCDate())}`;
}

function clockText(ms, seconds) {
  const d = new Date(ms);
  const hm = `${pad(d.getUTCHours())}:${pad(d.getUTCMinutes())}`;
  return seconds ? `${hm}:${pad(d.getUTCSeconds())}` : hm;
}

// [{t, label, date}] for [from, to], at most about maxTicks; date is set where the day changes (sub-day steps).
export function timeTicks(from, to, maxTicks) {
  const span = to - from;
  const fixed = kFixedSteps.find((s) => span / s <= maxTicks);
  const ticks = [];
  if (fixed !== undefined) {
    let lastDate = null;
    for (let t = Math.ceil(from / fixed) * fixed; t <= to; t += fixed) {
      const date = dateText(t);
      if (fixed >= kDay) {
        ticks.push({ t, label: date, date: null });
      } else {
        ticks.push({ t, label: clockText(t, fixed < kMinute), date: date !== lastDate ? date : null });
        lastDate = date;
      }
    }
    return ticks;
  }
  const start = new Date(from);
  const months = (to - from) / (30.44 * kDay);
  const step = kMonthSteps.find((m) => months / m <= maxTicks) ?? kMonthSteps[kMonthSteps.length - 1];
  let m = start.getUTCFullYear() * 12 + start.getUTCMonth();
  m = Math.ceil(m / step) * step;
  for (;; m += step) {
    const t = Date.UTC(Math.floor(m / 12), m % 12, 1);
    if (t < from) continue;
    if (t > to) break;
    const d = new Date(t);
    ticks.push({ t, label: step >= 12 ? String(d.getUTCFullYear()) : `${d.getUTCFullYear()}-${pad(d.getUTCMonth() + 1)}`, date: null });
  }
  return ticks;
}

export function valueTicks(min, max, maxTicks) {
  const span = max - min;
  if (!(span > 0)) return [min];
  const raw = span / maxTicks;
  const power = 10 ** Math.floor(Math.log10(raw));
  const step = [1, 2, 5, 10].map((k) => k * power).find((s) => s >= raw);
  const ticks = [];
  for (let v = Math.ceil(min / step) * step; v <= max + step * 1e-9; v += step) ticks.push(Math.abs(v) < step * 1e-9 ? 0 : v);
  return ticks;
}
