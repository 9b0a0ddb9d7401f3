// The host's web interface in a real browser: Debian's Chromium driven by playwright-core.
// Starts snapwatch-host on a free port in a fresh demo home (a process of its own, ended by its
// id), logs in with the password it prints, and goes through the pages as a person would.
// Prints "N passed, N failed" (and skipped) and exits non-zero when a test failed.
//
//   node tests/browser/run.mjs [path/to/snapwatch-host]
import { spawn } from 'node:child_process';
import { mkdtempSync, rmSync, copyFileSync, readFileSync, existsSync, writeFileSync } from 'node:fs';
import { createServer } from 'node:net';
import { tmpdir } from 'node:os';
import { join, dirname, resolve } from 'node:path';
import { fileURLToPath } from 'node:url';
import { chromium } from 'playwright-core';

const here = dirname(fileURLToPath(import.meta.url));
const root = resolve(here, '..', '..');
const hostProgram = resolve(process.argv[2] || join(root, 'build', 'release', 'bin', 'snapwatch-host'));
const bound = 30000;  // ms; reached only when something is broken

// Chromium as it works on these machines: no sandbox as root, no network of its own.
// rebind.example stands for a site whose name its owner has pointed at this machine (DNS
// rebinding).
const chromiumFlags = ['--headless', '--no-sandbox', '--disable-gpu', '--disable-quic', '--no-first-run',
  '--disable-background-networking', '--disable-component-update', '--disable-sync',
  '--host-resolver-rules=MAP rebind.example 127.0.0.1'];

// --- The host, a process of this test.

class Host {
  constructor() {
    this.home = mkdtempSync(join(tmpdir(), 'snapwatch-browser-'));
    this.output = '';
    this.waiters = [];
    this.process = spawn(hostProgram, ['--home', this.home, '--http', '127.0.0.1:0', '--demo-home', '--poll-seconds', '1'], {
      stdio: ['pipe', 'pipe', 'pipe'],
      detached: true,  // a process group of its own: whatever it leaves can be found
      env: { ...process.env, SNAPWATCH_HOME: this.home },
    });
    this.exited = new Promise((done) => this.process.on('exit', (code, signal) => done({ code, signal })));
    const take = (chunk) => {
      this.output += chunk.toString();
      for (const w of [...this.waiters]) w();
    };
    this.process.stdout.on('data', take);
    this.process.stderr.on('data', take);
  }

  // Waits until the output matches `pattern` (after `from`); gives the match.
  waitFor(pattern, from = 0, ms = bound) {
    return new Promise((done, fail) => {
      const check = () => {
        const match = this.output.slice(from).match(pattern);
        if (!match) return false;
        this.waiters = this.waiters.filter((w) => w !== check);
        clearTimeout(timer);
        done(match);
        return true;
      };
      const timer = setTimeout(() => {
        this.waiters = this.waiters.filter((w) => w !== check);
        fail(new Error('the host never printed ' + pattern + '\n' + this.output.slice(-3000)));
      }, ms);
      this.waiters.push(check);
      check();
    });
  }

  async start() {
    const [, url] = await this.waitFor(/Snapwatch web interface: (http:\/\/\S+)/);
    const [, password] = await this.waitFor(/Admin password[^:]*: (\S+)/);
    await this.waitFor(/Console ready/);
    await this.waitFor(/Plug-in started/);
    this.url = url.replace(/\/$/, '');
    this.password = password;
    this.token = readFileSync(join(this.home, 'data', 'api-token'), 'utf8').trim();
    this.chain = /Registered Grabworks/.test(this.output) && /Registered Annotex/.test(this.output);
  }

  async api(method, path, body) {
    const response = await fetch(this.url + path, {
      method,
      headers: { Authorization: 'Bearer ' + this.token, ...(body ? { 'Content-Type': 'application/json' } : {}) },
      body: body ? JSON.stringify(body) : undefined,
    });
    return { status: response.status, body: await response.json().catch(() => null) };
  }

  // quit on its console; SIGKILL to its group only when it does not end within the bound.
  async stop() {
    this.process.stdin.end('quit\n');
    const ended = await Promise.race([this.exited, new Promise((done) => setTimeout(() => done(null), bound))]);
    if (!ended) {
      try { process.kill(-this.process.pid, 'SIGKILL'); } catch (e) { /* already gone */ }
      await this.exited;
    }
    rmSync(this.home, { recursive: true, force: true });
    return ended;
  }
}

