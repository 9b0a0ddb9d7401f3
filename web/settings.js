// The settings page: MQTT's connection to a broker (config/mqtt.ini). The password is only sent,
// never shown: the page says whether one is kept.
import { startPage, api, say } from '/common.js';

const fields = ['host', 'port', 'user', 'caFile', 'clientId', 'topicPrefix', 'discoveryPrefix'];

function show(settings) {
  for (const name of fields) document.getElementById(name).value = settings[name] ?? '';
  document.getElementById('mqtt-password').value = '';
  document.getElementById('forget-password').checked = false;
  document.getElementById('password-note').textContent = settings.passwordSet
    ? 'A password is kept; type one to replace it.'
    : 'No password is kept.';
  document.getElementById('mqtt-state').textContent = settings.state;
}

async function save(event) {
  event.preventDefault();
  const body = {};
  for (const name of fields) body[name] = document.getElementById(name).value.trim();
  const password = document.getElementById('mqtt-password').value;
  if (document.getElementById('forget-password').checked) body.password = '';
  else if (password) body.password = password;
  try {
    show(await api('POST', '/api/settings/mqtt', body));
    say('Saved: MQTT ' + (body.host ? 'starts again with ' + body.host : 'is off'));
  } catch (e) {
    say(e.message, true);
  }
}

async function start() {
  await startPage();
  document.getElementById('mqtt').addEventListener('submit', save);
  try {
    show(await api('GET', '/api/settings/mqtt'));
  } catch (e) {
    say(e.message, true);
  }
}

start();
