// The windows of the plug-in and its servers: each drawn from the state the host keeps, at its
// positions in twips (15 a pixel), brought up to date as the host pushes changes. What the person
// does goes back to the host as events, one after the other in the order they were made; the
// program that owns the window decides everything else. Message boxes, the folder picker and
// help pages appear over the window that raised them.
import { startPage, api, say, element, endsWithTheSession } from '/common.js';

const desk = document.getElementById('desk');
const notices = document.getElementById('notices');
const windows = new Map();  // id -> the window as shown
let sending = Promise.resolve();

const px = (twips) => Math.round(twips / 15) + 'px';
const keyOf = (c) => (c.index === undefined ? c.name : c.name + '(' + c.index + ')');

// "&OK" shows "OK" with O as its access key; "&&" is an ampersand.
function caption(text) {
  let shown = '', key = '';
  for (let i = 0; i < (text || '').length; i++) {
    if (text[i] === '&' && i + 1 < text.length) {
      if (text[i + 1] === '&') { shown += '&'; i++; continue; }
      if (!key) key = text[i + 1].toLowerCase();
      continue;
    }
    shown += text[i];
  }
  return { text: shown, key };
}

// Events go to the host strictly one after the other.
function send(win, event) {
  sending = sending.then(() => api('POST', '/api/windows/' + win.id + '/events', event))
    .catch((e) => say(e.message, true));
  return sending;
}

function elementId(win, key) {
  return 'w' + win.id + '-' + key.replace(/[^A-Za-z0-9_-]/g, '_');
}

// --- Controls

function create(win, c) {
  const key = keyOf(c);
  const ev = (type, extra) => send(win, { type, control: c.name, index: c.index, ...extra });
  let outer, inner;
  switch (c.kind) {
    case 'label':
      outer = inner = element(c.for ? 'label' : 'span', { class: 'label' });
      break;
    case 'textbox':
      outer = inner = element('input', { type: 'text', autocomplete: 'off' });
      inner.addEventListener('input', () => {
        inner.dataset.sent = inner.value;
        ev('change', { value: inner.value });
      });
      inner.addEventListener('blur', () => {
        ev('lostfocus');
        // What was typed is on its way to the host; a change the host made meanwhile is shown.
        if (inner.dataset.sent === undefined) syncText(inner);
        delete inner.dataset.sent;
      });
      break;
    case 'combobox':
    case 'listbox':
      outer = inner = element('select', {});
      if (c.kind === 'listbox') inner.size = Math.max(2, Math.floor(c.height / 15 / 18));
      inner.addEventListener('change', () => ev('select', { value: inner.selectedIndex }));
      inner.addEventListener('blur', () => ev('lostfocus'));
      break;
    case 'checkbox':
    case 'option':
      inner = element('input', { type: c.kind === 'checkbox' ? 'checkbox' : 'radio' });
      inner.name = 'w' + win.id + '-' + (c.container || '') + '-' + (c.page ?? '');
      inner.addEventListener('change', () => ev('check', { value: inner.checked ? 1 : 0 }));
      outer = element('label', { class: 'check' }, inner, element('span', {}));
      break;
    case 'button':
      outer = inner = element('button', { type: 'button' });
      inner.addEventListener('click', () => ev('click'));
      break;
    case 'frame':
      outer = inner = element('fieldset', { class: 'frame' }, element('legend', {}));
      break;
    case 'tabs':
      outer = inner = element('div', { class: 'tabs' }, element('div', { role: 'tablist' }));
      break;
    case 'grid':
      outer = inner = element('table', { class: 'grid' });
      break;
    case 'picture':
      outer = inner = element('button', { type: 'button', class: 'picture' });
      inner.addEventListener('click', () => ev('click'));
      break;
    case 'video':
      outer = inner = element('img', { class: 'video', alt: 'Live video' });
      inner.src = '/api/windows/' + win.id + '/video/' + encodeURIComponent(c.name);
      break;
    default:
      outer = inner = element('div', {});
  }
  inner.dataset.control = c.name;
  if (c.index !== undefined) inner.dataset.index = String(c.index);
  inner.id = elementId(win, key);
  outer.classList.add('control');
  const shown = { c, outer, inner, ev };
  win.controls.set(key, shown);
  return shown;
}

function place(win, shown) {
  const c = shown.c;
  let parent = win.client;
  if (c.container) {
    const box = win.controls.get(c.container);
    if (box && box.c.kind === 'tabs') parent = box.inner.querySelector('[data-page-panel="' + (c.page ?? 0) + '"]') || box.inner;
    else if (box) parent = box.inner;
  }
  if (shown.outer.parentNode !== parent) parent.append(shown.outer);
}

// A text box being typed in keeps what the person typed; the host's text is shown when it
// loses the focus.
function syncText(input) {
  if (input.dataset.hostText !== undefined && input.value !== input.dataset.hostText) input.value = input.dataset.hostText;
}