// --- A small runner: each test a name and a function; one failure does not stop the others.

const tests = [];
const test = (name, fn) => tests.push({ name, fn });
class Skip extends Error {}

function expect(condition, message) {
  if (!condition) throw new Error(message);
}

async function expectTitle(title) {
  await page.waitForFunction((t) => document.title === t, title, { timeout: bound });
}

// --- The tests, in the order a person would go.

let host, context, page;

async function logIn(password, open = true) {
  if (open) await page.goto(host.url + '/login.html');
  // By keyboard: the field has the focus, Enter sends the form.
  await page.locator('input[name=password]').focus();
  await page.keyboard.type(password);
  await page.keyboard.press('Enter');
}

test('a wrong password is refused', async () => {
  await logIn('not the password');
  await page.locator('#message', { hasText: 'Wrong password' }).waitFor({ timeout: bound });
  expect(new URL(page.url()).pathname === '/login.html', 'left the login page: ' + page.url());
  const cookies = await context.cookies();
  expect(!cookies.some((c) => c.name === 'snapwatch_session'), 'a session cookie was set');
});

test('log in', async () => {
  await page.goto(host.url + '/status.html');
  await page.waitForURL(/\/login\.html\?next=/, { timeout: bound });
  await logIn(host.password, false);
  await page.waitForURL(host.url + '/status.html', { timeout: bound });
  const cookie = (await context.cookies()).find((c) => c.name === 'snapwatch_session');
  expect(cookie && cookie.httpOnly && cookie.sameSite === 'Strict', 'the session cookie lacks its flags');
});

test('after login the dashboard: every camera, the zones with Arm and Disarm, the last sets', async () => {
  await context.clearCookies();
  await logIn(host.password);
  await page.waitForURL(host.url + '/', { timeout: bound });
  await expectTitle('Snapwatch: dashboard');
  // A tile for each of the three cameras, each a link to its own page.
  await page.waitForFunction(() => document.querySelectorAll('#grid a[data-camera]').length === 3, null, { timeout: bound });
  const porch = page.locator('#grid a[data-camera="Outside Porch Cam"]');
  expect((await porch.getAttribute('href')) === '/camera.html?camera=Outside%20Porch%20Cam', 'the porch tile links elsewhere');
  // The zones: the main alarm and two zones, armed; Disarm by keyboard, and back.
  const zone = page.locator('#zones tr[data-zone="C2"]');
  await zone.locator('[data-field="state"]', { hasText: /^Armed$/ }).waitFor({ timeout: bound });
  expect((await page.locator('#zones tr[data-zone]').count()) === 3, 'not three zones');
  await zone.locator('button[data-action="disarm"]').focus();
  await page.keyboard.press('Enter');
  await zone.locator('[data-field="state"]', { hasText: 'Disarmed' }).waitFor({ timeout: bound });
  expect((await host.api('GET', '/api/devices')).body.find((d) => d.code === 'C2').value === 0, 'the host did not disarm C2');
  await zone.locator('button[data-action="arm"]').click();
  await zone.locator('[data-field="state"]', { hasText: /^Armed$/ }).waitFor({ timeout: bound });
  // The last set of each camera: one entry per camera.
  expect((await page.locator('#sets li[data-set]').count()) === 3, 'not a last set for each camera');
  // Every control has a name a screen reader reads out.
  const unnamed = await page.locator('button:not([aria-label]), a:not([aria-label])').evaluateAll(
    (nodes) => nodes.filter((n) => !n.textContent.trim() && !n.querySelector('img[alt]')).length);
  expect(unnamed === 0, unnamed + ' control(s) without a name');
});

test('after the login only a page of this site follows, however "next" is written', async () => {
  for (const next of ['/%5Cevil.example/x', '/%09/evil.example/x', '//evil.example/x',
    'https://evil.example/x', '/\\evil.example', 'javascript:alert(1)']) {
    await page.goto(host.url + '/login.html?next=' + next);
    await logIn(host.password, false);
    await page.waitForURL((url) => !url.pathname.endsWith('/login.html'), { timeout: bound });
    const landed = new URL(page.url());
    expect(landed.origin === host.url, 'next=' + next + ' led to ' + page.url());
  }
  // A page of this site is followed as asked.
  await page.goto(host.url + '/login.html?next=' + encodeURIComponent('/log.html?x=1'));
  await logIn(host.password, false);
  await page.waitForURL(host.url + '/log.html?x=1', { timeout: bound });
});

