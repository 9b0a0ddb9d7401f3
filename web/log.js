// The log page: a live tail of the host's log from server-sent events, filtered by level.
import { startPage, say, element, endsWithTheSession } from '/common.js';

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
  events = endsWithTheSession(new EventSource('/api/log/stream?since=0&level=' + level.value));
  events.addEventListener('open', () => { live.textContent = 'Live'; });
  events.addEventListener('log', (event) => add(JSON.parse(event.data)));
  // The host keeps only so much for a reader that falls behind; it says how much it left out.
  events.addEventListener('lost', (event) => {
    const { lost } = JSON.parse(event.data);
    lines.append(element('li', { class: 'lost', 'data-lost': lost },
      lost + ' line(s) left out here: this page read them too slowly'));
  });
  events.addEventListener('error', () => { live.textContent = 'Interrupted; reconnecting…'; });
}

level.addEventListener('change', tail);
startPage().then(tail).catch((e) => say(e.message, true));
