// Channels over time on a canvas: the wheel or a pinch zooms, a drag pans,
// a double-click shows everything. Each channel is asked for as many buckets
// as the plot has pixel columns, so any span draws alike; beacons more than
// 10 minutes apart are not joined.
import { channels, fetchJson, fillStations, followLive, isoText, limitState, query, utcText, valueText } from '/common.js';
import { dateText, timeTicks, valueTicks } from '/plot_axes.js';

const kGapMs = 10 * 60 * 1000;
// No channel is drawn in the limits' red or amber.
const kColours = ['#7f7f7f', '#1f77b4', '#2ca02c', '#9467bd', '#17becf', '#8c564b', '#e377c2', '#393b79', '#bcbd22', '#637939', '#843c39'];
const kMinSpanMs = 1000;
const kMaxSpanMs = 100 * 365.25 * 86400 * 1000;
// The right margin holds a second value axis only when there is one.
const kMargin = { left: 60, right: 16, top: 10, bottom: 40 };

const canvas = document.querySelector('#canvas');
const readout = document.querySelector('#readout');
const status = document.querySelector('#status');
const stationBox = document.querySelector('#station');
const channelBox = document.querySelector('#channels');

let channelList = [];
const checked = new Set([1]);
let full = null;         // {from, to}: everything the archive holds
let view = null;         // {from, to} shown
let following = true;    // the whole range shown: it grows with new receptions
const series = new Map(); // channel -> {points: [{t, v}]} or {buckets: [{s, e, min, max, first, last, mean, count}]}
let refusedUnit = '';
let asked = 0;           // answers to an older request are dropped
let fetchTimer = null;
let zoomStarted = null;  // performance.now() of the last zoom, until its data is drawn

// For the browser tests and anyone curious: how long a zoom took to show.
const stats = { redraws: 0, lastDrawMs: 0, lastZoomMs: 0, view: () => ({ ...view }), zoom: (f, at) => zoomBy(f, at) };
window.nixaTrend = stats;

function plotWidth() { return Math.max(10, canvas.clientWidth - kMargin.left - kMargin.right); }
function plotHeight() { return Math.max(10, canvas.clientHeight - kMargin.top - kMargin.bottom); }
function xOf(t) { return kMargin.left + ((t - view.from) / (view.to - view.from)) * plotWidth(); }
function timeAt(x) { return view.from + ((x - kMargin.left) / plotWidth()) * (view.to - view.from); }

// The units of the checked channels, two at most: left, then right.
function axesUnits() {
  const units = [];
  for (const c of channelList) {
    if (checked.has(c.channel) && !units.includes(c.unit)) units.push(c.unit);
  }
  return units;
}

function buildChannelBoxes() {
  for (const c of channelList) {
    const label = document.createElement('label');
    const box = document.createElement('input');
    box.type = 'checkbox';
    box.checked = checked.has(c.channel);
    box.dataset.channel = String(c.channel);
    const swatch = document.createElement('span');
    swatch.className = 'swatch';
    swatch.style.background = kColours[c.channel];
    label.append(box, swatch, document.createTextNode(c.unit ? `${c.name} (${c.unit})` : c.name));
    box.addEventListener('change', () => {
      refusedUnit = '';
      if (box.checked) {
        checked.add(c.channel);
        if (axesUnits().length > 2) {
          checked.delete(c.channel);
          box.checked = false;
          refusedUnit = `${c.name}: a third unit (${c.unit || 'none'}) has no axis; uncheck a channel of another unit first`;
        }
      } else {
        checked.delete(c.channel);
        series.delete(c.channel);
      }
      draw();
      fetchSoon(0);
    });
    channelBox.append(label);
  }
}

// A turning wheel or a drag asks once it rests this long.
function fetchSoon(delay = 50) {
  clearTimeout(fetchTimer);
  fetchTimer = setTimeout(fetchSeries, delay);
}