test('a page of another site whose name points here gets nothing', async () => {
  const rebound = host.url.replace('127.0.0.1', 'rebind.example');
  const response = await page.goto(rebound + '/login.html');
  expect(response.status() === 421, 'the login page under another name: ' + response.status());
  expect(await page.locator('input[name=password]').count() === 0, 'the login form was served');
  const api = await page.evaluate(async () => (await fetch('/api/devices')).status);
  expect(api === 421, 'the API under another name: ' + api);
});

test('the devices page', async () => {
  await page.goto(host.url + '/devices.html');
  const porch = page.locator('tr[data-device="A1"]');
  await porch.waitFor({ timeout: bound });
  expect((await page.locator('tr[data-device]').count()) === 8, 'not 8 device rows');
  expect((await porch.textContent()).includes('Porch Cam'), 'A1 is not the porch camera');
  await page.locator('[data-menu="Snapwatch CapConfig"]').waitFor({ timeout: bound });
  await page.locator('[data-menu="Snapwatch CapPreview"]').waitFor({ timeout: bound });
  // Every control has a name a screen reader reads out.
  const unnamed = await page.locator('button:not([aria-label])').evaluateAll(
    (buttons) => buttons.filter((b) => !b.textContent.trim()).length);
  expect(unnamed === 0, unnamed + ' button(s) without a name');
});

test('arm and disarm', async () => {
  await page.goto(host.url + '/devices.html');
  const zone = page.locator('tr[data-device="C2"]');
  await zone.waitFor({ timeout: bound });
  await zone.locator('button[data-action="disarm"]').click();
  await zone.locator('[data-field="value"]', { hasText: '0 (Disarmed)' }).waitFor({ timeout: bound });
  let devices = (await host.api('GET', '/api/devices')).body;
  expect(devices.find((d) => d.code === 'C2').value === 0, 'the host did not disarm C2');
  // By keyboard this time.
  await zone.locator('button[data-action="arm"]').focus();
  await page.keyboard.press('Enter');
  await zone.locator('[data-field="value"]', { hasText: '1 (Armed)' }).waitFor({ timeout: bound });
  devices = (await host.api('GET', '/api/devices')).body;
  expect(devices.find((d) => d.code === 'C2').value === 1, 'the host did not arm C2');
  // A change made elsewhere shows at once.
  await host.api('POST', '/api/devices/C3/disarm');
  await page.locator('tr[data-device="C3"] [data-field="value"]', { hasText: '0 (Disarmed)' }).waitFor({ timeout: bound });
  await host.api('POST', '/api/devices/C3/arm');
});

test('the pictures page lists a camera\'s pictures newest first, each with its image and download', async () => {
  const folder = join(host.home, 'html', 'Capture');
  const sample = join(root, 'image_library', 'testdata', 'small.jpg');
  const names = ['Porch_2026-01-02_10-00-00.jpg', 'Porch_2026-01-02_10-00-00a.jpg', 'Porch_2026-01-03_09-30-00.jpg'];
  for (const name of names) copyFileSync(sample, join(folder, name));
  await page.goto(host.url + '/pictures.html?camera=' + encodeURIComponent('Outside Porch Cam'));
  const items = page.locator('li[data-picture]');
  await items.first().waitFor({ timeout: bound });
  const shown = await items.evaluateAll((lis) => lis.map((li) => li.dataset.picture));
  const expected = [...names].reverse();
  expect(JSON.stringify(shown.slice(0, 3)) === JSON.stringify(expected), 'not newest first: ' + shown);
  const full = await items.first().locator('a').first().getAttribute('href');
  const image = await page.request.get(host.url + full);
  expect(image.status() === 200 && image.headers()['content-type'] === 'image/jpeg', 'the full image: ' + image.status());
  expect((await image.body()).equals(readFileSync(sample)), 'the full image is not the file');
  const download = items.first().locator('a[download]');
  expect((await download.getAttribute('download')) === expected[0], 'no download link');
});

