// The live grid the dashboard and the live page share: a tile for every camera, an always-on
// camera's live picture (every always-on camera's frames come on one connection, the grid
// stream, as a browser opens only six to a host), another camera's newest picture and its time.
// A tile is a link to the camera's own page.
import { element } from '/common.js';

const boundary = new TextEncoder().encode('\r\n\r\n');

function indexOf(bytes, pattern, from) {
  outer: for (let i = from; i + pattern.length <= bytes.length; i++) {
    for (let j = 0; j < pattern.length; j++) if (bytes[i + j] !== pattern[j]) continue outer;
    return i;
  }
  return -1;
}

// Reads the grid stream (multipart/mixed, each part naming its camera) and calls
// onFrame(camera, blob) for each frame; reconnects while the page shows it. Gives a stop function.
export function followGrid(fps, onFrame, onState) {
  const stop = new AbortController();
  (async () => {
    while (!stop.signal.aborted) {
      try {
        const response = await fetch('/api/cameras/grid?fps=' + fps,
          { credentials: 'same-origin', signal: stop.signal });
        if (!response.ok) throw new Error('the host answered ' + response.status);
        onState('live');
        const reader = response.body.getReader();
        let buffer = new Uint8Array(0);
        for (;;) {
          const { value, done } = await reader.read();
          if (done) break;
          const joined = new Uint8Array(buffer.length + value.length);
          joined.set(buffer);
          joined.set(value, buffer.length);
          buffer = joined;
          // Every whole part: its headers, then Content-Length bytes of JPEG.
          for (;;) {
            const end = indexOf(buffer, boundary, 0);
            if (end < 0) break;
            const head = new TextDecoder().decode(buffer.subarray(0, end));
            const length = Number((head.match(/Content-Length: (\d+)/i) || [])[1]);
            const camera = decodeURIComponent((head.match(/X-Camera: (\S+)/i) || [])[1] || '');
            const start = end + boundary.length;
            if (!(length >= 0) || buffer.length < start + length) break;
            onFrame(camera, new Blob([buffer.slice(start, start + length)], { type: 'image/jpeg' }));
            buffer = buffer.slice(start + length);
          }
        }
      } catch (e) {
        if (stop.signal.aborted) return;
      }
      onState('interrupted');
      await new Promise((done) => setTimeout(done, 2000));
    }
  })();
  return () => stop.abort();
}

function tile(camera) {
  const name = camera.camera;
  const image = element('img', { alt: name + (camera.alwaysOn ? ', live picture' : ', newest picture'),
    width: 320, height: 240, 'data-picture': name });
  const note = element('span', { class: 'note', 'data-note': name });
  const figure = element('figure', {},
    image, element('figcaption', {}, element('span', { text: name }), note));
  const link = element('a', { href: '/camera.html?camera=' + encodeURIComponent(name),
    'data-camera': name, class: 'tile' }, figure);
  return { link, image, note };
}

// Shows `cameras` (the answer of /api/cameras) in `container`, live at `fps`; gives an update
// function for a newer answer of /api/cameras.
export function liveGrid(container, cameras, fps) {
  const tiles = new Map();
  const shown = new Map();  // camera -> object URL shown now
  function show(camera) {
    const t = tiles.get(camera.camera);
    if (!t) return;
    if (camera.alwaysOn) {
      t.note.textContent = camera.state === 'streaming' ? ' live' : ' ' + camera.state;
      t.link.classList.toggle('down', camera.state !== 'streaming');
    } else if (camera.newest) {
      if (t.image.getAttribute('src') !== camera.newest.image) t.image.src = camera.newest.image;
      t.note.textContent = ' ' + camera.newest.taken;
    } else {
      t.note.textContent = ' no picture yet';
    }
  }
  container.replaceChildren();
  for (const camera of cameras) {
    const t = tile(camera);
    tiles.set(camera.camera, t);
    container.append(element('li', {}, t.link));
    show(camera);
  }
  if (cameras.some((c) => c.alwaysOn)) {
    followGrid(fps, (camera, blob) => {
      const t = tiles.get(camera);
      if (!t) return;
      const url = URL.createObjectURL(blob);
      const before = shown.get(camera);
      shown.set(camera, url);
      t.image.src = url;
      if (before) t.image.addEventListener('load', () => URL.revokeObjectURL(before), { once: true });
    }, (state) => container.setAttribute('data-stream', state));
  }
  return (answer) => answer.forEach(show);
}
