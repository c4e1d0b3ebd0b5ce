// The desktop page: shows every window of the root's processes and sends what the person does
// back through the JSON API. The server pushes the whole window list on every change.
"use strict";

const token = new URLSearchParams(location.search).get("token") || "";
const desktop = document.getElementById("desktop");
const views = new Map();  // window id -> {element, window}
let raised = 0;

// Window and control styles the page acts on.
const WS_VISIBLE = 0x10000000, WS_DISABLED = 0x08000000, WS_GROUP = 0x00020000, WS_TABSTOP = 0x00010000;
const WS_EX_CLIENTEDGE = 0x200;
const BS_TYPEMASK = 0xf, BS_DEFPUSHBUTTON = 0x1;
const ES_CENTER = 0x1, ES_RIGHT = 0x2, ES_MULTILINE = 0x4, ES_PASSWORD = 0x20, ES_READONLY = 0x800;
const SS_TYPEMASK = 0x1f, SS_CENTER = 0x1, SS_RIGHT = 0x2, SS_SUNKEN = 0x1000;
const DS_CENTER = 0x0800;
const IDCANCEL = 2;

// Dialog base units of a template font, in pixels at 96 DPI: one horizontal dialog unit is a
// quarter of the width, one vertical unit an eighth of the height.
function baseUnits(font) {
  const size = font && font.size ? font.size : 8;
  return { x: (6 * size) / 8, y: (13 * size) / 8 };
}

function api(path) {
  return `/api/${path}${path.includes("?") ? "&" : "?"}token=${encodeURIComponent(token)}`;
}

// Actions go out one after the other, so a text typed before a click reaches the process first.
let pending = Promise.resolve();
function act(windowId, action, body) {
  pending = pending
    .then(() => fetch(api(`windows/${windowId}/${action}`), {
      // A change must carry the token in this header: no form or other site's page can send it.
      method: "POST",
      headers: { "Content-Type": "application/json", "X-Desktop-Token": token },
      body: JSON.stringify(body),
    }))
    .then(async (response) => {
      if (!response.ok) setStatus(`Refused: ${(await response.json()).error}`, true);
    })
    .catch((error) => setStatus(`Not sent: ${error}`, true));
  return pending;
}

function setStatus(text, lost) {
  const status = document.getElementById("status");
  status.textContent = text;
  status.classList.toggle("lost", !!lost);
}

function element(tag, className, text) {
  const node = document.createElement(tag);
  if (className) node.className = className;
  if (text !== undefined) node.textContent = text;
  return node;
}

// Whether the title bar's close box works: a box has one only when it names its result.
function hasCloseBox(window) {
  return window.kind !== "box" || (window.close !== null && window.close !== undefined);
}

function titleBar(view) {
  const bar = element("div", "titlebar");
  const caption = element("span", "caption");
  const close = element("button", "close", "×");
  close.title = "Close";
  close.tabIndex = -1;
  close.addEventListener("click", () => act(view.window.id, "close", {}));
  bar.append(caption, close);
  // Dragging by the title bar moves the window.
  bar.addEventListener("pointerdown", (event) => {
    if (event.target === close) return;
    const start = { x: event.clientX, y: event.clientY, left: view.element.offsetLeft, top: view.element.offsetTop };
    const move = (e) => {
      view.element.style.left = `${start.left + e.clientX - start.x}px`;
      view.element.style.top = `${start.top + e.clientY - start.y}px`;
      view.moved = true;
    };
    const up = () => { removeEventListener("pointermove", move); removeEventListener("pointerup", up); };
    addEventListener("pointermove", move);
    addEventListener("pointerup", up);
  });
  view.caption = caption;
  view.close = close;
  return bar;
}

function buildBox(view) {
  const window = view.window;
  const body = element("div", "body");
  if (window.icon) body.append(element("div", `icon ${window.icon}`, window.icon === "question" ? "?" : "!"));
  view.text = element("div", "text");
  body.append(view.text);
  const buttons = element("div", "buttons");
  view.focusable = [];
  for (const button of window.buttons) {
    const node = element("button", "push", button.text.replace(/&(.)/g, "$1"));
    node.dataset.control = button.id;
    if (button.id === window.default) {
      node.classList.add("default");
      view.defaultButton = node;
    }
    node.addEventListener("click", () => act(window.id, "click", { control: button.id }));
    buttons.append(node);
    view.focusable.push(node);
  }
  view.groups = new Map(view.focusable.map((node) => [node, view.focusable]));
  view.element.append(body, buttons);
}

