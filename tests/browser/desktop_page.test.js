// The desktop page in headless Chromium: a person sees a box appear and answers it, works the
// desk's dialog with the mouse and the keyboard, and a request without the token is refused.
// Arguments: the build's bin folder, and the folder for artifacts (the dialog's screenshot).
"use strict";

const { test, before, after } = require("node:test");
const assert = require("node:assert/strict");
const { spawn, execFileSync } = require("node:child_process");
const fs = require("node:fs");
const os = require("node:os");
const path = require("node:path");
const readline = require("node:readline");

let chromium;
try {
  ({ chromium } = require("playwright-core"));
} catch {
  console.error("playwright-core is missing: run scripts/test-browser-deps.sh");
  process.exit(1);
}

const [binFolder, artifactFolder] = process.argv.slice(2);
if (!binFolder || !artifactFolder) {
  console.error("usage: node desktop_page.test.js BIN-FOLDER ARTIFACT-FOLDER");
  process.exit(2);
}
const LONG = 60000;  // every wait is bounded, generously
const root = fs.mkdtempSync(path.join(os.tmpdir(), "innkeep-browser-"));
const env = { ...process.env, INNKEEP_ROOT: root };

// A request to the desktop's server, given up after the same bound.
function request(address, headers = {}) {
  return fetch(address, { headers, signal: AbortSignal.timeout(LONG) });
}

function desktop(...args) {
  return execFileSync(path.join(binFolder, "desktop"), args, { env, encoding: "utf8", timeout: LONG }).trim();
}

// A program of the build whose output lines the test reads as they come.
class App {
  constructor(...args) {
    this.child = spawn(path.join(binFolder, "desktop_app"), args, { env, stdio: ["pipe", "pipe", "inherit"] });
    this.lines = [];
    this.waiters = [];
    readline.createInterface({ input: this.child.stdout }).on("line", (line) => {
      const waiter = this.waiters.shift();
      if (waiter) waiter(line); else this.lines.push(line);
    });
  }
  write(line) { this.child.stdin.write(`${line}\n`); }
  line() {
    if (this.lines.length) return Promise.resolve(this.lines.shift());
    return new Promise((resolve, reject) => {
      const timer = setTimeout(() => reject(new Error("the program said nothing in time")), LONG);
      this.waiters.push((line) => { clearTimeout(timer); resolve(line); });
    });
  }
  ended() {
    if (this.child.exitCode !== null || this.child.signalCode !== null) return Promise.resolve(this.child.exitCode);
    return new Promise((resolve, reject) => {
      const timer = setTimeout(() => reject(new Error("the program did not end in time")), LONG);
      this.child.on("exit", (code) => { clearTimeout(timer); resolve(code); });
    });
  }
  kill() { if (this.child.exitCode === null) this.child.kill("SIGKILL"); }
}

let url;
let browser;
let page;
const apps = [];
function app(...args) {
  const started = new App(...args);
  apps.push(started);
  return started;
}

before(async () => {
  url = desktop("start");
  const executablePath = execFileSync("sh", ["-c", "command -v chromium"], { encoding: "utf8" }).trim();
  browser = await chromium.launch({ executablePath, headless: true });
  page = await browser.newPage({ viewport: { width: 1000, height: 760 } });
  page.setDefaultTimeout(LONG);
  // The page must work under its own content security policy: every refusal is kept here.
  await page.addInitScript(() => {
    window.policyViolations = [];
    document.addEventListener("securitypolicyviolation", (event) => window.policyViolations.push(event.violatedDirective));
  });
  await page.goto(url);
  await page.locator("#status", { hasText: "Connected" }).waitFor();
});

after(async () => {
  for (const started of apps) started.kill();
  if (browser) await browser.close();
  try { desktop("stop"); } catch (error) { console.error(`desktop stop: ${error.message}`); }
  fs.rmSync(root, { recursive: true, force: true });
});