async function fetchSeries() {
  if (!view) return;
  const ticket = ++asked;
  const asking = performance.now();
  const buckets = Math.min(10000, Math.max(1, Math.round(plotWidth())));
  const from = Math.floor(view.from);
  const to = Math.max(from + 1, Math.ceil(view.to));
  try {
    const answers = await Promise.all([...checked].map((c) => fetchJson(`/api/v1/series?${query({
      channel: c, from: isoText(from), to: isoText(to), buckets, station: stationBox.value })}`).then((a) => [c, a])));
    if (ticket !== asked) return;
    series.clear();
    for (const [c, a] of answers) {
      series.set(c, a.points
        ? { points: a.points.map((p) => ({ t: Date.parse(p.time), v: p.value })) }
        : { buckets: a.buckets.map((b) => ({ ...b, s: Date.parse(b.start), e: Date.parse(b.end) })) });
    }
    status.textContent = '';
    draw();
    stats.lastFetchMs = performance.now() - asking;
    if (zoomStarted !== null) {
      stats.lastZoomMs = performance.now() - zoomStarted;
      zoomStarted = null;
    }
    stats.fetched = (stats.fetched ?? 0) + 1;
  } catch (e) {
    status.textContent = `The series could not be read: ${e.message}`;
  }
}

// The smallest and largest value on an axis; the bands show where the limits fall within it.
function valueRange(unit) {
  let min = Infinity;
  let max = -Infinity;
  for (const [c, s] of series) {
    if (channelList[c].unit !== unit) continue;
    for (const p of s.points ?? []) if (p.t >= view.from && p.t <= view.to) { min = Math.min(min, p.v); max = Math.max(max, p.v); }
    for (const b of s.buckets ?? []) if (b.e >= view.from && b.s <= view.to) { min = Math.min(min, b.min); max = Math.max(max, b.max); }
  }
  if (!Number.isFinite(min)) return null;
  if (min === max) { min -= 1; max += 1; }
  const pad = (max - min) * 0.05;
  return { min: min - pad, max: max + pad };
}

