// The range form of the Passes and Beacons pages: from, to and station, kept
// in the page's address, and the download links of the range shown.
import { fetchJson, fillStations, isoText, pageParams, parseTime, query } from '/common.js';

const kWeekMs = 7 * 86400 * 1000;

// Calls show({from, to, station}) with times in ms (null for an open end) each time the form is sent.
export async function setUpRange(show, status) {
  const form = document.querySelector('#range');
  const fromBox = document.querySelector('#from');
  const toBox = document.querySelector('#to');
  const stationBox = document.querySelector('#station');
  const params = pageParams();
  const stations = await fillStations(stationBox, params.get('station'));
  fromBox.value = params.get('from') ?? '';
  toBox.value = params.get('to') ?? '';
  if (!params.has('from') && !params.has('to')) {
    // The last week of what the archive holds.
    const last = Math.max(...stations.map((s) => (s.last ? Date.parse(s.last) : -Infinity)));
    if (Number.isFinite(last)) {
      const to = Math.ceil((last + 1) / 3600000) * 3600000;
      fromBox.value = isoText(to - kWeekMs);
      toBox.value = isoText(to);
    }
  }
  const read = () => {
    const from = parseTime(fromBox.value);
    const to = parseTime(toBox.value);
    if (from === undefined || to === undefined) {
      status.textContent = 'A time is ISO 8601 (2017-05-29T11:00:00Z) or "2017-05-29 11:00", in UTC.';
      status.classList.add('error');
      return null;
    }
    return { from, to, station: stationBox.value };
  };
  const apply = (range) => {
    const params = { from: range.from === null ? '' : isoText(range.from), to: range.to === null ? '' : isoText(range.to), station: range.station };
    for (const format of ['csv', 'json']) {
      document.querySelector(`#download-${format}`).href = `/api/v1/download?${query({ format, ...params })}`;
    }
    history.replaceState(null, '', `?${query(params)}`);
    status.textContent = '';
    status.classList.remove('error');
    show(range, params);
  };
  form.addEventListener('submit', (event) => {
    event.preventDefault();
    const range = read();
    if (range) apply(range);
  });
  const first = read();
  if (first) apply(first);
}

// Previous and Next of a table; page(n) shows page n (from 0).
export function setUpPager(onPage) {
  const previous = document.querySelector('#previous');
  const next = document.querySelector('#next');
  let current = 0;
  previous.addEventListener('click', () => { if (current > 0) onPage(--current); });
  next.addEventListener('click', () => onPage(++current));
  return {
    reset() { current = 0; },
    show(text, hasPrevious, hasNext) {
      document.querySelector('#page').textContent = text;
      previous.disabled = !hasPrevious;
      next.disabled = !hasNext;
    },
  };
}

export { fetchJson };