test('a motion report from the page gives a new picture with its thumbnail', async () => {
  if (!host.chain) throw new Skip('the capture and annotation servers are not built beside the host');
  const before = (await host.api('GET', '/api/pictures?camera=' + encodeURIComponent('Outside Porch Cam'))).body.total;
  await page.goto(host.url + '/devices.html');
  await page.locator('tr[data-device="B1"] button[data-action="motion"]').click();
  await page.locator('#message', { hasText: 'Motion reported' }).waitFor({ timeout: bound });
  await page.goto(host.url + '/pictures.html?camera=' + encodeURIComponent('Outside Porch Cam'));
  // The newest page refreshes itself until the set is there, with its thumbnails made.
  await page.waitForFunction((count) => {
    const images = [...document.querySelectorAll('li[data-picture] img')];
    return images.length > count && images[0].complete && images[0].naturalWidth > 0 &&
      images[0].currentSrc.includes('/api/pictures/thumb');
  }, before, { timeout: 60000 });
  const status = (await host.api('GET', '/api/status')).body;
  expect(status.thumbnailsMade >= 1, 'no thumbnail was made');
});

test('the live log shows the capture\'s lines', async () => {
  await page.goto(host.url + '/log.html');
  await page.locator('#live', { hasText: 'Live' }).waitFor({ timeout: bound });
  const reported = await host.api('POST', '/api/motion', { sensor: 'Inside Hall Motion' });
  expect(reported.status === 200 || reported.status === 502, 'the motion report: ' + reported.status);
  await page.locator('#log li', { hasText: 'Request to take picture using camera Inside Hall Cam' }).waitFor({ timeout: bound });
  if (host.chain) await page.locator('#log li', { hasText: '[Grabworks' }).first().waitFor({ timeout: 60000 });
  // The level filter leaves out what is below it.
  await page.selectOption('#level', '3');
  await page.locator('#live', { hasText: 'Live' }).waitFor({ timeout: bound });
  const levels = await page.locator('#log li').evaluateAll((lis) => lis.map((li) => Number(li.dataset.level)));
  expect(levels.every((l) => l >= 3), 'lines below the level: ' + levels);
});

test('the status page', async () => {
  await page.goto(host.url + '/status.html');
  await page.locator('tr[data-process="hspi_Snapwatch"]', { hasText: 'running' }).waitFor({ timeout: bound });
  await page.locator('#gnStatus', { hasText: /^\d+$/ }).waitFor({ timeout: bound });
});

test('the settings page saves MQTT\'s broker and keeps the password out of the page', async () => {
  await page.goto(host.url + '/settings.html');
  await page.locator('#mqtt-state', { hasText: 'off' }).waitFor({ timeout: bound });
  await page.fill('#host', '127.0.0.1');
  await page.fill('#port', '1');  // nothing listens there: MQTT keeps trying
  await page.fill('#user', 'cam');
  await page.fill('#mqtt-password', 'pw-from-browser');
  await page.click('form#mqtt button[type=submit]');
  await page.locator('#message', { hasText: 'Saved' }).waitFor({ timeout: bound });
  await page.locator('#password-note', { hasText: 'A password is kept' }).waitFor({ timeout: bound });
  const ini = readFileSync(join(host.home, 'config', 'mqtt.ini'), 'utf8');
  expect(/Host=127\.0\.0\.1/.test(ini) && /Port=1\b/.test(ini), 'mqtt.ini: ' + ini);
  expect(!ini.includes('pw-from-browser'), 'the password is in mqtt.ini');
  expect(!(await page.content()).includes('pw-from-browser'), 'the password is shown');
  // A bad port is refused with the reason, and the file stays.
  await page.fill('#port', '70000');
  await page.click('form#mqtt button[type=submit]');
  await page.locator('#message.error', { hasText: 'Port' }).waitFor({ timeout: bound });
  expect(readFileSync(join(host.home, 'config', 'mqtt.ini'), 'utf8') === ini, 'a refused save changed mqtt.ini');
  // Off again, so that the other tests' host talks to no broker.
  await page.fill('#port', '1883');
  await page.fill('#host', '');
  await page.click('form#mqtt button[type=submit]');
  await page.locator('#message', { hasText: 'MQTT is off' }).waitFor({ timeout: bound });
});

// --- The plug-in's windows, drawn from the form model on the windows page.

const settingsFile = () => join(host.home, 'config', 'hspi_Snapwatch.ini');
const control = (win, name, index) =>
  page.locator('[data-window="' + win + '"] [data-control="' + name + '"]' + (index === undefined ? '' : '[data-index="' + index + '"]'));

