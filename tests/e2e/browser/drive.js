// Drives the caller's page in a running Chromium over the DevTools
// protocol: one JSON command a line on standard input, one JSON answer a
// line on standard output.
//   node drive.js <devtools-url> <page-url>
// Commands: {"op": "wait", "text": ...}, {"op": "dump"}, {"op": "type", "text": ...},
// {"op": "press", "key": ...}, {"op": "shot", "path": ...}, {"op": "quit"}.
const readline = require("readline");
const { chromium } = require("playwright-core");

// The terminal's screen as the buffer API gives it, once every byte
// received has been parsed: per cell the characters, the colours (palette
// index, -1 for the default), bold and blink; the cursor; and the bytes.
function dump() {
  return new Promise((resolve) => {
    const { term, received } = window.veldon;
    term.write("", () => {
      const buffer = term.buffer.active;
      const rows = [];
      for (let y = 0; y < term.rows; y++) {
        const line = buffer.getLine(buffer.viewportY + y);
        const cells = [];
        for (let x = 0; x < term.cols; x++) {
          const c = line.getCell(x);
          cells.push([c.getChars() || " ", c.isFgDefault() ? -1 : c.getFgColor(),
                      c.isBgDefault() ? -1 : c.getBgColor(), c.isBold() ? 1 : 0, c.isBlink() ? 1 : 0,
                      c.isFgRGB() || c.isBgRGB() ? 1 : 0]);
        }
        rows.push(cells);
      }
      let bytes = "";
      for (const chunk of received) for (const b of chunk) bytes += String.fromCharCode(b);
      resolve({ rows, cursor: [buffer.cursorX, buffer.cursorY], bytes: btoa(bytes) });
    });
  });
}

function screenText() {
  const { term } = window.veldon;
  const buffer = term.buffer.active;
  const lines = [];
  for (let y = 0; y < term.rows; y++) lines.push(buffer.getLine(buffer.viewportY + y).translateToString(true));
  return lines.join("\n");
}

async function main() {
  const [devtools, url] = process.argv.slice(2);
  const browser = await chromium.connectOverCDP(devtools);
  const context = browser.contexts()[0] || (await browser.newContext());
  const page = await context.newPage();
  await page.setViewportSize({ width: 760, height: 440 });
  await page.goto(url);
  await page.waitForFunction(() => window.veldon !== undefined);
  await page.evaluate(() => window.veldon.term.focus());
  const answer = (o) => process.stdout.write(JSON.stringify(o) + "\n");
  const lines = readline.createInterface({ input: process.stdin });
  for await (const line of lines) {
    const cmd = JSON.parse(line);
    try {
      if (cmd.op === "wait") {
        await page.waitForFunction((t) => {
          const { term } = window.veldon;
          const b = term.buffer.active;
          let s = "";
          for (let y = 0; y < term.rows; y++) s += b.getLine(b.viewportY + y).translateToString(true) + "\n";
          return s.includes(t);
        }, cmd.text, { timeout: (cmd.timeout || 20) * 1000 });
        answer({ ok: true });
      } else if (cmd.op === "dump") {
        answer({ ok: true, ...(await page.evaluate(dump)) });
      } else if (cmd.op === "type") {
        await page.keyboard.type(cmd.text);
        answer({ ok: true });
      } else if (cmd.op === "press") {
        await page.keyboard.press(cmd.key);
        answer({ ok: true });
      } else if (cmd.op === "shot") {
        await page.locator("#terminal").screenshot({ path: cmd.path });
        answer({ ok: true });
      } else if (cmd.op === "quit") {
        answer({ ok: true });
        break;
      } else {
        answer({ ok: false, error: "unknown op " + cmd.op });
      }
    } catch (e) {
      answer({ ok: false, error: String(e), screen: await page.evaluate(screenText).catch(() => "") });
    }
  }
  await page.close();
  process.exit(0);
}

main().catch((e) => {
  process.stderr.write(String(e && e.stack ? e.stack : e) + "\n");
  process.exit(1);
});
