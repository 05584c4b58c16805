// Chromium plays the phone against the desktop's peer connection layer (desk_peer, over stdio).
//
//   node driver.mjs test  <desk_peer>   checks, ending with "N passed, N failed"
//   node driver.mjs bench <desk_peer>   throughput figures, one per line
//
// The page offers, opens "main" and "bulk" and trickles its candidates; this script relays the
// signalling. Debian's chromium is used as installed; no browser is ever downloaded.
import { spawn } from 'node:child_process';
import { mkdtempSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { createInterface } from 'node:readline';
import { chromium } from 'playwright-core';
// How every browser test starts Debian's chromium (headless: true adds --headless).
import launch from '../../support/chromium.json' with { type: 'json' };

const [mode, deskBinary] = process.argv.slice(2);
const BIG = 262144;
const BURST = { size: 131072, count: 100 };

// The desk program and its reports, awaited by predicate.
class Desk {
  constructor(binary) {
    const env = { KNB_ICE_LOG: 'warn', ...process.env };
    this.child = spawn(binary, [], { stdio: ['pipe', 'pipe', 'inherit'], env });
    this.reports = [];
    this.waiters = [];
    this.onReport = () => {};
    createInterface({ input: this.child.stdout }).on('line', (line) => {
      if (!line.startsWith('{')) return console.error(line); // the stack's own log lines
      const report = JSON.parse(line);
      this.reports.push(report);
      this.onReport(report);
      for (const waiter of [...this.waiters]) waiter();
    });
  }
  send(command) {
    this.child.stdin.write(JSON.stringify(command) + '\n');
  }
  until(predicate, ms = 10000) {
    return new Promise((resolve, reject) => {
      const check = () => {
        const found = this.reports.filter(predicate);
        if (found.length === 0) return false;
        this.waiters = this.waiters.filter((w) => w !== check);
        clearTimeout(timer);
        resolve(found);
        return true;
      };
      const timer = setTimeout(() => {
        this.waiters = this.waiters.filter((w) => w !== check);
        reject(new Error('timed out'));
      }, ms);
      if (!check()) this.waiters.push(check);
    });
  }
  count(predicate) {
    return this.reports.filter(predicate).length;
  }
  stop() {
    this.child.stdin.end();
    return new Promise((resolve) => this.child.on('exit', resolve));
  }
}

// Runs in the page: the phone's peer connection and a second pair for the calibration.
function pageScript() {
  const patternByte = (i, seed) => (seed + i * 7 + (i >> 8)) & 255;
  window.pattern = (size, seed) => {
    const bytes = new Uint8Array(size);
    for (let i = 0; i < size; i++) bytes[i] = patternByte(i, seed);
    return bytes;
  };
  window.isPattern = (buffer) => {
    const bytes = new Uint8Array(buffer);
    if (bytes.length === 0) return false;
    for (let i = 0; i < bytes.length; i++) if (bytes[i] !== patternByte(i, bytes[0])) return false;
    return true;
  };
  window.received = { main: [], bulk: [] };
  window.arrivals = [];
  window.closedChannels = [];
  window.startPhone = async () => {
    const pc = new RTCPeerConnection();
    window.pc = pc;
    window.channels = {};
    for (const label of ['main', 'bulk']) {
      const channel = pc.createDataChannel(label);
      channel.binaryType = 'arraybuffer';
      channel.onmessage = (e) => {
        window.received[label].push({ size: e.data.byteLength, ok: window.isPattern(e.data) });
        window.arrivals.push(performance.now());
      };
      channel.onclose = () => window.closedChannels.push(label);
      window.channels[label] = channel;
    }
    pc.onicecandidate = (e) => {
      if (e.candidate && e.candidate.candidate)
        window.toDesk({ op: 'cand', cand: e.candidate.candidate });
    };
    await pc.setLocalDescription(await pc.createOffer());
    window.toDesk({ op: 'offer', sdp: pc.localDescription.sdp });
  };
  window.fromDesk = async (report) => {
    if (report.ev === 'answer')
      await window.pc.setRemoteDescription({ type: 'answer', sdp: report.sdp });
    if (report.ev === 'cand')
      await window.pc.addIceCandidate({ candidate: report.cand, sdpMid: report.mid || '0' });
  };
  // An ICE restart as a phone starts it: a re-offer with new credentials, same DTLS.
  window.restartIce = async () => {
    window.pc.restartIce();
    await window.pc.setLocalDescription(await window.pc.createOffer());
    window.toDesk({ op: 'offer', sdp: window.pc.localDescription.sdp });
  };
  window.channelsOpen = () =>
    new Promise((resolve) => {
      const check = () =>
        Object.values(window.channels).every((c) => c.readyState === 'open')
          ? resolve(true)
          : setTimeout(check, 5);
      check();
    });
  window.waitFor = (predicate, ms) =>
    new Promise((resolve) => {
      const deadline = performance.now() + ms;
      const check = () => {
        if (predicate()) resolve(true);
        else if (performance.now() > deadline) resolve(false);
        else setTimeout(check, 2);
      };
      check();
    });
  // Sends `count` pattern messages, waiting while more than 8 MiB are buffered.
  window.sendBurst = async (channel, size, count, seed) => {
    for (let i = 0; i < count; i++) {
      while (channel.bufferedAmount > 8 * 1024 * 1024) await new Promise((r) => setTimeout(r, 1));
      channel.send(window.pattern(size, (seed + i) & 255));
    }
  };
  // Chromium to Chromium in this page: the calibration the figures are read against.
  window.chromiumToChromium = async (size, count) => {
    const a = new RTCPeerConnection();
    const b = new RTCPeerConnection();
    a.onicecandidate = (e) => e.candidate && b.addIceCandidate(e.candidate);
    b.onicecandidate = (e) => e.candidate && a.addIceCandidate(e.candidate);
    const sender = a.createDataChannel('bulk');
    const got = [];
    b.ondatachannel = (e) => {
      e.channel.binaryType = 'arraybuffer';
      e.channel.onmessage = (m) => got.push(m.data.byteLength);
    };
    await a.setLocalDescription(await a.createOffer());
    await b.setRemoteDescription(a.localDescription);
    await b.setLocalDescription(await b.createAnswer());
    await a.setRemoteDescription(b.localDescription);
    await new Promise((resolve) => (sender.onopen = resolve));
    const start = performance.now();
    await window.sendBurst(sender, size, count, 0);
    await window.waitFor(() => got.length === count, 60000);
    const ms = performance.now() - start;
    a.close();
    b.close();
    return ms;
  };
}

async function connect(page, desk) {
  desk.onReport = (report) => {
    if (report.ev === 'answer' || report.ev === 'cand')
      page.evaluate((r) => window.fromDesk(r), report);
  };
  await page.evaluate(() => window.startPhone());
  await page.evaluate(() => window.channelsOpen());
  await desk.until((r) => r.ev === 'open' && r.label === 'bulk');
}

function mbPerSecond(bytes, ms) {
  return (bytes / 1e6 / (ms / 1000)).toFixed(1);
}

async function runTests(page, desk) {
  const results = [];
  const check = async (name, body) => {
    try {
      await body();
      results.push(true);
      console.log(`ok - ${name}`);
    } catch (error) {
      results.push(false);
      console.log(`not ok - ${name}: ${error.message}`);
    }
  };
  const expect = (condition, what) => {
    if (!condition) throw new Error(what);
  };

  await check('the page opens main and bulk and the desk sees both', async () => {
    await connect(page, desk);
    expect(desk.count((r) => r.ev === 'open') === 2, 'the desk did not report two channels');
  });
  await check('both sides agree on 262144-byte messages', async () => {
    const size = await page.evaluate(() => window.pc.sctp.maxMessageSize);
    expect(size === BIG, `maxMessageSize is ${size}`);
  });
  await check('262144 bytes from the page arrive whole', async () => {
    await page.evaluate((size) => window.channels.bulk.send(window.pattern(size, 11)), BIG);
    const [msg] = await desk.until((r) => r.ev === 'msg' && r.label === 'bulk');
    expect(msg.size === BIG && msg.ok, `got ${msg.size} bytes, ok=${msg.ok}`);
  });
  await check('262144 bytes from the desk arrive whole', async () => {
    desk.send({ op: 'send', label: 'bulk', size: BIG, count: 1, seed: 22 });
    const arrived = await page.evaluate(() =>
      window.waitFor(() => window.received.bulk.length === 1, 10000),
    );
    const got = await page.evaluate(() => window.received.bulk[0]);
    expect(arrived && got.size === BIG && got.ok, `got ${JSON.stringify(got)}`);
  });
  await check('bursts of 20 x 131072 bytes cross whole both ways', async () => {
    await page.evaluate(() => window.sendBurst(window.channels.bulk, 131072, 20, 40));
    desk.send({ op: 'send', label: 'bulk', size: 131072, count: 20, seed: 80 });
    await desk.until(
      (r) =>
        r.ev === 'msg' &&
        r.label === 'bulk' &&
        r.size === 131072 &&
        desk.count((m) => m.size === 131072) === 20,
    );
    const pageOk = await page.evaluate(() =>
      window.waitFor(
        () => window.received.bulk.filter((m) => m.size === 131072 && m.ok).length === 20,
        15000,
      ),
    );
    expect(
      desk.count((r) => r.ev === 'msg' && r.size === 131072 && r.ok) === 20,
      'the desk got broken messages',
    );
    expect(pageOk, 'the page got broken or missing messages');
  });
  await check('small messages on main both ways', async () => {
    await page.evaluate(() => window.channels.main.send(window.pattern(100, 5)));
    await desk.until((r) => r.ev === 'msg' && r.label === 'main' && r.size === 100 && r.ok);
    desk.send({ op: 'send', label: 'main', size: 100, count: 1, seed: 6 });
    expect(
      await page.evaluate(() => window.waitFor(() => window.received.main.length === 1, 5000)),
      'no reply',
    );
  });
  await check('after the page restarts ICE, 262144 bytes still cross whole both ways', async () => {
    const answers = desk.count((r) => r.ev === 'answer');
    await page.evaluate(() => window.restartIce());
    await desk.until(
      (r) => r.ev === 'answer' && desk.count((a) => a.ev === 'answer') === answers + 1,
    );
    const ufrags = desk.reports
      .filter((r) => r.ev === 'answer')
      .map((r) => /a=ice-ufrag:(\S+)/.exec(r.sdp)[1]);
    expect(ufrags[0] !== ufrags[ufrags.length - 1], 'the desk kept its ICE credentials');
    await page.evaluate((size) => window.channels.bulk.send(window.pattern(size, 33)), BIG);
    await desk.until(
      (r) => r.ev === 'msg' && r.size === BIG && desk.count((m) => m.size === BIG && m.ok) === 2,
    );
    const before = await page.evaluate(
      () => window.received.bulk.filter((m) => m.size === 262144).length,
    );
    desk.send({ op: 'send', label: 'bulk', size: BIG, count: 1, seed: 44 });
    const arrived = await page.evaluate(
      (n) =>
        window.waitFor(
          () => window.received.bulk.filter((m) => m.size === 262144 && m.ok).length === n,
          10000,
        ),
      before + 1,
    );
    expect(arrived, "the desk's message did not arrive whole");
    const state = await page.evaluate(() => window.pc.connectionState);
    expect(state === 'connected', `connection state ${state}`);
  });
  await check('closing bulk in the page closes it on the desk', async () => {
    await page.evaluate(() => window.channels.bulk.close());
    await desk.until((r) => r.ev === 'closed' && r.label === 'bulk');
  });
  await check('closing main on the desk closes it in the page', async () => {
    desk.send({ op: 'close', label: 'main' });
    expect(
      await page.evaluate(() => window.waitFor(() => window.closedChannels.includes('main'), 5000)),
      'not closed',
    );
  });
  await check("closing the page's connection is seen by the desk", async () => {
    await page.evaluate(() => window.pc.close());
    await desk.until((r) => r.ev === 'state' && r.state === 3, 5000);
  });
  const passed = results.filter(Boolean).length;
  console.log(`${passed} passed, ${results.length - passed} failed`);
  return passed === results.length;
}

// Each figure is the median of three bursts, printed with the slowest and fastest; a first
// round, untimed, lets both ends' congestion windows and Chromium's code warm up.
async function runBench(page, desk) {
  await connect(page, desk);
  const bytes = BURST.size * BURST.count;
  const figures = { toDesk: [], toPage: [], c2c: [] };
  let broken = 0;
  for (let round = 0; round < 4; round++) {
    const deskBefore = desk.count((r) => r.ev === 'msg');
    let start = performance.now();
    await page.evaluate(
      ({ size, count }) => window.sendBurst(window.channels.bulk, size, count, 0),
      BURST,
    );
    await desk.until(
      (r) => r.ev === 'msg' && desk.count((m) => m.ev === 'msg') === deskBefore + BURST.count,
      60000,
    );
    figures.toDesk.push(performance.now() - start);

    const pageBefore = await page.evaluate(() => window.received.bulk.length);
    start = performance.now();
    desk.send({ op: 'send', label: 'bulk', ...BURST, seed: 0 });
    await page.evaluate(
      (n) => window.waitFor(() => window.received.bulk.length === n, 60000),
      pageBefore + BURST.count,
    );
    figures.toPage.push(performance.now() - start);

    figures.c2c.push(
      await page.evaluate(({ size, count }) => window.chromiumToChromium(size, count), BURST),
    );
    if (round === 0) for (const samples of Object.values(figures)) samples.length = 0;
  }
  broken += desk.count((r) => r.ev === 'msg' && !r.ok);
  broken += await page.evaluate(() => window.received.bulk.filter((m) => !m.ok).length);
  const line = (name, samples) => {
    const rates = samples.map((ms) => Number(mbPerSecond(bytes, ms))).sort((a, b) => a - b);
    console.log(
      `${name}: ${rates[1].toFixed(1)} MB/s (median of 3: ${rates[0]}-${rates[2]}; ${BURST.count} x ${BURST.size} B)`,
    );
  };
  line('chromium to glue', figures.toDesk);
  line('glue to chromium', figures.toPage);
  line('chromium to chromium (same page)', figures.c2c);
  console.log(`broken messages: ${broken}`);
  return true;
}

const userDataDir = mkdtempSync(join(tmpdir(), 'knb-chromium-'));
const desk = new Desk(deskBinary);
let context;
let ok = false;
try {
  context = await chromium.launchPersistentContext(userDataDir, {
    executablePath: launch.executablePath,
    headless: true,
    args: launch.args,
  });
  const page = context.pages()[0] ?? (await context.newPage());
  await page.exposeFunction('toDesk', (command) => desk.send(command));
  await page.setContent('<!doctype html><title>phone</title>');
  await page.evaluate(pageScript);
  ok = mode === 'bench' ? await runBench(page, desk) : await runTests(page, desk);
} catch (error) {
  console.log(`error: ${error.message}`);
  if (mode !== 'bench') console.log('0 passed, 1 failed');
} finally {
  await context?.close();
  await desk.stop();
  rmSync(userDataDir, { recursive: true, force: true });
}
process.exit(ok ? 0 : 1);