// Waits until `condition` (async) holds, looking again every 100 ms, at most `ms`.
async function until(condition, what, ms = bound) {
  const end = Date.now() + ms;
  for (;;) {
    if (await condition()) return;
    if (Date.now() > end) throw new Error('waited in vain for ' + what);
    await new Promise((done) => setTimeout(done, 100));
  }
}

// Opens a window from the plug-in's menu entry, as a person would from any page; a message box
// the plug-in raises on the way is answered OK.
async function openWindow(menu) {
  await page.goto(host.url + '/');
  await page.locator('[data-menu="' + menu + '"]').click();
  await page.waitForURL(host.url + '/windows.html', { timeout: bound });
  const win = page.locator('[data-window="' + menu + '"]');
  await page.waitForFunction((caption) => document.querySelector('[data-window="' + caption + '"]') ||
    document.querySelector('[data-msgbox] [data-answer]'), menu, { timeout: bound });
  const answer = page.locator('[data-msgbox] [data-answer="OK"]');
  if (await answer.count()) await answer.first().click();
  await win.waitFor({ timeout: bound });
  return win;
}

async function windowGone(caption) {
  await page.locator('[data-window="' + caption + '"]').waitFor({ state: 'detached', timeout: bound });
}

test('CapConfig: a zone added and a camera assigned are in the settings file after OK', async () => {
  const win = 'Snapwatch CapConfig';
  await openWindow(win);
  // The cameras become motion-sensor candidates with a second identifier, taken on leaving the box.
  await page.locator('[data-window="' + win + '"] [data-page="General"]').click();
  const identifier = control(win, 'txtMSDevType');
  await identifier.fill('Motion Sensor;Camera');
  await page.keyboard.press('Tab');
  await page.locator('[data-window="' + win + '"] [data-page="Security Zones"]').click();
  const available = control(win, 'lstAvailable');
  await available.locator('option', { hasText: 'Outside Garage Cam' }).waitFor({ state: 'attached', timeout: bound });
  await available.selectOption({ label: 'Outside Garage Cam' });
  await control(win, 'cmdArray', 2).click();
  await control(win, 'lstActive').locator('option', { hasText: 'Outside Garage Cam Alarm' }).waitFor({ state: 'attached', timeout: bound });
  await page.locator('[data-window="' + win + '"] [data-page="Camera Zone Assignments"]').click();
  const grid = control(win, 'grdCameras');
  await grid.locator('td', { hasText: 'Outside Garage Cam Alarm' }).click();
  await control(win, 'lstCameras').selectOption({ label: 'Outside Garage Cam' });
  await control(win, 'cmdArray', 7).click();
  await grid.locator('tr', { hasText: 'Outside Garage Cam Alarm' }).locator('td', { hasText: /^Outside Garage Cam$/ }).waitFor({ timeout: bound });
  await control(win, 'cmdArray', 5).click();  // OK on this page
  await windowGone(win);
  const text = readFileSync(settingsFile(), 'utf8');
  for (const line of [
    'Outside Garage Cam=Outside Garage Cam Alarm~Outside Garage Cam~False',
    'Snapwatch Main Alarm=Main Alarm~~False',
    'MSDevType="Motion Sensor;Camera"',
    'DevCount=4',
  ]) expect(text.split(/\r?\n/).includes(line), 'the settings file lacks ' + line + '\n' + text);
  expect(/^Outside Garage Cam= 1~ 4~ 160~ 110~ 128~ 128~.*~Garage~ \d+~ \d+~ 1~ 8~ 0$/m.test(text), 'no camera entry as written at OK\n' + text);
  const devices = (await host.api('GET', '/api/devices')).body;
  expect(devices.some((d) => d.fullName === 'Snapwatch Outside Garage Cam Alarm' && d.code === 'C4'), 'no zone device C4');
});

test('CapConfig: Cancel leaves the settings file as it was, byte for byte', async () => {
  const win = 'Snapwatch CapConfig';
  const before = readFileSync(settingsFile());
  await openWindow(win);
  await control(win, 'lstActive').selectOption({ label: 'Outside Garage Cam Alarm' });
  await control(win, 'cmdArray', 8).click();  // Remove
  await control(win, 'lstActive').locator('option', { hasText: 'Outside Garage Cam Alarm' }).waitFor({ state: 'detached', timeout: bound });
  await page.locator('[data-window="' + win + '"] [data-page="General"]').click();
  await control(win, 'txtJPGQuality').fill('55');
  await control(win, 'cmdArray', 4).click();  // Cancel on this page
  await windowGone(win);
  expect(readFileSync(settingsFile()).equals(before), 'Cancel changed the settings file');
});

