// The dashboard, where a login lands: every camera live (or its newest picture), the security
// zones with their armed state and Arm / Disarm, and the last set of each camera.
import { startPage, api, say, element } from '/common.js';
import { liveGrid } from '/live_grid.js';

const grid = document.getElementById('grid');
const zones = document.querySelector('#zones tbody');
const zonesLive = document.getElementById('zones-live');
const sets = document.getElementById('sets');
const gridFps = 5;

// --- Zones: the host's alarm devices (the main alarm and one per zone), followed live.

async function command(device, action) {
  try {
    await api('POST', '/api/devices/' + encodeURIComponent(device.code) + '/' + action);
    say(device.name + ': ' + (action === 'arm' ? 'armed' : 'disarmed'));
  } catch (e) {
    say(device.name + ': ' + e.message, true);
  }
}

function showZones(devices) {
  const alarms = devices.filter((d) => d.actions.includes('arm'));
  const focused = document.activeElement && document.activeElement.closest('tr[data-zone]')
    ? [document.activeElement.closest('tr').dataset.zone, document.activeElement.dataset.action] : null;
  zones.replaceChildren(...alarms.map((d) => element('tr', { 'data-zone': d.code },
    element('td', { text: d.name }),
    element('td', { 'data-field': 'state', text: d.valueName || String(d.value) }),
    element('td', { class: 'actions' },
      ...['arm', 'disarm'].map((action) => element('button', {
        type: 'button',
        'data-action': action,
        'aria-label': (action === 'arm' ? 'Arm ' : 'Disarm ') + d.name,
        'aria-pressed': String(action === 'arm' ? d.value === 1 : d.value === 0),
        text: action === 'arm' ? 'Arm' : 'Disarm',
        onclick: () => command(d, action),
      }))))));
  if (!alarms.length) zones.append(element('tr', {}, element('td', { colspan: 3, text: 'No zones yet' })));
  if (focused) {
    const again = zones.querySelector(`tr[data-zone="${CSS.escape(focused[0])}"] button[data-action="${CSS.escape(focused[1])}"]`);
    if (again) again.focus();
  }
}

function followZones() {
  const events = new EventSource('/api/devices/events');
  events.addEventListener('devices', (event) => {
    zonesLive.textContent = 'Live: up to date';
    showZones(JSON.parse(event.data));
  });
  events.addEventListener('error', () => { zonesLive.textContent = 'Live updates interrupted; reconnecting…'; });
}

// --- The last set of each camera.

function showSets(cameras) {
  sets.replaceChildren(...cameras.map((c) => element('li', { 'data-set': c.camera },
    element('h4', {}, element('a', { href: '/camera.html?camera=' + encodeURIComponent(c.camera), text: c.camera })),
    c.lastSet.length
      ? element('ol', { class: 'set', 'aria-label': 'Last set of ' + c.camera },
        ...c.lastSet.map((p, i) => element('li', {},
          element('a', { href: p.image, 'aria-label': c.camera + ', picture ' + (i + 1) + ' of the set at ' + p.taken },
            element('img', { src: p.thumb, alt: c.camera + ', ' + p.taken, width: 160, height: 120, loading: 'lazy' })))))
      : element('p', { text: 'No picture yet' }),
    c.lastSet.length ? element('p', { class: 'note', text: c.lastSet[0].taken }) : null)));
}

startPage().then(async () => {
  const [answer, devices] = await Promise.all([api('GET', '/api/cameras'), api('GET', '/api/devices')]);
  if (!answer.cameras.length) say('No cameras: the plug-in has no camera devices yet');
  const update = liveGrid(grid, answer.cameras, gridFps);
  showSets(answer.cameras);
  showZones(devices);
  followZones();
  let setsShown = JSON.stringify(answer.cameras.map((c) => c.lastSet));
  setInterval(async () => {
    if (document.hidden) return;
    try {
      const now = (await api('GET', '/api/cameras')).cameras;
      update(now);
      const sets = JSON.stringify(now.map((c) => c.lastSet));
      if (sets !== setsShown) { setsShown = sets; showSets(now); }
    } catch (e) { /* next time */ }
  }, 5000);
}).catch((e) => say(e.message, true));
