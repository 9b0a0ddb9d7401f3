// The live page: every camera in a grid, the always-on ones live at the frames a second chosen,
// the others with their newest picture and its time. A camera opens its own page.
import { startPage, api, say } from '/common.js';
import { liveGrid } from '/live_grid.js';

const grid = document.getElementById('grid');
const fps = document.getElementById('fps');
const wanted = new URLSearchParams(location.search).get('fps');
if (wanted) fps.value = wanted;

startPage().then(async () => {
  const { cameras, service } = await api('GET', '/api/cameras');
  if (!cameras.length) say('No cameras: the plug-in has no camera devices yet');
  else if (service !== 'running' && cameras.some((c) => c.alwaysOn)) say('The camera service is not running', true);
  const update = liveGrid(grid, cameras, Number(fps.value));
  // Another pace: the page again, with it.
  fps.addEventListener('change', () => location.assign('/live.html?fps=' + fps.value));
  setInterval(async () => {
    if (document.hidden) return;
    try { update((await api('GET', '/api/cameras')).cameras); } catch (e) { /* next time */ }
  }, 5000);
}).catch((e) => say(e.message, true));
