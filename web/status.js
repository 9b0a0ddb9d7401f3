// The status page: the plug-in's and the servers' processes, the capture status, the last image,
// and the trigger-to-JPEG times of the last sets as a small bar chart.
import { startPage, api, say, element } from '/common.js';

const svgNs = 'http://www.w3.org/2000/svg';

function svg(tag, attributes, text) {
  const node = document.createElementNS(svgNs, tag);
  for (const [name, value] of Object.entries(attributes)) node.setAttribute(name, value);
  if (text !== undefined) node.textContent = text;
  return node;
}

function chart(sets) {
  const box = document.getElementById('chart');
  if (!sets.length) {
    box.replaceChildren(element('p', { text: 'No set has been taken through the host yet.' }));
    return;
  }
  const width = 600, height = 180, top = 10, bottom = 30, left = 50;
  const most = Math.max(...sets.map((s) => s.setMs), 1);
  const slot = (width - left) / sets.length;
  const chartNode = svg('svg', { class: 'chart', viewBox: `0 0 ${width} ${height}`, role: 'img',
    'aria-labelledby': 'chart-title chart-summary' });
  const y = (ms) => top + (height - top - bottom) * (1 - ms / most);
  chartNode.append(svg('text', { x: 2, y: top + 8 }, Math.round(most) + ' ms'));
  chartNode.append(svg('text', { x: 2, y: height - bottom }, '0'));
  sets.forEach((s, i) => {
    const x = left + i * slot;
    const bar = Math.max(2, slot * 0.35);
    const whole = svg('rect', { class: 'set', x, y: y(s.setMs), width: bar, height: height - bottom - y(s.setMs) });
    whole.append(svg('title', {}, `${s.trigger} at ${s.at}: set done after ${Math.round(s.setMs)} ms`));
    const first = svg('rect', { class: 'first', x: x + bar, y: y(s.firstImageMs), width: bar, height: height - bottom - y(s.firstImageMs) });
    first.append(svg('title', {}, `${s.trigger} at ${s.at}: first JPEG after ${Math.round(s.firstImageMs)} ms (waits ${Math.round(s.waitsMs)} ms)`));
    chartNode.append(whole, first, svg('text', { x, y: height - 10 }, s.at.slice(11)));
  });
  const last = sets[sets.length - 1];
  const summary = element('p', { id: 'chart-summary',
    text: `Last set: first JPEG after ${Math.round(last.firstImageMs)} ms, of which ${Math.round(last.waitsMs)} ms are configured waits; set done after ${Math.round(last.setMs)} ms. Dark bars: first JPEG; light bars: whole set.` });
  box.replaceChildren(chartNode, summary);
}

async function refresh() {
  const status = await api('GET', '/api/status');
  document.querySelector('#processes tbody').replaceChildren(...status.processes.map((p) =>
    element('tr', { 'data-process': p.name },
      element('td', { text: p.name }),
      element('td', { text: p.running ? 'running' : 'not running' }),
      element('td', { text: p.running ? String(p.pid) : '' }),
      element('td', { text: String(p.starts) }),
      element('td', { text: p.running ? Math.round(p.residentKiB / 1024) + ' MiB' : '' }))));
  document.getElementById('gnStatus').textContent = status.gnStatus === null ? 'plug-in not answering' : String(status.gnStatus);
  document.getElementById('lastImage').textContent = status.lastImage || 'none yet';
  document.getElementById('thumbnails').textContent = String(status.thumbnailsMade);
  chart(status.sets);
}

startPage().then(async () => {
  await refresh();
  setInterval(() => { if (!document.hidden) refresh().catch((e) => say(e.message, true)); }, 2000);
}).catch((e) => say(e.message, true));