function draw() {
  const started = performance.now();
  const ratio = window.devicePixelRatio || 1;
  const w = canvas.clientWidth;
  const h = canvas.clientHeight;
  if (canvas.width !== Math.round(w * ratio) || canvas.height !== Math.round(h * ratio)) {
    canvas.width = Math.round(w * ratio);
    canvas.height = Math.round(h * ratio);
  }
  kMargin.right = axesUnits().length > 1 ? 60 : 16;
  const g = canvas.getContext('2d');
  g.setTransform(ratio, 0, 0, ratio, 0, 0);
  g.clearRect(0, 0, w, h);
  g.font = '11px "DejaVu Sans", sans-serif';
  if (!view) return;
  const left = kMargin.left;
  const top = kMargin.top;
  const pw = plotWidth();
  const ph = plotHeight();

  const units = axesUnits();
  const bandChannel = channelList.find((c) => checked.has(c.channel) && c.limits) ?? null;
  const axes = units.map((unit) => ({ unit, range: valueRange(unit) }));
  const yOf = (axis, v) => top + ph - ((v - axis.range.min) / (axis.range.max - axis.range.min)) * ph;

  // Limit bands of one channel: light red beyond red, amber between yellow and red.
  const bandAxis = bandChannel && axes.find((a) => a.unit === bandChannel.unit && a.range);
  if (bandAxis) {
    const l = bandChannel.limits;
    const clampY = (v) => Math.min(top + ph, Math.max(top, yOf(bandAxis, v)));
    const band = (v1, v2, colour) => {
      const y1 = clampY(v1);
      const y2 = clampY(v2);
      if (Math.abs(y2 - y1) > 0) { g.fillStyle = colour; g.fillRect(left, Math.min(y1, y2), pw, Math.abs(y2 - y1)); }
    };
    band(bandAxis.range.max, l.redHigh, '#ffd6d6');
    band(l.redHigh, l.yellowHigh, '#fff0c0');
    band(l.yellowLow, l.redLow, '#fff0c0');
    band(l.redLow, bandAxis.range.min, '#ffd6d6');
  }

  // Time axis.
  g.strokeStyle = '#e4e4e4';
  g.fillStyle = '#333';
  g.lineWidth = 1;
  g.textAlign = 'center';
  g.textBaseline = 'top';
  for (const tick of timeTicks(view.from, view.to, Math.max(2, Math.floor(pw / 90)))) {
    const x = Math.round(xOf(tick.t)) + 0.5;
    g.beginPath(); g.moveTo(x, top); g.lineTo(x, top + ph); g.stroke();
    g.fillText(tick.label, x, top + ph + 4);
    if (tick.date) g.fillText(tick.date, x, top + ph + 18);
  }
  // Value axes.
  axes.forEach((axis, i) => {
    if (!axis.range) return;
    g.textAlign = i === 0 ? 'right' : 'left';
    g.textBaseline = 'middle';
    const x = i === 0 ? left - 4 : left + pw + 4;
    for (const v of valueTicks(axis.range.min, axis.range.max, Math.max(2, Math.floor(ph / 40)))) {
      const y = Math.round(yOf(axis, v)) + 0.5;
      if (i === 0) { g.strokeStyle = '#e4e4e4'; g.beginPath(); g.moveTo(left, y); g.lineTo(left + pw, y); g.stroke(); }
      g.fillText(String(Number(v.toPrecision(6))), x, y);
    }
    g.save();
    g.translate(i === 0 ? 12 : w - 12, top + ph / 2);
    g.rotate(-Math.PI / 2);
    g.textAlign = 'center';
    g.fillText(axis.unit || '(no unit)', 0, 0);
    g.restore();
  });
  g.strokeStyle = '#888';
  g.strokeRect(left + 0.5, top + 0.5, pw, ph);

  // The channels, clipped to the plot.
  g.save();
  g.beginPath(); g.rect(left, top, pw, ph); g.clip();
  for (const [c, s] of series) {
    const channel = channelList[c];
    const axis = axes.find((a) => a.unit === channel.unit);
    if (!axis || !axis.range) continue;
    g.strokeStyle = kColours[c];
    g.fillStyle = kColours[c];
    g.lineWidth = 1.5;
    const red = [];
    if (s.points) {
      g.beginPath();
      let previous = null;
      // Each beacon marked while they stand apart; a lone beacon always shows.
      const marked = s.points.length < pw / 6;
      s.points.forEach((p, i) => {
        const x = xOf(p.t);
        const y = yOf(axis, p.v);
        if (previous === null || p.t - previous > kGapMs) g.moveTo(x, y); else g.lineTo(x, y);
        const next = s.points[i + 1];
        if (marked || ((previous === null || p.t - previous > kGapMs) && (!next || next.t - p.t > kGapMs))) g.rect(x - 1, y - 1, 2, 2);
        previous = p.t;
        if (limitState(channel, p.v) === 'red') red.push([x, y]);
      });
      g.stroke();
    } else {
      // Narrow buckets next to each other are at most 10 minutes apart: joined.
      // Wider ones may hold a gap, so each stands alone, drawn from its smallest to its largest value.
      g.beginPath();
      let previous = null;
      for (const b of s.buckets) {
        const x1 = xOf(b.s);
        const x2 = Math.max(x1 + 1, xOf(b.e));
        const joined = previous !== null && previous.e === b.s && b.e - b.s <= kGapMs / 2;
        if (joined) g.lineTo(x1, yOf(axis, b.first)); else g.moveTo(x1, yOf(axis, b.first));
        g.lineTo(x1, yOf(axis, b.min));
        g.lineTo(x1, yOf(axis, b.max));
        g.lineTo(x2, yOf(axis, b.last));
        previous = b;
        if (limitState(channel, b.max) === 'red') red.push([x1, yOf(axis, b.max)]);
        if (limitState(channel, b.min) === 'red') red.push([x1, yOf(axis, b.min)]);
      }
      g.stroke();
    }
    g.fillStyle = '#e00000';
    for (const [x, y] of red) { g.beginPath(); g.arc(x, y, 2.5, 0, 2 * Math.PI); g.fill(); }
  }
  g.restore();
  if (series.size === 0 && checked.size > 0) {
    g.fillStyle = '#666';
    g.textAlign = 'center';
    g.fillText('loading', left + pw / 2, top + ph / 2);
  }
  status.textContent = refusedUnit;
  stats.redraws += 1;
  stats.lastDrawMs = performance.now() - started;
}

