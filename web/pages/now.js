// The stations and when each last heard the satellite, refreshed as receptions arrive.
const body = document.querySelector('#stations tbody');
const status = document.querySelector('#status');

async function showStations() {
  const answer = await fetch('/api/v1/stations');
  if (!answer.ok) {
    status.textContent = `The archive could not be read (${answer.status}).`;
    return;
  }
  const rows = (await answer.json()).map((s) => {
    const row = document.createElement('tr');
    for (const text of [s.name, s.last ?? '-', String(s.receptions)]) {
      const cell = document.createElement('td');
      cell.textContent = text;
      row.append(cell);
    }
    return row;
  });
  body.replaceChildren(...rows);
}

function follow() {
  const scheme = location.protocol === 'https:' ? 'wss:' : 'ws:';
  const live = new WebSocket(`${scheme}//${location.host}/api/v1/live`);
  live.onmessage = () => showStations();
  live.onclose = () => setTimeout(follow, 5000);
}

showStations();
follow();
