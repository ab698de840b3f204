// The passes of a range, a page at a time; each links to its beacons.
import { cell, fetchJson, isoText, query, utcText } from '/common.js';
import { setUpPager, setUpRange } from '/range.js';

const kPageRows = 50;
const body = document.querySelector('#passes tbody');
const status = document.querySelector('#status');
let passes = [];

const pager = setUpPager((page) => showPage(page));

function showPage(page) {
  const rows = passes.slice(page * kPageRows, (page + 1) * kPageRows).map((p) => {
    const first = Date.parse(p.first);
    const last = Date.parse(p.last);
    const row = document.createElement('tr');
    if (p.red > 0) row.className = 'red-row';
    const link = document.createElement('a');
    link.href = `/beacons.html?${query({ from: isoText(first), to: isoText(last + 1), station: p.station })}`;
    link.textContent = utcText(first);
    const firstCell = cell('');
    firstCell.append(link);
    row.append(cell(p.station), firstCell, cell(utcText(last)), cell(((last - first) / 60000).toFixed(1), 'number'),
      cell(String(p.beacons), 'number'), cell(String(p.red), p.red > 0 ? 'number red' : 'number'));
    return row;
  });
  body.replaceChildren(...rows);
  const pages = Math.max(1, Math.ceil(passes.length / kPageRows));
  pager.show(`page ${page + 1} of ${pages} (${passes.length} passes)`, page > 0, page + 1 < pages);
  document.body.dataset.loaded = 'true';
}

setUpRange(async (range, params) => {
  pager.reset();
  try {
    passes = await fetchJson(`/api/v1/passes?${query(params)}`);
    // Newest first, as a station looks for its last pass.
    passes.sort((a, b) => Date.parse(b.first) - Date.parse(a.first) || a.station.localeCompare(b.station));
    showPage(0);
  } catch (e) {
    status.textContent = e.message;
    status.classList.add('error');
  }
}, status).catch((e) => { status.textContent = e.message; status.classList.add('error'); });
