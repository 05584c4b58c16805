// A phone in a Chromium tab for browser tests: it connects to the test hub's signalling socket as
// a paired device, offers a peer connection with the phone's two channels, "main" and "bulk", and
// speaks the session protocol on "main" (remote calls answered by "rpc-res", events as "ev").
// Everything the desktop sends on "main" is kept in order; tests wait for what they expect.
import type { Page } from 'playwright-core';
import type { Browser } from './browser';

/** One message the desktop sent on the phone's main channel. */
export type PhoneMessage = { t: string } & Record<string, unknown>;

/** The reply to a remote call: its result, or the desktop's error text. */
export interface RpcReply {
  id: number;
  ok: boolean;
  result?: unknown;
  error?: string;
}

// Runs in the tab. Signalling frames are relayed as the hub carries them: the phone sends
// "offer" and "candidate"; the desktop answers with "answer" and "candidate", and asks for a new
// offer with "ice_restart".
function phoneScript(signallingUrl: string): void {
  const state = {
    messages: [] as PhoneMessage[],
    log: [] as string[],
    main: null as RTCDataChannel | null,
  };
  (window as unknown as { phone: typeof state }).phone = state;
  const socket = new WebSocket(signallingUrl);
  let pc: RTCPeerConnection | null = null;

  const offer = async () => {
    pc?.close();
    const connection = new RTCPeerConnection();
    pc = connection;
    const main = connection.createDataChannel('main');
    // Uploads go on "bulk"; the desktop greets a phone once both channels are open.
    connection.createDataChannel('bulk');
    // The desktop sends its JSON as binary messages.
    main.binaryType = 'arraybuffer';
    main.onmessage = (event: MessageEvent<ArrayBuffer | string>) => {
      const text =
        typeof event.data === 'string' ? event.data : new TextDecoder().decode(event.data);
      state.messages.push(JSON.parse(text) as PhoneMessage);
    };
    state.main = main;
    connection.onconnectionstatechange = () =>
      state.log.push(`connection: ${connection.connectionState}`);
    connection.onicecandidate = (event) => {
      if (event.candidate) state.log.push(`candidate: ${event.candidate.candidate}`);
      if (event.candidate?.candidate)
        socket.send(JSON.stringify({ type: 'candidate', cand: event.candidate.candidate }));
    };
    await connection.setLocalDescription(await connection.createOffer());
    socket.send(JSON.stringify({ type: 'offer', sdp: connection.localDescription!.sdp }));
  };

  socket.onopen = () => void offer();
  socket.onclose = () => state.log.push('signalling closed');
  socket.onmessage = async (event) => {
    const frame = JSON.parse(String(event.data)) as Record<string, string>;
    state.log.push(`hub: ${frame.type}`);
    if (frame.type === 'answer') await pc?.setRemoteDescription({ type: 'answer', sdp: frame.sdp });
    if (frame.type === 'candidate')
      await pc?.addIceCandidate({ candidate: frame.cand, sdpMid: frame.mid ?? '0' });
    if (frame.type === 'ice_restart') await offer();
  };
}

type PhoneWindow = Window & {
  phone: { messages: PhoneMessage[]; log: string[]; main: RTCDataChannel | null };
};

export class BrowserPhone {
  private nextId = 1;
  private readonly taken = new Set<number>();

  private constructor(readonly page: Page) {}

  /** Opens a tab and connects it as the paired device `devId` of the hub at `hubUrl`. */
  static async connect(browser: Browser, hubUrl: string, devId: string): Promise<BrowserPhone> {
    const page = await browser.newPage();
    await page.setContent('<!doctype html><title>phone</title>');
    const signalling = `${hubUrl.replace(/^http/, 'ws')}/api/v2/signaling/ws?role=phone&dev_id=${encodeURIComponent(devId)}`;
    await page.evaluate(phoneScript, signalling);
    return new BrowserPhone(page);
  }

  /** What the tab saw of the signalling, for failure messages. */
  log(): Promise<string[]> {
    return this.page.evaluate(() => (window as unknown as PhoneWindow).phone.log);
  }

  /** Takes the oldest message not yet taken that satisfies `wanted`; fails after `timeoutMs`. */
  async next(
    wanted: (message: PhoneMessage) => boolean,
    timeoutMs = 20_000,
  ): Promise<PhoneMessage> {
    const deadline = Date.now() + timeoutMs;
    for (;;) {
      const messages = await this.page.evaluate(
        () => (window as unknown as PhoneWindow).phone.messages,
      );
      const index = messages.findIndex((message, at) => !this.taken.has(at) && wanted(message));
      if (index >= 0) {
        this.taken.add(index);
        return messages[index]!;
      }
      if (Date.now() > deadline) {
        const seen = JSON.stringify(messages);
        throw new Error(
          `no such message within ${timeoutMs} ms; seen ${seen}; ${await this.log()}`,
        );
      }
      await new Promise((resume) => setTimeout(resume, 50));
    }
  }

  /** Calls `method` on the desktop and waits for its reply. */
  async rpc(method: string, params: Record<string, unknown> = {}): Promise<RpcReply> {
    const id = this.nextId++;
    await this.page.evaluate(
      // Phones send their JSON as binary messages too.
      (text) => (window as unknown as PhoneWindow).phone.main!.send(new TextEncoder().encode(text)),
      JSON.stringify({ t: 'rpc', id, method, params }),
    );
    const reply = await this.next((message) => message.t === 'rpc-res' && message.id === id);
    return reply as unknown as RpcReply;
  }

  async close(): Promise<void> {
    await this.page.close();
  }
}