test("a request without the token, or with a wrong one, is refused", async () => {
  const address = new URL(url);
  const bare = `${address.origin}/`;
  for (const refused of [bare, `${bare}api/windows`, `${bare}api/windows?token=0123`, `${bare}desktop.js`]) {
    const response = await request(refused);
    assert.equal(response.status, 403, refused);
    assert.match((await response.json()).error, /token/);
  }
  const token = address.searchParams.get("token");
  const api = `${bare}api/windows`;
  const headers = [
    [{ "X-Desktop-Token": token.slice(0, -1) }, 403],
    [{ "X-Desktop-Token": token }, 200],
    [{ Cookie: `innkeep_desktop_token=${token}x` }, 403],
    [{ Cookie: `other=1; xinnkeep_desktop_token=${token}` }, 403],
    [{ Cookie: `other=1; innkeep_desktop_token=${token}` }, 200],
  ];
  for (const [sent, status] of headers) {
    assert.equal((await request(api, sent)).status, status, JSON.stringify(sent));
  }
  const allowed = await request(`${api}?token=${token}`);
  assert.equal(allowed.status, 200);
});

test("a box appears with its caption, text and owner, and a click answers it", async () => {
  const boxes = app("boxes");
  boxes.write("3 Question|Line one\\nLine two");
  const box = page.locator('section.box[aria-label="Question"]');
  await box.waitFor();
  assert.equal(await box.locator(".text").innerText(), "Line one\nLine two");
  assert.deepEqual(await box.locator(".buttons button").allInnerTexts(), ["Yes", "No", "Cancel"]);
  assert.match(await box.locator(".owner").innerText(), new RegExp(`desktop_app \\(process ${boxes.child.pid}\\)`));
  assert.equal(await box.locator("button.default").innerText(), "Yes");
  assert.equal(await page.evaluate(() => document.activeElement.textContent), "Yes", "the default button has the focus");
  const focusedText = () => page.evaluate(() => document.activeElement.textContent);
  for (const [key, expected] of [["ArrowRight", "No"], ["ArrowDown", "Cancel"], ["ArrowRight", "Yes"], ["ArrowLeft", "Cancel"], ["ArrowUp", "No"]]) {
    await page.keyboard.press(key);
    assert.equal(await focusedText(), expected, `${key} moves among the box's buttons`);
    assert.equal(await box.locator("button.default").innerText(), expected, "the focused button looks like the default");
  }
  await box.getByRole("button", { name: "No" }).click();
  assert.equal(await boxes.line(), "result 7");
  await box.waitFor({ state: "detached" });

  // The keyboard: Escape is Cancel where the box has one, Enter the default button.
  boxes.write("1 Keys|Escape cancels");
  await page.locator('section.box[aria-label="Keys"]').waitFor();
  await page.keyboard.press("Escape");
  assert.equal(await boxes.line(), "result 2");
  boxes.write("4 Enter|Enter says yes");
  await page.locator('section.box[aria-label="Enter"]').waitFor();
  assert.equal(await page.locator('section.box[aria-label="Enter"] .close').isDisabled(), true, "no close box");
  await page.keyboard.press("Enter");
  assert.equal(await boxes.line(), "result 6");
});

