// The log page: a live tail of the host's log from server-sent events, filtered by level.
import { startPage, say, element } from '/common.js';

const lines = document.getElementById('log');
const level = document.getElementById('level');
const follow = document.getElementById('follow');
const live = document.getElementById('live');
const keep = 2000;
let events = null;

function add(entry) {
  lines.append(element('li', { class: 'level-' + entry.level, 'data-level': entry.level },
    entry.time + ' [' + entry.type + '] ' + entry.message));
  while (lines.children.length > keep) lines.firstElementChild.remove();
  if (follow.checked) lines.scrollTop = lines.scrollHeight;
}

function tail() {
  if (events) events.close();
  lines.replaceChildren();
  // The lines the host keeps, then each new one as it comes.
  events = new EventSource('/api/log/stream?since=0&level=' + level.value);
  events.addEventListener('open', () => { live.textContent = 'Live'; });
  events.addEventListener('log', (event) => add(JSON.parse(event.data)));
  events.addEventListener('error', () => { live.textContent = 'Interrupted; reconnecting…'; });
}

level.addEventListener('change', tail);
startPage().then(tail).catch((e) => say(e.message, true));