function update(win, shown, c) {
  const { outer, inner, ev } = shown;
  shown.c = c;
  const s = outer.style;
  s.left = px(c.left); s.top = px(c.top); s.width = px(c.width); s.height = px(c.height);
  outer.hidden = !c.visible;
  if ('disabled' in inner) inner.disabled = !c.enabled;
  if (c.toolTip) inner.title = c.toolTip; else inner.removeAttribute('title');
  const cap = caption(c.text);
  switch (c.kind) {
    case 'label':
      inner.textContent = cap.text;
      if (c.for) inner.htmlFor = elementId(win, c.for);
      break;
    case 'textbox':
      inner.readOnly = !!c.locked;
      inner.dataset.hostText = c.text;
      if (document.activeElement !== inner) inner.value = c.text;
      break;
    case 'combobox':
    case 'listbox': {
      const items = JSON.stringify(c.items);
      if (inner.dataset.items !== items) {
        inner.replaceChildren(...c.items.map((item) => element('option', { value: String(item.value), text: item.text })));
        inner.dataset.items = items;
      }
      inner.selectedIndex = c.listIndex;
      break;
    }
    case 'checkbox':
    case 'option':
      inner.checked = !!c.value;
      outer.querySelector('span').textContent = cap.text;
      if (cap.key) inner.accessKey = cap.key;
      break;
    case 'button':
      inner.textContent = cap.text;
      if (cap.key) inner.accessKey = cap.key;
      break;
    case 'frame': {
      const legend = inner.querySelector('legend');
      legend.textContent = cap.text;
      legend.hidden = !cap.text;
      break;
    }
    case 'tabs': {
      const list = inner.querySelector('[role=tablist]');
      if (list.children.length !== c.tabs.length) {
        list.replaceChildren(...c.tabs.map((t, i) => {
          const b = element('button', { type: 'button', role: 'tab', 'data-page': caption(t).text, text: caption(t).text });
          b.addEventListener('click', () => ev('page', { value: i }));
          return b;
        }));
        for (let i = inner.querySelectorAll('[data-page-panel]').length; i < c.tabs.length; i++)
          inner.append(element('div', { role: 'tabpanel', 'data-page-panel': String(i), 'aria-label': caption(c.tabs[i]).text }));
      }
      [...list.children].forEach((b, i) => b.setAttribute('aria-selected', String(i === c.tab)));
      inner.querySelectorAll('[data-page-panel]').forEach((p) => { p.hidden = Number(p.dataset.pagePanel) !== c.tab; });
      break;
    }
    case 'grid': {
      const g = c.grid;
      const cols = element('colgroup', {}, ...g.colWidths.map((w) => {
        const col = element('col', {}); col.style.width = px(w); return col;
      }));
      const rows = g.cells.map((cells, r) => {
        const tr = element('tr', { 'data-row': String(r), 'aria-selected': r >= g.fixedRows ? String(r === g.row) : null },
          ...cells.map((text, col) => {
            const cell = element(r < g.fixedRows ? 'th' : 'td', { 'data-col': String(col), text });
            if (r >= g.fixedRows) {
              cell.tabIndex = 0;
              cell.addEventListener('click', () => ev('cell', { value: r, col }));
              cell.addEventListener('keydown', (e) => { if (e.key === 'Enter' || e.key === ' ') ev('cell', { value: r, col }); });
            }
            return cell;
          }));
        return tr;
      });
      inner.replaceChildren(cols, ...rows);
      break;
    }
    case 'picture':
      inner.textContent = c.picture === 'help' ? '?' : '';
      inner.setAttribute('aria-label', c.toolTip || c.name);
      break;
    case 'video':
      break;
  }
  // A control without a visible name of its own is named by its label or tooltip.
  if ((c.kind === 'textbox' || c.kind === 'combobox' || c.kind === 'listbox') && !inner.labels?.length)
    inner.setAttribute('aria-label', c.toolTip || c.name);
}

// --- Windows

function openWindow(id, state) {
  closeWindow(id);
  const client = element('div', { class: 'client' });
  const section = element('section', { class: 'window', 'data-window': state.caption, 'data-id': String(id), role: 'dialog', 'aria-label': state.caption });
  const win = { id, state, section, client, controls: new Map() };
  const title = element('div', { class: 'titlebar' },
    element('h3', { text: state.caption }),
    element('button', { type: 'button', 'data-close': '', 'aria-label': 'Close ' + state.caption, text: '×', onclick: () => send(win, { type: 'close' }) }));
  section.append(title, client);
  desk.append(section);
  windows.set(id, win);
  const made = state.controls.map((c) => create(win, c));
  made.forEach((shown) => update(win, shown, shown.c));
  made.forEach((shown) => place(win, shown));
  applyForm(win, state);
  showEmpty();
}

