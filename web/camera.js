// A camera's own page: its picture large (live for an always-on camera, else its newest
// picture and when it was taken), its newest pictures, and a button to take a set now.
import { startPage, api, say, element } from '/common.js';

const name = new URLSearchParams(location.search).get('camera') || '';
const picture = document.getElementById('picture');
const caption = document.getElementById('caption');
const list = document.getElementById('pictures');
const take = document.getElementById('take');
const newestCount = 8;
let shownNames = '';

async function camera() {
  const { cameras } = await api('GET', '/api/cameras');
  return cameras.find((c) => c.camera === name);
}

function showPicture(c) {
  if (c.alwaysOn) {
    caption.textContent = c.state === 'streaming' ? 'Live' : 'Live picture: ' + c.state + (c.why ? ' (' + c.why + ')' : '');
    if (!picture.getAttribute('src')) picture.src = c.live + '&fps=10';
    picture.alt = name + ', live picture';
  } else if (c.newest) {
    if (picture.getAttribute('src') !== c.newest.image) picture.src = c.newest.image;
    picture.alt = name + ', newest picture, ' + c.newest.taken;
    caption.textContent = 'Newest picture, taken ' + c.newest.taken;
  } else {
    caption.textContent = 'No picture yet';
  }
}

async function showNewest() {
  const answer = await api('GET', '/api/pictures?camera=' + encodeURIComponent(name) + '&size=' + newestCount);
  const names = answer.pictures.map((p) => p.file).join('\n');
  if (names === shownNames) return;
  shownNames = names;
  list.replaceChildren(...answer.pictures.map((p) => element('li', { 'data-picture': p.file },
    element('a', { href: p.image, 'aria-label': 'Full picture ' + p.taken },
      element('img', { src: p.thumb, alt: name + ', ' + p.taken, loading: 'lazy', width: 200, height: 150 })),
    element('span', { text: p.taken }))));
}

take.addEventListener('click', async () => {
  take.disabled = true;
  try {
    say('Taking pictures…');
    const count = Number(document.getElementById('count').value);
    const answer = await api('POST', '/api/pictures', { camera: name, count, wait: true });
    say(answer.files.length + ' picture(s) taken; the first after ' + Math.round(answer.firstImageMs) + ' ms');
    await showNewest();
    const c = await camera();
    if (c && !c.alwaysOn) showPicture(c);
  } catch (e) {
    say(e.message, true);
  } finally {
    take.disabled = false;
  }
});

startPage().then(async () => {
  document.getElementById('title').textContent = name;
  document.title = 'Snapwatch: ' + name;
  document.getElementById('all').href = '/pictures.html?camera=' + encodeURIComponent(name);
  const c = await camera();
  if (!c) {
    say('No camera is named ' + name, true);
    take.disabled = true;
    return;
  }
  showPicture(c);
  await showNewest();
  setInterval(async () => {
    if (document.hidden) return;
    try {
      const now = await camera();
      if (now) showPicture(now);
      await showNewest();
    } catch (e) { /* next time */ }
  }, 5000);
}).catch((e) => say(e.message, true));