function setView(from, to) {
  let span = Math.min(kMaxSpanMs, Math.max(kMinSpanMs, to - from));
  const middle = (from + to) / 2;
  view = { from: middle - span / 2, to: middle + span / 2 };
  draw();
  fetchSoon();
}

// factor < 1 zooms in, around the fraction `at` of the plot's width.
function zoomBy(factor, at = 0.5) {
  if (!view) return;
  zoomStarted = performance.now();
  following = false;
  const anchor = view.from + at * (view.to - view.from);
  setView(anchor - (anchor - view.from) * factor, anchor + (view.to - anchor) * factor);
}

function showAll() {
  if (!full) return;
  following = true;
  zoomStarted = performance.now();
  const margin = Math.max(60000, (full.to - full.from) * 0.02);
  setView(full.from - margin, full.to + margin);
}

// The value nearest in time of each checked channel under the mouse.
function showReadout(x) {
  if (!view || x < kMargin.left || x > kMargin.left + plotWidth()) { readout.textContent = ''; return; }
  const t = timeAt(x);
  const parts = [`${utcText(Math.round(t))} UTC`];
  for (const [c, s] of series) {
    const channel = channelList[c];
    const unit = channel.unit ? ` ${channel.unit}` : '';
    if (s.points && s.points.length) {
      const p = nearest(s.points, t, (q) => q.t);
      parts.push(`${channel.name} ${valueText(channel, p.v)}${unit} at ${utcText(p.t).slice(11)}`);
    } else if (s.buckets && s.buckets.length) {
      const b = nearest(s.buckets, t, (q) => (q.s + q.e) / 2);
      parts.push(`${channel.name} ${valueText(channel, b.min)} .. ${valueText(channel, b.max)}${unit} (${b.count} beacons)`);
    }
  }
  readout.textContent = parts.join('   ');
}

function nearest(list, t, timeOf) {
  let lo = 0;
  let hi = list.length - 1;
  while (lo < hi) {
    const mid = (lo + hi) >> 1;
    if (timeOf(list[mid]) < t) lo = mid + 1; else hi = mid;
  }
  if (lo > 0 && Math.abs(timeOf(list[lo - 1]) - t) <= Math.abs(timeOf(list[lo]) - t)) return list[lo - 1];
  return list[lo];
}

// Mouse, pen and touch alike: one pointer pans, two pinch.
const pointers = new Map();
let gesture = null;

function startGesture() {
  const list = [...pointers.values()];
  if (list.length === 1) gesture = { kind: 'pan', x: list[0].x, view: { ...view } };
  else if (list.length === 2) {
    gesture = { kind: 'pinch', distance: Math.max(1, Math.abs(list[0].x - list[1].x)), middle: (list[0].x + list[1].x) / 2, view: { ...view } };
  } else gesture = null;
}

