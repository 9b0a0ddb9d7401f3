// The plug-in's windows in Debian's Chromium, against the real snapwatch-host on a free port in a
// demo home (a process of this benchmark, ended by its id):
//
//  - the preview at 640 x 480: the frames a second that reach the browser (parts of the MJPEG
//    stream counted as the page receives them, while the window also shows the stream) and, over
//    the same seconds, the CPU of the capture server Grabworks and of the host (from /proc);
//  - the round trip of a browser event: from the page's POST of an event to the server-sent
//    update of the window that shows its effect, for a list choice without a handler and for a
//    page change whose handler refills lists.
//
//   node bench/windows_bench.mjs [path/to/snapwatch-host] [--seconds 10] [--events 100]
import { spawn } from 'node:child_process';
import { mkdtempSync, rmSync, readFileSync } from 'node:fs';
import { createRequire } from 'node:module';
import { tmpdir } from 'node:os';
import { join, dirname, resolve } from 'node:path';
import { fileURLToPath } from 'node:url';

const here = dirname(fileURLToPath(import.meta.url));
const root = resolve(here, '..');
// playwright-core as the browser tests install it.
const { chromium } = createRequire(join(root, 'tests', 'browser', 'package.json'))('playwright-core');

const args = process.argv.slice(2);
const option = (name, fallback) => {
  const at = args.indexOf(name);
  return at >= 0 ? Number(args[at + 1]) : fallback;
};
const hostProgram = resolve(args.find((a, i) => !a.startsWith('--') && !(i > 0 && args[i - 1].startsWith('--'))) ||
  join(root, 'build', 'release', 'bin', 'snapwatch-host'));
const seconds = option('--seconds', 10);
const eventCount = option('--events', 100);
const bound = 30000;

function startHost() {
  const home = mkdtempSync(join(tmpdir(), 'snapwatch-windows-bench-'));
  const child = spawn(hostProgram, ['--home', home, '--http', '127.0.0.1:0', '--demo-home', '--poll-seconds', '2'], {
    stdio: ['pipe', 'pipe', 'pipe'], detached: true, env: { ...process.env, SNAPWATCH_HOME: home },
  });
  let output = '';
  const exited = new Promise((done) => child.on('exit', done));
  child.stdout.on('data', (d) => { output += d; });
  child.stderr.on('data', (d) => { output += d; });
  const waitFor = (pattern) => new Promise((done, fail) => {
    const end = Date.now() + bound;
    const look = () => {
      const m = output.match(pattern);
      if (m) return done(m);
      if (Date.now() > end) return fail(new Error('the host never printed ' + pattern + '\n' + output.slice(-2000)));
      setTimeout(look, 50);
    };
    look();
  });
  return {
    home, waitFor, pid: child.pid,
    async stop() {
      child.stdin.end('quit\n');
      const ended = await Promise.race([exited, new Promise((done) => setTimeout(() => done('timeout'), bound))]);
      if (ended === 'timeout') {
        try { process.kill(-child.pid, 'SIGKILL'); } catch (e) { /* gone */ }
        await exited;
      }
      rmSync(home, { recursive: true, force: true });
    },
  };
}

// CPU seconds (user and system) of a process so far.
function cpuSeconds(pid) {
  const fields = readFileSync('/proc/' + pid + '/stat', 'utf8').replace(/^.*\) /, '').split(' ');
  return (Number(fields[11]) + Number(fields[12])) / 100;  // utime, stime in clock ticks (100 a second)
}

function median(values) {
  const v = [...values].sort((a, b) => a - b);
  return v[Math.floor(v.length / 2)];
}
function percentile(values, p) {
  const v = [...values].sort((a, b) => a - b);
  return v[Math.min(v.length - 1, Math.round(p * (v.length - 1)))];
}