test("the dialog keeps its template's geometry and takes typing, Tab, the close box and buttons", async () => {
  const desk = app("dialog");
  assert.equal(await desk.line(), "init, first tab stop Reserve");
  assert.equal(await desk.line(), "shown");
  const dialog = page.locator('section.dialog[aria-label="Worldwide Hotel Reservations"]');
  await dialog.waitFor();

  // MS Sans Serif 8 pt: a dialog unit is 1.5 px across and 1.625 px down.
  const client = await dialog.locator(".client").boundingBox();
  assert.ok(Math.abs(client.width - 187 * 1.5) < 1 && Math.abs(client.height - 171 * 1.625) < 1, JSON.stringify(client));
  const hotel = dialog.locator('[data-control="201"]');
  const box = await hotel.boundingBox();
  assert.ok(Math.abs(box.x - client.x - 68 * 1.5) < 1 && Math.abs(box.y - client.y - 9 * 1.625) < 1, JSON.stringify(box));
  assert.equal(await hotel.inputValue(), "Cardosa", "the text set during initialisation");
  assert.equal(await dialog.locator('[data-control="205"]').innerText(), "Initialised");
  assert.equal(await dialog.locator(".static.right").first().innerText(), "Hotel Name:");

  // Tab goes through the tab stops in template order.
  const focused = () => page.evaluate(() => document.activeElement.dataset.control);
  assert.equal(await focused(), "1", "the first tab stop, the default button, has the focus");
  await page.keyboard.press("Tab");
  assert.equal(await focused(), "8");
  await page.keyboard.press("Tab");
  assert.equal(await focused(), "201");
  // Arrow keys move from a button within its group (the buttons and the first three edits; the
  // first label starts the next group), and an edit keeps them for its caret.
  await page.keyboard.press("ArrowDown");
  assert.equal(await focused(), "201", "an edit keeps the arrow keys");
  const reserve = dialog.getByRole("button", { name: "Reserve" });
  await reserve.focus();
  await page.keyboard.press("ArrowLeft");
  assert.equal(await focused(), "203", "round to the group's last control");
  await reserve.focus();
  for (const [key, expected] of [["ArrowRight", "8"], ["ArrowUp", "1"], ["ArrowDown", "8"], ["ArrowRight", "201"]]) {
    await page.keyboard.press(key);
    assert.equal(await focused(), expected, key);
    // A focused push button looks like the default one; from an edit Enter presses Reserve.
    assert.equal(await dialog.locator("button.default").getAttribute("data-control"), expected === "8" ? "8" : "1", key);
  }

  await hotel.fill("");
  await hotel.pressSequentially("Hotel Zed");
  await dialog.locator('[data-control="208"]').fill("10/2/2000");
  fs.mkdirSync(artifactFolder, { recursive: true });
  await dialog.screenshot({ path: path.join(artifactFolder, "desktop-dialog.png") });

  // Enter in an edit presses the default button.
  await hotel.press("Enter");
  assert.equal(await desk.line(), "reserve Hotel Zed|Maputo|Maputo|Mozambique|10/2/2000|9/23/2000 code 0");
  assert.equal(await desk.line(), "WM_APP 7 dispatched");
  const notice = page.locator('section.box[aria-label="Desk"]');
  await notice.waitFor();
  const inFront = await page.evaluate(() => {
    const z = (selector) => Number(getComputedStyle(document.querySelector(selector)).zIndex);
    return z("section.box") > z("section.dialog");
  });
  assert.ok(inFront, "the box stands in front of the dialog");
  await page.keyboard.press("Enter");
  assert.equal(await desk.line(), "box 1");
  await notice.waitFor({ state: "detached" });
  assert.equal(await focused(), "201", "the focus comes back to where it was in the dialog");
  await dialog.locator('[data-control="205"]', { hasText: "Reserved Hotel Zed" }).waitFor();

  await dialog.locator(".titlebar .close").click();
  assert.equal(await desk.line(), "cancel", "the close box sends IDCANCEL");
  await dialog.getByRole("button", { name: "Close" }).click();
  assert.equal(await desk.line(), "close");
  assert.equal(await desk.ended(), 0);
  await dialog.waitFor({ state: "detached" });
});

test("a window whose process dies vanishes from the page", async () => {
  const doomed = app("boxes");
  doomed.write("0 Doomed|going");
  const box = page.locator('section.box[aria-label="Doomed"]');
  await box.waitFor();
  doomed.kill();
  await box.waitFor({ state: "detached" });
});

test("everything the page did ran within its content security policy", async () => {
  assert.deepEqual(await page.evaluate(() => window.policyViolations), []);
});