test('CapConfig: the close box keeps the window', async () => {
  const win = 'Snapwatch CapConfig';
  await openWindow(win);
  await page.locator('[data-window="' + win + '"] [data-close]').click();
  // Events are taken in order: once the page change shows, the close box has been answered.
  await page.locator('[data-window="' + win + '"] [data-page="WinTv Settings"]').click();
  await page.locator('[data-window="' + win + '"] [data-page="WinTv Settings"][aria-selected="true"]').waitFor({ timeout: bound });
  expect(await page.locator('[data-window="' + win + '"]').count() === 1, 'the window closed');
  await control(win, 'cmdArray', 9).click();  // Cancel
  await windowGone(win);
});

test('CapPreview: live video, another camera, a set of two, Ok', async () => {
  if (!host.chain) throw new Skip('the capture and annotation servers are not built beside the host');
  const win = 'Snapwatch CapPreview';
  await openWindow(win);
  // The picture changes from frame to frame.
  await page.waitForFunction(() => {
    const img = document.querySelector('[data-window="Snapwatch CapPreview"] img[data-control="oWinTv"]');
    if (!img || !img.complete || !img.naturalWidth) return false;
    const canvas = document.createElement('canvas');
    canvas.width = 80; canvas.height = 60;
    const g = canvas.getContext('2d');
    g.drawImage(img, 0, 0, 80, 60);
    const d = g.getImageData(0, 0, 80, 60).data;
    let h = 0;
    for (let i = 0; i < d.length; i += 4) h = (h * 31 + d[i] + d[i + 1] * 7 + d[i + 2] * 13) >>> 0;
    window.seenFrames = window.seenFrames || new Set();
    window.seenFrames.add(h);
    return window.seenFrames.size >= 3;
  }, null, { polling: 100, timeout: bound });

  // Another camera: the plug-in switches it on over X10.
  await control(win, 'cboCameras').selectOption({ label: 'Outside Garage Cam' });
  await page.waitForFunction(() => document.querySelector('[data-window="Snapwatch CapPreview"] input[data-control="txtCamerName"]')?.value === 'Outside Garage Cam', null, { timeout: bound });
  const log = await context.newPage();
  await log.goto(host.url + '/log.html');
  await log.locator('#log li', { hasText: 'X10 command "On" to "A3" confirmed' }).waitFor({ timeout: bound });
  await log.close();

  // A set of two, each image captioned.
  const camera = encodeURIComponent('Outside Garage Cam');
  const before = (await host.api('GET', '/api/pictures?camera=' + camera)).body.total;
  await control(win, 'txtNbrToTake').fill('2');
  await control(win, 'btnCapture').click();
  await until(async () => (await host.api('GET', '/api/pictures?camera=' + camera)).body.total >= before + 2 &&
    (await host.api('GET', '/api/status')).body.gnStatus === 0, 'the set of two', 60000);
  const pictures = (await host.api('GET', '/api/pictures?camera=' + camera)).body;
  expect(pictures.total === before + 2, 'not two new pictures: ' + before + ' before, now ' +
    pictures.pictures.map((p) => p.file).join(' '));
  await page.locator('[data-window="' + win + '"] [data-control="lblStatus"][hidden]').waitFor({ state: 'attached', timeout: bound });
  // The time caption: a blue text box in the lower right corner, where the picture is white. The
  // capture is written first and captioned in place after, so a picture is looked at again
  // (never from the cache) until its caption is there.
  const blueInCorner = (url) => page.evaluate(async (url) => {
    const img = new Image();
    img.src = url + (url.includes('?') ? '&' : '?') + 'look=' + Date.now();
    await img.decode();
    const canvas = document.createElement('canvas');
    canvas.width = img.naturalWidth; canvas.height = img.naturalHeight;
    const g = canvas.getContext('2d');
    g.drawImage(img, 0, 0);
    const d = g.getImageData(img.naturalWidth - 160, img.naturalHeight - 40, 160, 40).data;
    let n = 0;
    for (let i = 0; i < d.length; i += 4) if (d[i + 2] - d[i] > 40) n++;
    return n;
  }, url);
  for (const p of pictures.pictures.slice(0, 2)) {
    // The time's blue digits: a time of thin digits ("10:21:41") has fewer than 50 such pixels;
    // the uncaptioned corner has none.
    await until(async () => (await blueInCorner(p.image)) > 15,
      'a caption in the lower right corner of ' + p.file, 15000);
  }

  // Ok: the window goes, and with it the servers.
  await control(win, 'btnOk').click();
  await windowGone(win);
  // The plug-in's servers; the camera service is the host's and stays.
  await until(async () => (await host.api('GET', '/api/status')).body.processes
    .filter((p) => p.name === 'Grabworks' || p.name === 'Annotex').every((p) => !p.running), 'the servers to end');
});