const host = startHost();
const profile = mkdtempSync(join(tmpdir(), 'snapwatch-bench-chromium-'));
let browser;
try {
  const [, url] = await host.waitFor(/Snapwatch web interface: (http:\/\/\S+)/);
  const [, password] = await host.waitFor(/Admin password[^:]*: (\S+)/);
  await host.waitFor(/Plug-in started/);
  const base = url.replace(/\/$/, '');
  const token = readFileSync(join(host.home, 'data', 'api-token'), 'utf8').trim();
  const api = async (path) => (await fetch(base + path, { headers: { Authorization: 'Bearer ' + token } })).json();

  browser = await chromium.launchPersistentContext(profile, {
    executablePath: '/usr/bin/chromium', headless: true, chromiumSandbox: false,
    args: ['--headless', '--no-sandbox', '--disable-gpu', '--no-first-run', '--disable-background-networking'],
    viewport: { width: 1100, height: 1000 },
  });
  const page = browser.pages()[0] || await browser.newPage();
  await page.goto(base + '/login.html');
  await page.locator('input[name=password]').fill(password);
  await page.keyboard.press('Enter');
  await page.waitForURL(base + '/', { timeout: bound });

  const open = async (menu) => {
    await page.goto(base + '/windows.html');
    await page.locator('[data-menu="' + menu + '"]').click();
    await page.waitForFunction((caption) => document.querySelector('[data-window="' + caption + '"]') ||
      document.querySelector('[data-msgbox] [data-answer]'), menu, { timeout: bound });
    const answer = page.locator('[data-msgbox] [data-answer="OK"]');
    if (await answer.count()) await answer.first().click();
    await page.locator('[data-window="' + menu + '"]').waitFor({ timeout: bound });
    const desk = await api('/api/windows');
    return desk.windows.find((w) => w.state.caption === menu).id;
  };

  // --- The preview.
  const previewId = await open('Snapwatch CapPreview');
  await page.waitForFunction(() => document.querySelector('img[data-control="oWinTv"]')?.naturalWidth > 0, null, { timeout: bound });
  const grabworks = (await api('/api/status')).processes.find((p) => p.name === 'Grabworks').pid;
  const cpuBefore = cpuSeconds(grabworks);
  const hostCpuBefore = cpuSeconds(host.pid);
  const started = process.hrtime.bigint();
  const stream = await page.evaluate(async ({ url, seconds }) => {
    const response = await fetch(url);
    const reader = response.body.getReader();
    const marker = new TextEncoder().encode('--snapwatchframe\r\n');
    let frames = 0, bytes = 0, tail = new Uint8Array(0);
    const t0 = performance.now();
    let first = null, last = null;
    while (performance.now() - t0 < seconds * 1000) {
      const { value, done } = await reader.read();
      if (done) break;
      bytes += value.length;
      const chunk = new Uint8Array(tail.length + value.length);
      chunk.set(tail); chunk.set(value, tail.length);
      for (let i = 0; i + marker.length <= chunk.length; i++) {
        let match = true;
        for (let j = 0; j < marker.length && match; j++) match = chunk[i + j] === marker[j];
        if (match) {
          frames++;
          last = performance.now();
          if (first === null) first = last;
        }
      }
      tail = chunk.slice(Math.max(0, chunk.length - marker.length + 1));
    }
    await reader.cancel();
    return { frames, bytes, spanMs: last - first };
  }, { url: base + '/api/windows/' + previewId + '/video/oWinTv', seconds });
  const wallSeconds = Number(process.hrtime.bigint() - started) / 1e9;
  const cpu = cpuSeconds(grabworks) - cpuBefore;
  const hostCpu = cpuSeconds(host.pid) - hostCpuBefore;
  const fps = (stream.frames - 1) / (stream.spanMs / 1000);
  console.log(`preview 640x480: ${fps.toFixed(1)} frames/s reaching the browser (${stream.frames} frames, ` +
    `${(stream.bytes / stream.frames / 1024).toFixed(0)} KiB each, goal >= 15); ` +
    `Grabworks CPU ${(100 * cpu / wallSeconds).toFixed(1)} % of one core over ${wallSeconds.toFixed(1)} s (goal <= 25 %); ` +
    `the host relaying it ${(100 * hostCpu / wallSeconds).toFixed(1)} %`);
  await page.locator('[data-window="Snapwatch CapPreview"] [data-control="btnOk"]').click();
  await page.locator('[data-window="Snapwatch CapPreview"]').waitFor({ state: 'detached', timeout: bound });

  // --- The round trip of an event.
  const configId = await open('Snapwatch CapConfig');
  const trips = await page.evaluate(async ({ id, count }) => {
    const session = await (await fetch('/api/session')).json();
    const events = new EventSource('/api/windows/events');
    await new Promise((done) => events.addEventListener('desk', done, { once: true }));
    let waiting = null;
    events.addEventListener('controls', (e) => {
      const d = JSON.parse(e.data);
      if (waiting && d.id === id && waiting.matches(d)) { const w = waiting; waiting = null; w.done(performance.now()); }
    });
    const send = (body) => fetch('/api/windows/' + id + '/events', {
      method: 'POST', headers: { 'Content-Type': 'application/json', 'X-CSRF-Token': session.csrf }, body: JSON.stringify(body),
    });
    // A trip whose update does not come within 5 s is a failure of the window, not a figure.
    const trip = async (body, matches) => {
      const t0 = performance.now();
      const seen = new Promise((done) => { waiting = { matches, done }; });
      await send(body);
      const late = new Promise((_, fail) => setTimeout(() => fail(new Error('no update for ' + JSON.stringify(body))), 5000));
      return (await Promise.race([seen, late])) - t0;
    };
    const desk = await (await fetch('/api/windows')).json();
    const state = desk.windows.find((w) => w.id === id).state;
    let level = state.controls.find((c) => c.name === 'cbMsgLevel').listIndex;
    const select = [], pageChange = [];
    for (let i = 1; i <= count; i++) {
      level = (level + 1) % 5;  // always another entry: a choice that changes something
      const wanted = level;
      select.push(await trip({ type: 'select', control: 'cbMsgLevel', value: wanted },
        (d) => d.controls.some((c) => c.name === 'cbMsgLevel' && c.listIndex === wanted)));
      const tab = i % 2 ? 2 : 0;
      pageChange.push(await trip({ type: 'page', control: 'SSTab1', value: tab },
        (d) => d.controls.some((c) => c.name === 'SSTab1' && c.tab === tab)));
    }
    events.close();
    return { select, pageChange };
  }, { id: configId, count: eventCount });
  for (const [name, values] of [['a list choice', trips.select], ['a page change', trips.pageChange]]) {
    console.log(`event round trip, ${name}: median ${median(values).toFixed(1)} ms, ` +
      `90th percentile ${percentile(values, 0.9).toFixed(1)} ms, max ${Math.max(...values).toFixed(1)} ms ` +
      `over ${values.length} (goal: median <= 20 ms)`);
  }
  // The same list choice from this program's own HTTP client: the host's and the plug-in's
  // share of the round trip, without the browser's.
  {
    const headers = { Authorization: 'Bearer ' + token, 'Content-Type': 'application/json' };
    const response = await fetch(base + '/api/windows/events', { headers });
    const reader = response.body.getReader();
    const decoder = new TextDecoder();
    let buffer = '';
    const next = async (wanted) => {
      for (;;) {
        const end = buffer.indexOf('\n\n');
        if (end >= 0) {
          const event = buffer.slice(0, end);
          buffer = buffer.slice(end + 2);
          if (wanted(event)) return performance.now();
          continue;
        }
        const { value, done } = await reader.read();
        if (done) throw new Error('the stream ended');
        buffer += decoder.decode(value, { stream: true });
      }
    };
    await next((e) => e.startsWith('event: desk'));
    const desk = await api('/api/windows');
    let level = desk.windows.find((w) => w.id === configId).state.controls.find((c) => c.name === 'cbMsgLevel').listIndex;
    const times = [];
    for (let i = 0; i < eventCount; i++) {
      level = (level + 1) % 5;
      const wanted = '"listIndex":' + level + ',';
      const t0 = performance.now();
      const seen = next((e) => e.startsWith('event: controls') && e.includes('"name":"cbMsgLevel"') && e.includes(wanted));
      await fetch(base + '/api/windows/' + configId + '/events', {
        method: 'POST', headers, body: JSON.stringify({ type: 'select', control: 'cbMsgLevel', value: level }),
      });
      times.push((await seen) - t0);
    }
    await reader.cancel();
    console.log(`event round trip, a list choice without the browser: median ${median(times).toFixed(1)} ms, ` +
      `90th percentile ${percentile(times, 0.9).toFixed(1)} ms over ${times.length}`);
  }
  await page.locator('[data-window="Snapwatch CapConfig"] [data-control="cmdArray"][data-index="1"]').click();
  await page.locator('[data-window="Snapwatch CapConfig"]').waitFor({ state: 'detached', timeout: bound });
} finally {
  if (browser) await browser.close();
  await host.stop();
  rmSync(profile, { recursive: true, force: true });
}