canvas.addEventListener('pointerdown', (e) => {
  if (!view) return;
  canvas.setPointerCapture(e.pointerId);
  pointers.set(e.pointerId, { x: e.offsetX });
  startGesture();
});
canvas.addEventListener('pointermove', (e) => {
  if (!pointers.has(e.pointerId)) { showReadout(e.offsetX); return; }
  pointers.get(e.pointerId).x = e.offsetX;
  if (!gesture) return;
  const perPixel = (gesture.view.to - gesture.view.from) / plotWidth();
  following = false;
  if (gesture.kind === 'pan') {
    const shift = (e.offsetX - gesture.x) * perPixel;
    setView(gesture.view.from - shift, gesture.view.to - shift);
  } else {
    const list = [...pointers.values()];
    const distance = Math.max(1, Math.abs(list[0].x - list[1].x));
    const middle = (list[0].x + list[1].x) / 2;
    const span = (gesture.view.to - gesture.view.from) * (gesture.distance / distance);
    // The time under the fingers' middle at the start stays under their middle now.
    const anchor = gesture.view.from + (gesture.middle - kMargin.left) * perPixel;
    const from = anchor - ((middle - kMargin.left) / plotWidth()) * span;
    zoomStarted = performance.now();
    setView(from, from + span);
  }
});
const endPointer = (e) => {
  pointers.delete(e.pointerId);
  startGesture();
};
canvas.addEventListener('pointerup', endPointer);
canvas.addEventListener('pointercancel', endPointer);
canvas.addEventListener('pointerleave', (e) => { if (!pointers.has(e.pointerId)) readout.textContent = ''; });
canvas.addEventListener('wheel', (e) => {
  e.preventDefault();
  const at = (e.offsetX - kMargin.left) / plotWidth();
  zoomBy(e.deltaY < 0 ? 0.8 : 1.25, Math.min(1, Math.max(0, at)));
}, { passive: false });
canvas.addEventListener('dblclick', showAll);
document.querySelector('#show-all').addEventListener('click', showAll);
document.querySelector('#zoom-in').addEventListener('click', () => zoomBy(0.8));
document.querySelector('#zoom-out').addEventListener('click', () => zoomBy(1.25));
document.addEventListener('keydown', (e) => {
  if (e.target instanceof HTMLInputElement || e.target instanceof HTMLSelectElement) return;
  const span = view ? view.to - view.from : 0;
  if (e.key === '+') zoomBy(0.8);
  else if (e.key === '-') zoomBy(1.25);
  else if (e.key === 'Home') showAll();
  else if (e.key === 'ArrowLeft' && view) { following = false; setView(view.from - span / 10, view.to - span / 10); }
  else if (e.key === 'ArrowRight' && view) { following = false; setView(view.from + span / 10, view.to + span / 10); }
});
new ResizeObserver(() => { draw(); fetchSoon(); }).observe(canvas);

async function start() {
  channelList = await channels();
  buildChannelBoxes();
  const stations = await fillStations(stationBox, new URLSearchParams(location.search).get('station'));
  const firsts = stations.filter((s) => s.first).map((s) => Date.parse(s.first));
  const lasts = stations.filter((s) => s.last).map((s) => Date.parse(s.last));
  if (!firsts.length) {
    status.textContent = 'The archive holds no beacons with a receive time yet.';
    return;
  }
  full = { from: Math.min(...firsts), to: Math.max(...lasts) };
  stationBox.addEventListener('change', () => { series.clear(); draw(); fetchSoon(0); });
  showAll();
  document.body.dataset.loaded = 'true';
  followLive((message) => {
    const t = message.beacon && message.beacon.rx_time_utc ? Date.parse(message.beacon.rx_time_utc) : null;
    if (t === null) return;
    if (!full) full = { from: t, to: t };
    full = { from: Math.min(full.from, t), to: Math.max(full.to, t) };
    if (following) {
      const margin = Math.max(60000, (full.to - full.from) * 0.02);
      view = { from: full.from - margin, to: full.to + margin };
      fetchSoon(300);
    } else if (t >= view.from && t <= view.to) {
      fetchSoon(300);
    }
  }, (open) => { document.querySelector('#live').textContent = open ? 'live' : 'reconnecting'; });
}

start().catch((e) => { status.textContent = `The archive could not be read: ${e.message}`; });