test('a window whose program ends leaves the page', async () => {
  if (!host.chain) throw new Skip('the capture and annotation servers are not built beside the host');
  const win = 'Snapwatch CapPreview';
  await openWindow(win);
  const grabworks = (await host.api('GET', '/api/status')).body.processes.find((p) => p.name === 'Grabworks');
  expect(grabworks && grabworks.running, 'the capture server is not running');
  process.kill(grabworks.pid, 'SIGKILL');  // a process of this test's host
  await windowGone(win);
});

// --- Always-on cameras: a real camera (ffmpeg serving MJPEG) for the porch.

let camera = null;

function freePort() {
  return new Promise((done) => {
    const server = createServer();
    server.listen(0, '127.0.0.1', () => {
      const { port } = server.address();
      server.close(() => done(port));
    });
  });
}

// A hash of what an <img> shows now.
async function pictureHash(selector) {
  return page.evaluate((selector) => {
    const img = document.querySelector(selector);
    if (!img || !img.complete || !img.naturalWidth) return null;
    const canvas = document.createElement('canvas');
    canvas.width = 80; canvas.height = 60;
    const g = canvas.getContext('2d');
    g.drawImage(img, 0, 0, 80, 60);
    const d = g.getImageData(0, 0, 80, 60).data;
    let h = 0;
    for (let i = 0; i < d.length; i += 4) h = (h * 31 + d[i] + d[i + 1] * 7 + d[i + 2] * 13) >>> 0;
    return h;
  }, selector);
}

async function changingPicture(selector, what) {
  const seen = new Set();
  await until(async () => {
    const h = await pictureHash(selector);
    if (h !== null) seen.add(h);
    return seen.size >= 3;
  }, what);
}

test('the live grid shows an always-on camera\'s changing pictures, the others their newest', async () => {
  const port = await freePort();
  const url = 'http://127.0.0.1:' + port + '/cam.mjpg';
  camera = spawn('/usr/bin/ffmpeg', ['-hide_banner', '-nostdin', '-nostats', '-loglevel', 'error', '-re',
    '-f', 'lavfi', '-i', 'testsrc=size=640x480:rate=10', '-q:v', '5', '-f', 'mpjpeg',
    '-content_type', 'multipart/x-mixed-replace;boundary=ffmpeg', '-listen', '1', url], { stdio: 'ignore' });
  writeFileSync(join(host.home, 'config', 'cameras.ini'),
    '[Devices]\nOutside Porch Cam=url:' + url + '\nInside Hall Cam=synthetic\nOutside Garage Cam=synthetic\n');
  // The camera service finds the camera in the file and keeps it open.
  await until(async () => {
    const porch = (await host.api('GET', '/api/cameras')).body.cameras.find((c) => c.camera === 'Outside Porch Cam');
    return porch.alwaysOn && porch.state === 'streaming';
  }, 'the porch camera streaming');
  await page.goto(host.url + '/live.html');
  await expectTitle('Snapwatch: live');
  await page.waitForFunction(() => document.querySelectorAll('#grid a[data-camera]').length === 3, null, { timeout: bound });
  await changingPicture('#grid img[data-picture="Outside Porch Cam"]', 'the porch tile\'s picture to change');
  const note = await page.locator('#grid [data-note="Outside Porch Cam"]').textContent();
  expect(note.includes('live'), 'the porch tile says ' + note);
  // A camera that is not always-on shows its newest picture and when it was taken.
  const hallNote = await page.locator('#grid [data-note="Inside Hall Cam"]').textContent();
  expect(/\d{4}-\d\d-\d\d \d\d:\d\d:\d\d|no picture yet/.test(hallNote), 'the hall tile says ' + hallNote);
});

