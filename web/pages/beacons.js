// The beacons of a range as export --json gives them, a page at a time, the
// values coloured by their limits.
import { cell, channels, fetchLines, limitState, query, utcText, valueText } from '/common.js';
import { setUpPager, setUpRange } from '/range.js';

const kPageRows = 100;
const head = document.querySelector('#beacons thead tr');
const body = document.querySelector('#beacons tbody');
const status = document.querySelector('#status');
let channelList = [];
let params = {};
// The n before each page's first beacon: paging goes by after=.
let starts = [0];

const pager = setUpPager((page) => showPage(page));

async function showPage(page) {
  try {
    const lines = await fetchLines(`/api/v1/beacons?${query({ ...params, limit: kPageRows + 1, after: starts[page] })}`);
    const more = lines.length > kPageRows;
    const shown = lines.slice(0, kPageRows);
    if (more) starts[page + 1] = shown[shown.length - 1].n;
    body.replaceChildren(...shown.map((b) => {
      const row = document.createElement('tr');
      row.append(cell(String(b.n), 'number'), cell(b.rx_time_utc ? utcText(Date.parse(b.rx_time_utc)) : '-'),
        cell(b.obc_time_utc ? utcText(Date.parse(b.obc_time_utc)) : '-'), cell(b.path));
      for (const c of channelList) {
        const v = b.values[c.channel];
        row.append(cell(valueText(c, v), `number ${limitState(c, v)}`.trim()));
      }
      return row;
    }));
    const first = starts[page] + 1;
    pager.show(shown.length ? `beacons ${first} to ${first + shown.length - 1}` : 'no beacons in this range', page > 0, more);
    document.body.dataset.loaded = 'true';
  } catch (e) {
    status.textContent = e.message;
    status.classList.add('error');
  }
}

async function start() {
  channelList = await channels();
  for (const c of channelList) {
    const th = document.createElement('th');
    th.className = 'number';
    th.textContent = c.unit ? `${c.name} [${c.unit}]` : c.name;
    head.append(th);
  }
  await setUpRange((range, p) => {
    params = p;
    starts = [0];
    pager.reset();
    showPage(0);
  }, status);
}

start().catch((e) => { status.textContent = e.message; status.classList.add('error'); });