function applyForm(win, form) {
  if (form.caption !== undefined) {
    win.section.dataset.window = form.caption;
    win.section.setAttribute('aria-label', form.caption);
    win.section.querySelector('.titlebar h3').textContent = form.caption;
  }
  if (form.width !== undefined) win.client.style.width = px(form.width);
  if (form.height !== undefined) win.client.style.height = px(form.height);
}

function changed(id, report) {
  const win = windows.get(id);
  if (!win) return;
  if (report.form) applyForm(win, report.form);
  for (const c of report.controls) {
    let shown = win.controls.get(keyOf(c));
    if (!shown) {
      shown = create(win, c);
    }
    update(win, shown, c);
    place(win, shown);
  }
}

function closeWindow(id) {
  const win = windows.get(id);
  if (!win) return;
  win.section.remove();
  windows.delete(id);
  showEmpty();
}

function showEmpty() {
  document.getElementById('empty').hidden = windows.size > 0;
}

// --- Message boxes, folder pickers, help

function holderOf(windowId) {
  const win = windows.get(windowId);
  return win ? win.section : notices;
}

function showBox(box) {
  const node = element('div', { class: 'msgbox', role: 'alertdialog', 'aria-modal': 'true', 'data-msgbox': box.text, 'data-box': String(box.id), 'aria-label': box.title || 'Message' },
    element('p', { text: box.text }),
    element('div', { class: 'answers' }, ...box.buttons.map((answer) => element('button', {
      type: 'button', 'data-answer': answer, text: answer,
      onclick: () => api('POST', '/api/msgboxes/' + box.id, { answer }).catch((e) => say(e.message, true)),
    }))));
  holderOf(box.window).append(node);
  node.querySelector('button').focus();
}

async function showPicker(picker) {
  const node = element('div', { class: 'picker', role: 'dialog', 'aria-modal': 'true', 'data-picker': picker.text, 'data-box': String(picker.id), 'aria-label': picker.text });
  holderOf(picker.window).append(node);
  const answer = (body) => api('POST', '/api/pickers/' + picker.id, body).catch((e) => say(e.message, true));
  const go = async (path) => {
    let listing;
    try {
      listing = await api('GET', '/api/folders?path=' + encodeURIComponent(path));
    } catch (e) {
      say(e.message, true);
      return;
    }
    const parent = listing.path.includes('/') ? listing.path.slice(0, listing.path.lastIndexOf('/')) : '';
    node.replaceChildren(
      element('h4', { text: picker.text }),
      element('p', { 'data-path': listing.path, text: 'Folder: ' + listing.full }),
      element('ul', { class: 'folders' },
        ...(listing.path ? [element('li', {}, element('button', { type: 'button', 'data-up': '', text: '.. (up)', onclick: () => go(parent) }))] : []),
        ...listing.folders.map((name) => element('li', {}, element('button', {
          type: 'button', 'data-folder': name, text: name,
          onclick: () => go(listing.path ? listing.path + '/' + name : name),
        })))),
      element('div', { class: 'answers' },
        element('button', { type: 'button', 'data-choose': '', text: 'Choose this folder', onclick: () => answer({ path: listing.path }) }),
        element('button', { type: 'button', 'data-cancel': '', text: 'Cancel', onclick: () => answer({ cancel: true }) })));
  };
  await go('');
}

function showHelp(help) {
  const node = element('div', { class: 'help', 'data-help': help.page, role: 'status' },
    element('a', { href: help.url, target: '_blank', rel: 'noopener', text: 'Open the help page ' + help.page }),
    element('button', { type: 'button', text: 'Dismiss', onclick: () => node.remove() }));
  holderOf(help.window).append(node);
}

function removeQuestion(id) {
  document.querySelectorAll('[data-box="' + id + '"]').forEach((n) => n.remove());
}

// --- The live connection

function connect() {
  const live = document.getElementById('live');
  const source = endsWithTheSession(new EventSource('/api/windows/events'));
  const on = (name, fn) => source.addEventListener(name, (e) => fn(JSON.parse(e.data)));
  on('desk', (d) => {
    for (const id of [...windows.keys()]) closeWindow(id);
    notices.replaceChildren();
    document.querySelectorAll('.msgbox, .picker').forEach((n) => n.remove());
    for (const w of d.windows) openWindow(w.id, w.state);
    d.boxes.forEach(showBox);
    d.pickers.forEach(showPicker);
    live.textContent = 'Live';
    document.body.dataset.live = 'true';
  });
  on('window', (d) => openWindow(d.id, d.state));
  on('controls', (d) => changed(d.id, d));
  on('closed', (d) => closeWindow(d.id));
  on('msgbox', showBox);
  on('msgbox-closed', (d) => removeQuestion(d.id));
  on('picker', showPicker);
  on('picker-closed', (d) => removeQuestion(d.id));
  on('help', showHelp);
  source.onerror = () => {
    live.textContent = 'Reconnecting…';
    document.body.dataset.live = 'false';
  };
}

startPage().then(() => {
  showEmpty();
  connect();
}).catch((e) => say(e.message, true));
