// The token once; the server answers with an HttpOnly cookie that later requests carry.
const form = document.querySelector('#login');
const status = document.querySelector('#status');
form.addEventListener('submit', async (event) => {
  event.preventDefault();
  const answer = await fetch('/api/v1/login', {
    method: 'POST',
    credentials: 'same-origin',
    headers: { 'Content-Type': 'application/x-www-form-urlencoded' },
    body: new URLSearchParams({ token: document.querySelector('#token').value }).toString(),
  });
  if (answer.ok) {
    location.href = '/';
    return;
  }
  let message = `${answer.status}`;
  try { message = (await answer.json()).error; } catch (e) { /* keep the status */ }
  status.textContent = message;
});
