// The live grid in Chromium: nine always-on 640 x 480 MJPEG cameras (ffmpeg, 10 frames a
// second), the live page at 5 frames a second each, and the CPU time of snapwatch-host and the
// camera service over the same seconds (from /proc, not from the wall clock's speed), with and
// without the page open; the frames a second each tile showed.
//
//   node bench/live_grid_bench.mjs [SECONDS]
// Needs the release build (always_on_bench, snapwatch-host, snapwatch-cameras) and
// tests/browser's node_modules (npm ci there).
import { spawn, execFileSync } from 'node:child_process';
import { mkdtempSync, rmSync, readFileSync, writeFileSync } from 'node:fs';
import { createServer } from 'node:net';
import { tmpdir } from 'node:os';
import { join, dirname, resolve } from 'node:path';
import { fileURLToPath } from 'node:url';
import { createRequire } from 'node:module';

const here = dirname(fileURLToPath(import.meta.url));
const root = resolve(here, '..');
const bin = join(root, 'build', 'release', 'bin');
const require = createRequire(join(root, 'tests', 'browser', 'package.json'));
const { chromium } = require('playwright-core');
const seconds = Number(process.argv[2] || 20);
const cameras = 9;
const fps = 5;

const freePort = () => new Promise((done) => {
  const server = createServer();
  server.listen(0, '127.0.0.1', () => { const { port } = server.address(); server.close(() => done(port)); });
});
const wait = (ms) => new Promise((done) => setTimeout(done, ms));

// user + system time of a process, in seconds.
function cpuSeconds(pid) {
  const stat = readFileSync('/proc/' + pid + '/stat', 'utf8');
  const fields = stat.slice(stat.lastIndexOf(')') + 2).split(' ');
  return (Number(fields[11]) + Number(fields[12])) / 100;  // utime, stime in clock ticks
}
const loadAverage = () => readFileSync('/proc/loadavg', 'utf8').split(' ').slice(0, 3).join(' ');

const home = mkdtempSync(join(tmpdir(), 'snapwatch-grid-'));
const servers = [];
let host = null, browser = null;
try {
  execFileSync(join(bin, 'always_on_bench'), ['home', home, String(cameras)]);
  const names = ['Outside Porch Cam', 'Inside Hall Cam', 'Outside Garage Cam'];
  for (let i = 4; i <= cameras; i++) names.push('Yard Cam ' + i);
  let ini = '[Devices]\n';
  for (const name of names) {
    const port = await freePort();
    const url = 'http://127.0.0.1:' + port + '/cam.mjpg';
    servers.push(spawn('/usr/bin/ffmpeg', ['-hide_banner', '-nostdin', '-nostats', '-loglevel', 'error', '-re',
      '-f', 'lavfi', '-i', 'testsrc2=size=640x480:rate=10', '-threads', '1', '-q:v', '4', '-f', 'mpjpeg',
      '-content_type', 'multipart/x-mixed-replace;boundary=ffmpeg', '-listen', '1', url], { stdio: 'ignore' }));
    ini += name + '=url:' + url + '\n';
  }
  writeFileSync(join(home, 'config', 'cameras.ini'), ini);
  host = spawn(join(bin, 'snapwatch-host'), ['--home', home, '--http', '127.0.0.1:0'],
    { stdio: ['pipe', 'pipe', 'pipe'], env: { ...process.env, SNAPWATCH_HOME: home } });
  let output = '';
  host.stdout.on('data', (d) => { output += d; });
  host.stderr.on('data', (d) => { output += d; });
  const until = async (test, what, ms = 60000) => {
    const end = Date.now() + ms;
    while (!(await test())) {
      if (Date.now() > end) throw new Error('waited in vain for ' + what + '\n' + output.slice(-2000));
      await wait(200);
    }
  };
  await until(() => /Admin password[^:]*: (\S+)/.test(output) && /Plug-in started|Could not start the plug-in/.test(output), 'the host');
  const url = output.match(/Snapwatch web interface: (http:\/\/\S+)/)[1].replace(/\/$/, '');
  const password = output.match(/Admin password[^:]*: (\S+)/)[1];
  const token = readFileSync(join(home, 'data', 'api-token'), 'utf8').trim();
  const api = async (path) => (await fetch(url + path, { headers: { Authorization: 'Bearer ' + token } })).json();
  await until(async () => (await api('/api/cameras')).cameras.filter((c) => c.state === 'streaming').length === cameras,
    'nine cameras streaming');
  const status = await api('/api/status');
  const servicePid = status.processes.find((p) => p.name === 'snapwatch-cameras').pid;
  const measure = async (what) => {
    const h0 = cpuSeconds(host.pid), s0 = cpuSeconds(servicePid), t0 = Date.now();
    await wait(seconds * 1000);
    const wall = (Date.now() - t0) / 1000;
    const hostShare = 100 * (cpuSeconds(host.pid) - h0) / wall, serviceShare = 100 * (cpuSeconds(servicePid) - s0) / wall;
    console.log(`${what}: snapwatch-host ${hostShare.toFixed(1)} %, snapwatch-cameras ${serviceShare.toFixed(1)} %, ` +
      `together ${(hostShare + serviceShare).toFixed(1)} % of one core over ${wall.toFixed(1)} s (load average ${loadAverage()})`);
  };
  await measure(`${cameras} cameras streaming, no page open`);

  browser = await chromium.launch({ executablePath: '/usr/bin/chromium', headless: true, chromiumSandbox: false,
    args: ['--headless', '--no-sandbox', '--disable-gpu', '--no-first-run'] });
  const page = await browser.newPage();
  await page.goto(url + '/login.html');
  await page.fill('input[name=password]', password);
  await page.keyboard.press('Enter');
  await page.waitForURL(url + '/');
  await page.goto(url + '/live.html?fps=' + fps);
  await page.waitForFunction((n) => document.querySelectorAll('#grid img[data-picture]').length === n &&
    [...document.querySelectorAll('#grid img[data-picture]')].every((i) => i.src.startsWith('blob:')), cameras, { timeout: 60000 });
  await page.evaluate(() => {
    window.shown = {};
    for (const img of document.querySelectorAll('#grid img[data-picture]')) {
      window.shown[img.dataset.picture] = 0;
      img.addEventListener('load', () => { window.shown[img.dataset.picture]++; });
    }
  });
  await measure(`${cameras} cameras in the live grid at ${fps} frames a second each`);
  const shown = await page.evaluate(() => window.shown);
  const rates = Object.values(shown).map((n) => n / seconds).sort((a, b) => a - b);
  console.log(`frames a second shown per tile: min ${rates[0].toFixed(2)}, median ${rates[Math.floor(rates.length / 2)].toFixed(2)}, ` +
    `max ${rates[rates.length - 1].toFixed(2)} (asked ${fps})`);
} finally {
  if (browser) await browser.close();
  if (host) {
    host.stdin.end('quit\n');
    await Promise.race([new Promise((done) => host.on('exit', done)), wait(30000)]);
    try { process.kill(host.pid, 'SIGKILL'); } catch (e) { /* ended */ }
  }
  for (const s of servers) s.kill('SIGKILL');
  rmSync(home, { recursive: true, force: true });
}
