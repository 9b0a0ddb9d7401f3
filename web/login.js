// The login page: the admin password for a session; then on to the page that sent us here.
const form = document.getElementById('login');
const message = document.getElementById('message');

function nextPage() {
  const next = new URLSearchParams(location.search).get('next') || '/';
  // Only a page of this site: resolved as the browser will resolve it ("/\\evil.example" and
  // "/\t/evil.example" are other sites), and kept only when its origin is this page's.
  let url;
  try {
    url = new URL(next, location.origin);
  } catch (e) {
    return '/';
  }
  return url.origin === location.origin ? url.pathname + url.search + url.hash : '/';
}

form.addEventListener('submit', async (event) => {
  event.preventDefault();
  message.textContent = '';
  const password = form.elements.password.value;
  const response = await fetch('/api/login', {
    method: 'POST',
    headers: { 'Content-Type': 'application/json' },
    body: JSON.stringify({ password }),
    credentials: 'same-origin',
  });
  if (response.ok) {
    location.replace(nextPage());
    return;
  }
  const answer = await response.json().catch(() => ({}));
  message.textContent = answer.error || 'The login failed';
  if (response.status === 429) {
    message.textContent += ' (wait ' + (response.headers.get('Retry-After') || 'a few') + ' s)';
  }
  form.elements.password.select();
});
