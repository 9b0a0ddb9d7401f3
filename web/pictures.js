// The pictures page: a camera's pictures newest first, a page at a time, each with its
// thumbnail (made once by the plug-in), the full image and a download; and a set taken now.
import { startPage, api, say, element } from '/common.js';

const cameraList = document.getElementById('camera');
const list = document.getElementById('pictures');
const place = document.getElementById('place');
const newer = document.getElementById('newer');
const older = document.getElementById('older');
const pageSize = 24;
let page = 0;
let shownNames = '';

async function loadCameras() {
  const { cameras } = await api('GET', '/api/pictures');
  const wanted = new URLSearchParams(location.search).get('camera');
  cameraList.replaceChildren(...cameras.map((c) =>
    element('option', { value: c.camera, selected: c.camera === wanted ? 'selected' : null,
      text: c.camera + ' (' + c.count + ')' })));
  if (!cameras.length) say('No cameras: the plug-in has no camera devices yet');
}

function picture(p) {
  const image = element('img', { src: p.thumb, alt: cameraList.value + ', ' + p.taken, loading: 'lazy', width: 200, height: 150 });
  // A picture whose thumbnail could not be made shows itself, scaled.
  image.addEventListener('error', () => {
    if (image.getAttribute('src') !== p.image) image.src = p.image;
  }, { once: true });
  return element('li', { 'data-picture': p.file },
    element('a', { href: p.image, 'aria-label': 'Full picture ' + p.taken }, image),
    element('span', { text: p.taken + ' ' }),
    element('a', { href: p.download, download: p.file, text: 'Download' }));
}

async function load(force) {
  if (!cameraList.value) return;
  const answer = await api('GET', '/api/pictures?camera=' + encodeURIComponent(cameraList.value) +
    '&page=' + page + '&size=' + pageSize);
  const names = answer.pictures.map((p) => p.file).join('\n');
  const pages = Math.max(1, Math.ceil(answer.total / pageSize));
  place.textContent = 'Page ' + (page + 1) + ' of ' + pages + ', ' + answer.total + ' picture(s)';
  newer.disabled = page === 0;
  older.disabled = page + 1 >= pages;
  if (!force && names === shownNames) return;
  shownNames = names;
  list.replaceChildren(...answer.pictures.map(picture));
}

cameraList.addEventListener('change', () => { page = 0; load(true); });
newer.addEventListener('click', () => { if (page > 0) { page--; load(true); } });
older.addEventListener('click', () => { page++; load(true); });
document.getElementById('take').addEventListener('click', async () => {
  try {
    say('Taking pictures…');
    const count = Number(document.getElementById('count').value);
    const answer = await api('POST', '/api/pictures', { camera: cameraList.value, count, wait: true });
    say(answer.files.length + ' picture(s) taken; the first after ' + Math.round(answer.firstImageMs) + ' ms');
    page = 0;
    await load(true);
  } catch (e) {
    say(e.message, true);
  }
});

startPage().then(async () => {
  await loadCameras();
  await load(true);
  // New pictures appear by themselves while the newest page is shown.
  setInterval(() => { if (page === 0 && !document.hidden) load(false).catch(() => {}); }, 3000);
}).catch((e) => say(e.message, true));
