// The devices page: every host device, brought up to date live as the host changes them, with
// the commands the host offers for each (on and off, arm and disarm, a motion report).
import { startPage, api, say, element, endsWithTheSession } from '/common.js';

const body = document.querySelector('#devices tbody');
const live = document.getElementById('live');
const changedAt = new Map();  // code -> time its row last changed here
let shown = new Map();        // code -> the device as last shown

const labels = { on: 'On', off: 'Off', arm: 'Arm', disarm: 'Disarm', motion: 'Report motion' };

async function command(device, action) {
  try {
    if (action === 'motion') {
      await api('POST', '/api/motion', { sensor: device.fullName });
      say('Motion reported for ' + device.fullName);
    } else {
      await api('POST', '/api/devices/' + encodeURIComponent(device.code) + '/' + action);
      say(device.fullName + ': ' + labels[action]);
    }
  } catch (e) {
    say(device.fullName + ': ' + e.message, true);
  }
}

function row(device) {
  const actions = element('td', { class: 'actions' });
  for (const action of device.actions) {
    actions.append(element('button', {
      type: 'button',
      'data-action': action,
      'aria-label': labels[action] + ' ' + device.fullName,
      text: labels[action],
      onclick: () => command(device, action),
    }));
  }
  const when = changedAt.get(device.code);
  const value = device.valueName ? device.value + ' (' + device.valueName + ')' : String(device.value);
  return element('tr', { 'data-device': device.code, class: when ? 'changed' : null },
    element('td', { text: device.name }),
    element('td', { text: device.location }),
    element('td', { text: device.code }),
    element('td', { text: device.type }),
    element('td', { 'data-field': 'status', text: device.statusText }),
    element('td', { 'data-field': 'value', text: value }),
    element('td', { 'data-field': 'live', text: when ? 'changed ' + when : '' }),
    actions);
}

function show(devices) {
  const next = new Map();
  const now = new Date().toLocaleTimeString();
  for (const device of devices) {
    const before = shown.get(device.code);
    if (before && (before.status !== device.status || before.value !== device.value)) {
      changedAt.set(device.code, now);
    }
    next.set(device.code, device);
  }
  shown = next;
  // The focused button keeps its focus across the update.
  const focused = document.activeElement;
  const focusKey = focused && focused.closest('tr[data-device]')
    ? [focused.closest('tr').dataset.device, focused.dataset.action] : null;
  body.replaceChildren(...devices.map(row));
  if (focusKey) {
    const again = body.querySelector(`tr[data-device="${CSS.escape(focusKey[0])}"] button[data-action="${CSS.escape(focusKey[1])}"]`);
    if (again) again.focus();
  }
}

function follow() {
  const events = endsWithTheSession(new EventSource('/api/devices/events'));
  events.addEventListener('devices', (event) => {
    live.textContent = 'Live: up to date';
    show(JSON.parse(event.data));
  });
  events.addEventListener('error', () => {
    live.textContent = 'Live updates interrupted; reconnecting…';
  });
}

startPage().then(async () => {
  show(await api('GET', '/api/devices'));
  follow();
}).catch((e) => say(e.message, true));
