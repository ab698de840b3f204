// What every page shares: fetching from the API, the channels with their
// units and limits, the window's value texts and colours, and the live feed.

// A 401 means the login cookie is missing or stale: the login form, then back.
export async function getJson(path) {
  const answer = await fetch(path, { credentials: 'same-origin' });
  if (answer.status === 401) {
    location.href = '/login.html';
    throw new Error('a login is needed');
  }
  const text = await answer.text();
  if (!answer.ok) {
    let message = `${answer.status}`;
    try { message = JSON.parse(text).error; } catch (e) { /* not JSON: keep the status */ }
    throw new Error(message);
  }
  return text;
}

export async function fetchJson(path) { return JSON.parse(await getJson(path)); }

export async function fetchLines(path) {
  return (await getJson(path)).split('\n').filter((l) => l !== '').map((l) => JSON.parse(l));
}

export function query(params) {
  const q = new URLSearchParams();
  for (const [k, v] of Object.entries(params)) {
    if (v !== undefined && v !== null && v !== '') q.set(k, v);
  }
  return q.toString();
}

let channelList = null;
export async function channels() {
  if (!channelList) channelList = await fetchJson('/api/v1/channels');
  return channelList;
}

// As the window's value boxes show a value.
export function valueText(channel, value) {
  if (value === null || value === undefined) return '';
  if (channel.form === 'hex') return `0x${Math.round(value).toString(16).toUpperCase()}`;
  if (channel.form === 'whole') return String(Math.round(value));
  return value.toFixed(1);
}

// 'red', 'yellow' or '': the decoded value against the channel's limits, a limit itself inside.
export function limitState(channel, value) {
  const l = channel.limits;
  if (!l || value === null || value === undefined) return '';
  if (value < l.redLow || value > l.redHigh) return 'red';
  if (value < l.yellowLow || value > l.yellowHigh) return 'yellow';
  return '';
}

export function limitsText(channel) {
  const l = channel.limits;
  if (!l) return '';
  const t = (v) => valueText(channel, v);
  return `red ${t(l.redLow)} .. ${t(l.redHigh)}, yellow ${t(l.yellowLow)} .. ${t(l.yellowHigh)}`;
}

// "2017-05-29 11:00:30" in UTC, milliseconds only where there are any.
export function utcText(ms) {
  if (ms === null || ms === undefined || Number.isNaN(ms)) return '-';
  const iso = new Date(ms).toISOString();
  const text = iso.slice(0, 10) + ' ' + iso.slice(11, 19);
  return iso.slice(20, 23) === '000' ? text : `${text}.${iso.slice(20, 23)}`;
}

export function isoText(ms) { return new Date(ms).toISOString(); }

export function ageText(ms, now = Date.now()) {
  let s = Math.max(0, Math.round((now - ms) / 1000));
  if (s < 60) return `${s} s ago`;
  const units = [['d', 86400], ['h', 3600], ['min', 60]];
  const parts = [];
  for (const [name, size] of units) {
    if (s >= size && parts.length < 2) {
      parts.push(`${Math.floor(s / size)} ${name}`);
      s %= size;
    }
  }
  return `${parts.join(' ')} ago`;
}

export function cell(text, className) {
  const td = document.createElement('td');
  td.textContent = text;
  if (className) td.className = className;
  return td;
}

// A page's parameters (from=, to=, station=) as given in its address.
export function pageParams() { return new URLSearchParams(location.search); }

export async function fillStations(select, chosen) {
  const list = await fetchJson('/api/v1/stations');
  for (const s of list) {
    const option = document.createElement('option');
    option.value = s.name;
    option.textContent = s.name;
    select.append(option);
  }
  if (chosen) select.value = chosen;
  return list;
}

// Each new reception as the server pushes it ({id, station, beacon}); reconnects when cut.
export function followLive(onReception, onState = () => {}) {
  const scheme = location.protocol === 'https:' ? 'wss:' : 'ws:';
  let wait = 1000;
  const open = () => {
    const socket = new WebSocket(`${scheme}//${location.host}/api/v1/live`);
    socket.onopen = () => { wait = 1000; onState(true); };
    socket.onmessage = (event) => onReception(JSON.parse(event.data));
    socket.onclose = () => {
      onState(false);
      setTimeout(open, wait);
      wait = Math.min(wait * 2, 30000);
    };
  };
  open();
}

// A time field's text as the API takes it: ISO, or "2017-05-29 11:00" read as UTC.
export function parseTime(text) {
  const t = text.trim();
  if (t === '') return null;
  const withZone = /[zZ]|[+-]\d\d:?\d\d$/.test(t) ? t : `${t.replace(' ', 'T')}Z`;
  const ms = Date.parse(withZone.length === 11 ? `${t}T00:00:00Z` : withZone);
  return Number.isNaN(ms) ? undefined : ms;
}