function buildControl(view, control, units) {
  let node;
  const kind = control.kind;
  if (kind === "button") {
    node = element("button", "push control");
    node.addEventListener("click", () => act(view.window.id, "click", { control: control.id }));
    if ((control.style & BS_TYPEMASK) === BS_DEFPUSHBUTTON) {
      node.classList.add("default");
      view.defaultButton = node;
    }
  } else if (kind === "edit") {
    const multiline = (control.style & ES_MULTILINE) !== 0;
    node = element(multiline ? "textarea" : "input", "edit control");
    if (!multiline) node.type = (control.style & ES_PASSWORD) ? "password" : "text";
    node.readOnly = (control.style & ES_READONLY) !== 0;
    node.style.textAlign = (control.style & ES_RIGHT) ? "right" : (control.style & ES_CENTER) ? "center" : "left";
    node.spellcheck = false;
    node.addEventListener("input", () => act(view.window.id, "type", { control: control.id, text: node.value }));
  } else {
    node = element("div", "static control");
    const align = control.style & SS_TYPEMASK;
    if (kind === "static" && align === SS_RIGHT) node.classList.add("right");
    if (kind === "static" && align === SS_CENTER) node.classList.add("center");
    if ((control.cy * units.y) / 8 < 2 * units.y) node.classList.add("single");
    if (control.style & SS_SUNKEN) node.classList.add("sunken");
    if (control.exstyle & WS_EX_CLIENTEDGE) node.classList.add("client-edge");
  }
  node.dataset.control = control.id;
  node.style.left = `${(control.x * units.x) / 4}px`;
  node.style.top = `${(control.y * units.y) / 8}px`;
  node.style.width = `${(control.cx * units.x) / 4}px`;
  node.style.height = `${(control.cy * units.y) / 8}px`;
  node.hidden = (control.style & WS_VISIBLE) === 0;
  node.disabled = (control.style & WS_DISABLED) !== 0;
  if (kind === "button" || kind === "edit") {
    node.tabIndex = (control.style & WS_TABSTOP) ? 0 : -1;
    if (control.style & WS_TABSTOP) view.focusable.push(node);
  }
  return node;
}

function buildDialog(view) {
  const window = view.window;
  const units = baseUnits(window.font);
  const client = element("div", "client");
  client.style.width = `${(window.cx * units.x) / 4}px`;
  client.style.height = `${(window.cy * units.y) / 8}px`;
  client.style.fontSize = `${Math.round((window.font.size * 96) / 72)}px`;
  view.focusable = [];
  // By template position: labels share the id -1.
  view.controls = window.controls.map((control) => buildControl(view, control, units));
  // A group runs from a control with WS_GROUP to the next one; arrow keys move within it.
  view.groups = new Map();
  let group = [];
  window.controls.forEach((control, at) => {
    if (at > 0 && (control.style & WS_GROUP)) group = [];
    const node = view.controls[at];
    if (!node.classList.contains("static")) {
      group.push(node);
      view.groups.set(node, group);
    }
  });
  client.append(...view.controls);
  view.units = units;
  view.element.append(client);
}

function place(view) {
  const window = view.window;
  const node = view.element;
  if (view.moved) return;
  const area = desktop.getBoundingClientRect();
  let left, top;
  if (window.kind === "box") {
    const stacked = [...views.values()].filter((v) => v.window.kind === "box" && v.window.id < window.id).length;
    left = (area.width - node.offsetWidth) / 2 + stacked * 24;
    top = (area.height - node.offsetHeight) / 3 + stacked * 24;
  } else if (window.style & DS_CENTER) {
    left = (area.width - node.offsetWidth) / 2;
    top = (area.height - node.offsetHeight) / 2;
  } else {
    left = (window.x * view.units.x) / 4;
    top = (window.y * view.units.y) / 8;
  }
  node.style.left = `${Math.max(0, Math.round(left))}px`;
  node.style.top = `${Math.max(0, Math.round(top))}px`;
}

function raise(view) {
  // Boxes stay in front of every dialog.
  view.element.style.zIndex = String((view.window.kind === "box" ? 100000 : 100) + ++raised);
  for (const other of views.values()) other.element.classList.toggle("inactive", other !== view);
}

const ARROW_STEPS = { ArrowRight: 1, ArrowDown: 1, ArrowLeft: -1, ArrowUp: -1 };