test('a camera large: its live picture, its newest pictures and Take picture', async () => {
  if (!host.chain) throw new Skip('the capture and annotation servers are not built beside the host');
  if (!camera) throw new Skip('no live camera');
  await page.goto(host.url + '/live.html');
  // By keyboard: the tile is a link.
  const tile = page.locator('#grid a[data-camera="Outside Porch Cam"]');
  await tile.focus();
  await page.keyboard.press('Enter');
  await page.waitForURL(host.url + '/camera.html?camera=Outside%20Porch%20Cam', { timeout: bound });
  await expectTitle('Snapwatch: Outside Porch Cam');
  await changingPicture('#picture', 'the large picture to change');
  const before = (await host.api('GET', '/api/pictures?camera=' + encodeURIComponent('Outside Porch Cam'))).body.total;
  await page.selectOption('#count', '2');
  await page.locator('#take').click();
  await page.locator('#message', { hasText: '2 picture(s) taken' }).waitFor({ timeout: 60000 });
  const after = (await host.api('GET', '/api/pictures?camera=' + encodeURIComponent('Outside Porch Cam'))).body;
  expect(after.total === before + 2, 'not two new pictures: ' + before + ' before, ' + after.total + ' after');
  // The newest pictures list shows them.
  await page.locator('#pictures li[data-picture="' + after.pictures[0].file + '"]').waitFor({ timeout: bound });
  // Taken through the camera service: the camera was not opened again by the capture server.
  const log = (await host.api('GET', '/api/log?since=0&level=3')).body;
  const lines = JSON.stringify(log);
  expect(!lines.includes('the camera service is not running'), 'the capture server opened the camera itself');
});

test('a live page ends with its session', async () => {
  await page.goto(host.url + '/log.html');
  await page.locator('#live', { hasText: 'Live' }).waitFor({ timeout: bound });
  // Logged out in another tab: the log's stream ends, and the page goes to the login.
  const other = await context.newPage();
  await other.goto(host.url + '/');
  await other.locator('nav button', { hasText: 'Log out' }).click();
  await other.waitForURL(/\/login\.html/, { timeout: bound });
  await other.close();
  await page.waitForURL(/\/login\.html\?next=/, { timeout: bound });
  await logIn(host.password, false);
  await page.waitForURL(host.url + '/log.html', { timeout: bound });
});

test('log out', async () => {
  await page.goto(host.url + '/');
  await page.locator('nav button', { hasText: 'Log out' }).click();
  await page.waitForURL(/\/login\.html/, { timeout: bound });
  const after = await page.request.get(host.url + '/api/devices');
  expect(after.status() === 401, 'still signed in after logging out: ' + after.status());
});

// --- Run them.

let passed = 0, failed = 0, skipped = 0;
const profile = mkdtempSync(join(tmpdir(), 'snapwatch-chromium-'));
try {
  if (!existsSync(hostProgram)) throw new Error('no ' + hostProgram + ': build it first');
  host = new Host();
  await host.start();
  context = await chromium.launchPersistentContext(profile, {
    executablePath: '/usr/bin/chromium',
    headless: true,
    chromiumSandbox: false,
    args: chromiumFlags,
  });
  page = context.pages()[0] || await context.newPage();
  for (const { name, fn } of tests) {
    try {
      await fn();
      passed++;
      console.log('ok      ' + name);
    } catch (e) {
      if (e instanceof Skip) {
        skipped++;
        console.log('skipped ' + name + ': ' + e.message);
      } else {
        failed++;
        console.log('FAILED  ' + name + ': ' + (e.stack || e.message));
      }
    }
  }
} catch (e) {
  failed++;
  console.log('FAILED  setting up: ' + (e.stack || e.message));
} finally {
  if (context) await context.close();
  if (camera) camera.kill('SIGKILL');
  if (host) {
    const ended = await host.stop();
    if (!ended || ended.code !== 0) {
      failed++;
      console.log('FAILED  the host did not end by itself with 0 after quit');
    }
  }
  rmSync(profile, { recursive: true, force: true });
}
console.log(`${passed} passed, ${failed} failed` + (skipped ? `, ${skipped} skipped` : ''));
process.exit(failed ? 1 : 0);
