// Per station: when it last heard the satellite, its newest beacon's values
// coloured by their limits, the data's age and the next pass; new receptions
// as they arrive.
import { ageText, cell, channels, fetchJson, followLive, limitState, limitsText, query, utcText, valueText } from '/common.js';

const grid = document.querySelector('#stations');
const status = document.querySelector('#status');
const live = document.querySelector('#live');
const cards = new Map();  // station name -> {card, newest, receptions}
let channelList = [];

// Data older than this is marked: the station may have stopped hearing.
const kStaleMs = 24 * 3600 * 1000;

function makeCard(name) {
  const card = document.createElement('section');
  card.className = 'station';
  card.dataset.station = name;
  const title = document.createElement('h2');
  title.textContent = name;
  const heard = document.createElement('p');
  heard.className = 'heard';
  const age = document.createElement('p');
  age.className = 'age';
  const next = document.createElement('p');
  next.className = 'next-pass';
  const table = document.createElement('table');
  table.className = 'values';
  for (const c of channelList) {
    const row = document.createElement('tr');
    row.dataset.channel = String(c.channel);
    row.append(cell(c.name), cell('', 'number value'), cell(c.unit));
    if (c.limits) row.title = limitsText(c);
    table.append(row);
  }
  card.append(title, heard, age, next, table);
  grid.append(card);
  return { card, newest: null, receptions: 0 };
}

function showBeacon(entry, beacon) {
  const ms = Date.parse(beacon.rx_time_utc);
  if (entry.newest !== null && ms < entry.newest) return;  // a late import of an older log
  entry.newest = ms;
  entry.card.querySelector('.heard').textContent = `Last heard ${utcText(ms)} UTC`;
  for (const c of channelList) {
    const value = beacon.values[c.channel];
    const box = entry.card.querySelector(`tr[data-channel="${c.channel}"] .value`);
    box.textContent = valueText(c, value);
    box.className = `number value ${limitState(c, value)}`.trim();
  }
  showAge(entry);
}

function showAge(entry) {
  const box = entry.card.querySelector('.age');
  if (entry.newest === null) {
    box.textContent = 'No beacon with a receive time';
    return;
  }
  box.textContent = `Data ${ageText(entry.newest)}`;
  box.classList.toggle('stale', Date.now() - entry.newest > kStaleMs);
}

function showNextPass(entry, pass) {
  entry.card.querySelector('.next-pass').textContent = pass
    ? `Next pass ${utcText(Date.parse(pass.aos))} to ${utcText(Date.parse(pass.los)).slice(11)} UTC, up to ${pass.maxElevation.toFixed(0)}°`
    : 'Next pass: no orbital elements yet';
}

async function load() {
  channelList = await channels();
  const stations = await fetchJson('/api/v1/stations');
  if (stations.length === 0) status.textContent = 'The archive holds no beacons yet.';
  for (const s of stations) {
    const entry = cards.get(s.name) ?? makeCard(s.name);
    cards.set(s.name, entry);
    showNextPass(entry, s.nextPass);
    const beacon = await fetchJson(`/api/v1/latest?${query({ station: s.name })}`);
    if (beacon && beacon.rx_time_utc) showBeacon(entry, beacon);
    else showAge(entry);
  }
  document.body.dataset.loaded = 'true';
}

function follow() {
  followLive((message) => {
  let entry = cards.get(message.station);
  if (!entry) {
    entry = makeCard(message.station);
    cards.set(message.station, entry);
    showNextPass(entry, null);
    status.textContent = '';
  }
  if (message.beacon && message.beacon.rx_time_utc) showBeacon(entry, message.beacon);
}, (open) => { live.textContent = open ? 'live' : 'reconnecting'; });
}

// Followed once the cards stand, so no reception finds them half made.
load().then(follow, (e) => { status.textContent = `The archive could not be read: ${e.message}`; status.classList.add('error'); });

setInterval(() => { for (const entry of cards.values()) showAge(entry); }, 1000);