function keyboard(view, event) {
  if (event.key === "Escape") {
    event.preventDefault();
    if (hasCloseBox(view.window)) act(view.window.id, "close", {});
  } else if (event.key === "Enter") {
    const target = event.target;
    if (target.tagName === "TEXTAREA") return;
    event.preventDefault();
    const button = target.tagName === "BUTTON" && target.dataset.control ? target : view.defaultButton;
    if (button && !button.disabled) button.click();
  } else if (event.key === "Tab") {
    // Tab cycles through the window's tab stops in template order and stays in the window.
    const stops = view.focusable.filter((n) => !n.hidden && !n.disabled);
    if (stops.length === 0) return;
    event.preventDefault();
    const at = stops.indexOf(document.activeElement);
    const next = event.shiftKey ? (at <= 0 ? stops.length - 1 : at - 1) : (at + 1) % stops.length;
    stops[next].focus();
  } else if (event.key in ARROW_STEPS && event.target.tagName === "BUTTON" && view.groups.has(event.target)) {
    // From a button the arrow keys go to the next or previous control of its group, round
    // within the group; an edit keeps them for its caret.
    const members = view.groups.get(event.target).filter((n) => n === event.target || (!n.hidden && !n.disabled));
    event.preventDefault();
    const at = members.indexOf(event.target);
    members[(at + ARROW_STEPS[event.key] + members.length) % members.length].focus();
  }
}

// The button Enter would press looks like the default one: a push button while it has the
// focus, else the window's own default button.
function showDefault(view, focused) {
  const pressed = focused.matches("button.push") ? focused : view.defaultButton;
  for (const node of view.element.querySelectorAll("button.push")) node.classList.toggle("default", node === pressed);
}

function create(window) {
  const view = { window, element: element("section", `window ${window.kind}`) };
  view.element.setAttribute("role", window.kind === "box" ? "alertdialog" : "dialog");
  view.element.dataset.window = window.id;
  view.element.append(titleBar(view));
  if (window.kind === "box") buildBox(view); else buildDialog(view);
  view.owner = element("div", "owner");
  view.element.append(view.owner);
  view.element.addEventListener("keydown", (event) => keyboard(view, event));
  // Remembered so the focus can come back here when a window in front of this one goes.
  view.element.addEventListener("focusin", (event) => {
    view.lastFocus = event.target;
    showDefault(view, event.target);
  });
  view.element.addEventListener("pointerdown", () => raise(view));
  views.set(window.id, view);
  desktop.append(view.element);
  return view;
}

function update(view, window) {
  view.window = window;
  view.caption.textContent = window.caption;
  view.element.setAttribute("aria-label", window.caption);
  view.close.disabled = !hasCloseBox(window);
  view.owner.textContent = `${window.program || "process"} (process ${window.pid})`;
  if (window.kind === "box") {
    view.text.textContent = window.text;
  } else {
    window.controls.forEach((control, index) => {
      const node = view.controls[index];
      if (!node) return;
      node.hidden = (control.style & WS_VISIBLE) === 0;
      if (node.tagName === "INPUT" || node.tagName === "TEXTAREA") {
        // What the person is typing wins over an echo of an earlier text.
        if (node !== document.activeElement && node.value !== control.text) node.value = control.text;
      } else {
        node.textContent = control.text.replace(/&(.)/g, "$1");
      }
    });
  }
  const shown = window.visible !== false;
  const appearing = shown && !view.shown;
  view.shown = shown;
  view.element.hidden = !shown;
  if (appearing) {
    place(view);
    raise(view);
    const first = window.kind === "box" ? view.defaultButton : view.focusable.find((n) => !n.hidden && !n.disabled);
    if (first) first.focus();
  }
}

function render(windows) {
  const seen = new Set();
  for (const window of windows) {
    seen.add(window.id);
    const view = views.get(window.id) || create(window);
    update(view, window);
  }
  for (const [id, view] of views) {
    if (!seen.has(id)) {
      view.element.remove();
      views.delete(id);
    }
  }
  const front = [...views.values()].filter((v) => !v.element.hidden)
    .sort((a, b) => Number(b.element.style.zIndex) - Number(a.element.style.zIndex))[0];
  if (front && !front.element.contains(document.activeElement)) {
    raise(front);
    const stops = front.focusable.filter((n) => !n.hidden && !n.disabled);
    const again = front.lastFocus && front.element.contains(front.lastFocus) ? front.lastFocus : stops[0];
    if (again) again.focus();
  }
  document.getElementById("empty").hidden = views.size > 0;
  const tasks = document.getElementById("tasks");
  tasks.replaceChildren(...windows.filter((w) => w.visible !== false).map((w) => {
    const task = element("span", "task", w.caption);
    task.title = `${w.caption} — ${w.program} (process ${w.pid})`;
    task.addEventListener("click", () => raise(views.get(w.id)));
    return task;
  }));
}

const events = new EventSource(api("events"));
events.addEventListener("open", () => setStatus("Connected"));
events.addEventListener("error", () => setStatus("The desktop server is not reachable", true));
events.addEventListener("windows", (event) => render(JSON.parse(event.data)));
