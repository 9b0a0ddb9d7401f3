// What every page of the host's web interface shares: the signed-in session, calls of the API
// with the session's CSRF token, and the navigation with the plug-in's menu entries.
let csrf = '';

// The session of this browser, or a move to the login page.
export async function signedIn() {
  const response = await fetch('/api/session', { credentials: 'same-origin' });
  if (response.status === 401) {
    const next = encodeURIComponent(location.pathname + location.search);
    location.replace('/login.html?next=' + next);
    throw new Error('not signed in');
  }
  const session = await response.json();
  csrf = session.csrf;
  return session;
}

// A live stream (server-sent events) that the host has ended for good, as it does when the
// session ends (logout, idle end, a new password): the page goes to the login.
export function endsWithTheSession(source) {
  source.addEventListener('error', () => {
    if (source.readyState === EventSource.CLOSED) signedIn().catch(() => {});
  });
  return source;
}

// Calls the API; gives the parsed answer, or throws an Error with the server's message.
export async function api(method, path, body) {
  const headers = {};
  if (method !== 'GET') headers['X-CSRF-Token'] = csrf;
  const init = { method, headers, credentials: 'same-origin' };
  if (body !== undefined) {
    headers['Content-Type'] = 'application/json';
    init.body = JSON.stringify(body);
  }
  const response = await fetch(path, init);
  if (response.status === 401) {
    location.replace('/login.html?next=' + encodeURIComponent(location.pathname));
    throw new Error('not signed in');
  }
  let answer = null;
  try {
    answer = await response.json();
  } catch (e) {
    answer = null;
  }
  if (!response.ok) {
    const error = new Error((answer && answer.error) || 'The host answered ' + response.status);
    error.status = response.status;
    error.answer = answer;
    throw error;
  }
  return answer;
}

// Shows a short message in the page's status line (read out by screen readers).
export function say(text, isError) {
  const line = document.getElementById('message');
  if (!line) return;
  line.textContent = text;
  line.classList.toggle('error', !!isError);
}

// An element with its text and attributes; children appended in order.
export function element(tag, attributes, ...children) {
  const node = document.createElement(tag);
  for (const [name, value] of Object.entries(attributes || {})) {
    if (name === 'text') node.textContent = value;
    else if (name.startsWith('on')) node.addEventListener(name.slice(2), value);
    else if (value !== undefined && value !== null && value !== false) node.setAttribute(name, value);
  }
  for (const child of children) if (child) node.append(child);
  return node;
}

const pages = [
  ['/', 'Dashboard'],
  ['/live.html', 'Live'],
  ['/devices.html', 'Devices'],
  ['/pictures.html', 'Pictures'],
  ['/log.html', 'Log'],
  ['/status.html', 'Status'],
  ['/settings.html', 'Settings'],
  ['/windows.html', 'Windows'],
];

// The navigation: the pages, the plug-in's menu entries (each opens its window), and log out.
export async function navigation() {
  const nav = document.getElementById('navigation');
  const links = element('ul', { class: 'pages' });
  for (const [href, title] of pages) {
    const here = location.pathname === href || (href === '/' && location.pathname === '/index.html');
    links.append(element('li', {}, element('a', { href, 'aria-current': here ? 'page' : null, text: title })));
  }
  const menus = element('ul', { class: 'menus', 'aria-label': 'Plug-in menu' });
  try {
    for (const entry of await api('GET', '/api/menus')) {
      menus.append(element('li', {}, element('button', {
        type: 'button',
        'data-menu': entry.text,
        text: entry.text,
        onclick: async () => {
          try {
            await api('POST', '/api/menus/select', { text: entry.text });
            // A menu entry opens a window: the page of the windows shows it.
            if (location.pathname !== '/windows.html') location.assign('/windows.html');
            else say('Opened "' + entry.text + '"');
          } catch (e) {
            say(e.message, true);
          }
        },
      })));
    }
  } catch (e) {
    say(e.message, true);
  }
  const logout = element('button', {
    type: 'button',
    text: 'Log out',
    onclick: async () => {
      await api('POST', '/api/logout');
      location.replace('/login.html');
    },
  });
  nav.replaceChildren(links, menus, logout);
}

// Signs in (or moves to the login page), then builds the navigation.
export async function startPage() {
  const session = await signedIn();
  await navigation();
  return session;
}
