// The page of lentix serve: the live picture over a WebSocket (one frame
// asked for at a time), the statistics, and the panels that change the
// board through the JSON API.
"use strict";

const $ = (id) => document.getElementById(id);
let state = null;          // the server's last state message
let controlsKey = "";      // the controls the panel was built for

// --- the JSON API ----------------------------------------------------------
async function post(path, body) {
  const response = await fetch(path, {
    method: "POST",
    headers: {"Content-Type": "application/json"},
    credentials: "same-origin",
    body: JSON.stringify(body || {}),
  });
  let reply = {};
  try { reply = await response.json(); } catch (e) { reply = {error: response.statusText}; }
  if (!response.ok) {
    const error = new Error(reply.error || response.statusText);
    error.reply = reply;
    throw error;
  }
  return reply;
}

function show(element, text, good) {
  element.textContent = text;
  element.className = "result " + (good ? "good" : "bad");
}

async function act(resultElement, path, body, describe) {
  try {
    const reply = await post(path, body);
    show(resultElement, describe ? describe(reply) : "done", true);
    return reply;
  } catch (e) {
    const name = e.reply && e.reply.name ? e.reply.name + ": " : "";
    show(resultElement, name + e.message, false);
    return null;
  }
}

// --- the live picture --------------------------------------------------------
const canvas = $("live");
const context = canvas.getContext("2d");
let socket = null;

function connect() {
  const url = (location.protocol === "https:" ? "wss://" : "ws://") + location.host + "/api/live";
  socket = new WebSocket(url);
  socket.binaryType = "arraybuffer";
  socket.onopen = () => {
    $("connection").textContent = "connected";
    $("connection").className = "connection";
    askForFrame();
  };
  socket.onclose = () => {
    $("connection").textContent = "connection lost, trying again";
    $("connection").className = "connection down";
    setTimeout(connect, 1000);
  };
  socket.onmessage = (event) => {
    if (typeof event.data === "string") {
      const message = JSON.parse(event.data);
      if (message.type === "state") showState(message);
      else if (message.type === "stats") showStats(message);
    } else {
      drawFrame(event.data);
    }
  };
}

function askForFrame() {
  if (socket && socket.readyState === WebSocket.OPEN) socket.send('{"type":"next"}');
}

async function drawFrame(buffer) {
  const length = new DataView(buffer).getUint32(0);
  const info = JSON.parse(new TextDecoder().decode(new Uint8Array(buffer, 4, length)));
  const jpeg = new Blob([new Uint8Array(buffer, 4 + length)], {type: "image/jpeg"});
  try {
    const bitmap = await createImageBitmap(jpeg);
    if (canvas.width !== bitmap.width || canvas.height !== bitmap.height) {
      canvas.width = bitmap.width;
      canvas.height = bitmap.height;
    }
    context.drawImage(bitmap, 0, 0);
    bitmap.close();
    $("frame-seq").textContent = info.sequence;
    $("frame-counter").textContent = info.counter === null ? "\u2013" : info.counter;
    $("frame-time").textContent = frameTime(info.time_ns);
    $("frame-size").textContent = info.width + "\u00d7" + info.height + " " + info.format +
      (info.bayer && info.bayer !== "none" ? " " + info.bayer : "") + ", " + info.length + " bytes";
    canvas.dataset.sequence = info.sequence;
  } catch (e) {
    $("frame-size").textContent = "a frame that does not decode";
  }
  askForFrame();
}

function frameTime(ns) {
  if (!ns) return "\u2013";
  const ms = Math.floor(ns / 1e6);
  const date = new Date(ms);
  const fraction = String(Math.floor((ns % 1e9) / 1e6)).padStart(3, "0");
  return date.toLocaleTimeString([], {hour12: false}) + "." + fraction;
}

// --- statistics ------------------------------------------------------------------
function showStats(s) {
  // While no frame comes, the library's reason stands in place of the rate,
  // and the picture (the last frame that came) is greyed.
  const reason = s.reason || "";
  $("reason").textContent = reason;
  $("reason").hidden = !reason;
  $("rate").hidden = !!reason;
  $("frame").classList.toggle("stale", !!reason);
  $("fps").textContent = s.fps.toFixed(1);
  $("mbps").textContent = s.mbps.toFixed(2);
  $("frames").textContent = s.frames;
  $("lost").textContent = s.lost;
  const names = Object.keys(s.errors);
  $("errors").textContent = names.length ?
    names.map((n) => n + " \u00d7" + s.errors[n]).join(", ") : "none";
}

// --- state: board, configuration, controls, mode -------------------------------------
function showState(s) {
  state = s;
  const problem = $("problem");
  problem.hidden = !s.problem;
  problem.textContent = s.problem || "";

  const picker = $("board-picker");
  const open = s.board ? s.board.serial : null;
  const known = s.boards.slice();
  if (s.board && !known.some((b) => b.serial === s.board.serial)) {
    known.unshift({index: s.board.index, serial: s.board.serial});
  }
  picker.replaceChildren(...known.map((b) => {
    const option = document.createElement("option");
    option.value = b.serial;
    option.textContent = b.index + ": " + b.serial;
    option.selected = b.serial === open;
    return option;
  }));
  if (!open) {
    const none = document.createElement("option");
    none.textContent = "no board open: pick one";
    none.selected = true;
    none.disabled = true;
    picker.prepend(none);
  }

  const facts = $("facts");
  facts.replaceChildren();
  if (s.board) {
    const b = s.board;
    const rows = [["Serial", b.serial], ["Index", b.index], ["USB type", b.usb_type || "?"],
      ["Firmware", b.firmware || "?"],
      ["CPLD", b.cpld_version === null ? "none" : b.cpld_version + (b.cpld_date ? " (" + b.cpld_date + ")" : "")],
      ["Trigger", b.trigger_supported ? "supported" : "not supported"]];
    for (const [name, value] of rows) {
      const dt = document.createElement("dt");
      dt.textContent = name;
      const dd = document.createElement("dd");
      dd.textContent = value;
      dd.id = "fact-" + name.toLowerCase().replace(/ /g, "-");
      facts.append(dt, dd);
    }
  }

  for (const [key, value] of Object.entries(s.settings)) {
    const input = $("cfg-" + key);
    if (!input || input === document.activeElement) continue;
    input.value = key === "i2c_address" ? "0x" + value.toString(16).toUpperCase() : String(value);
  }

  showControls(s.controls);

  const widths = s.registers;
  $("reg-widths").textContent = widths ?
    widths.address_bits + "-bit addresses, " + widths.value_bits + "-bit values at 0x" +
    widths.i2c_address.toString(16).toUpperCase() : "";

  $("start-stop").textContent = s.streaming ? "Stop" : "Start";
  $("start-stop").disabled = !s.board;
  const trigger = $("trigger");
  trigger.checked = s.trigger;
  trigger.disabled = !(s.board && s.board.trigger_supported);
  $("trigger-box").title = trigger.disabled ? "this board takes no triggered frames" : "";
  $("soft-trigger").disabled = !(s.trigger && s.streaming);
}

function showControls(controls) {
  const key = JSON.stringify(controls.map((c) => [c.name, c.min, c.max, c.step, c.default]));
  const panel = $("controls");
  if (key !== controlsKey) {
    controlsKey = key;
    panel.replaceChildren();
    if (!controls.length) {
      const p = document.createElement("p");
      p.className = "muted";
      p.textContent = "no controls registered (lentix serve --controls FILE.json)";
      panel.append(p);
    }
    for (const c of controls) panel.append(controlRow(c));
  }
  for (const c of controls) {
    const row = panel.querySelector('[data-control="' + CSS.escape(c.name) + '"]');
    if (!row) continue;
    for (const input of row.querySelectorAll("input")) {
      if (input !== document.activeElement) input.value = c.value;
    }
  }
}

function controlRow(c) {
  const row = document.createElement("div");
  row.className = "control";
  row.dataset.control = c.name;
  const head = document.createElement("div");
  head.className = "head";
  const name = document.createElement("b");
  name.textContent = c.name;
  const range = document.createElement("span");
  range.textContent = c.min + " \u2013 " + c.max + ", step " + c.step + ", default " + c.default;
  head.append(name, range);
  const body = document.createElement("div");
  body.className = "body";
  const slider = document.createElement("input");
  slider.type = "range";
  const number = document.createElement("input");
  number.type = "number";
  for (const input of [slider, number]) {
    input.min = c.min;
    input.max = c.max;
    input.step = Math.max(1, c.step);
    input.value = c.value;
    input.dataset.control = c.name;
  }
  const reset = document.createElement("button");
  reset.type = "button";
  reset.textContent = "default";
  reset.title = "set " + c.default;
  const sender = controlSender(c.name, [slider, number]);
  slider.addEventListener("input", () => { number.value = slider.value; sender(slider.value); });
  number.addEventListener("change", () => { slider.value = number.value; sender(number.value); });
  reset.addEventListener("click", () => { slider.value = number.value = c.default; sender(c.default); });
  body.append(slider, number, reset);
  row.append(head, body);
  return row;
}

// One request in flight per control; the newest value goes next.
function controlSender(name, inputs) {
  let busy = false;
  let next = null;
  async function send(value) {
    if (busy) { next = value; return; }
    busy = true;
    await act($("control-result"), "/api/control", {name: name, value: Number(value)},
      (r) => r.name + " = " + r.value);
    busy = false;
    if (next !== null) { const v = next; next = null; send(v); }
  }
  return send;
}

// --- the panels' buttons ---------------------------------------------------------------
$("start-stop").addEventListener("click", () => {
  act($("action-result"), "/api/stream", {run: !(state && state.streaming)});
});
$("trigger").addEventListener("change", (event) => {
  act($("action-result"), "/api/trigger", {enabled: event.target.checked},
    () => event.target.checked ? "trigger mode" : "continuous mode");
});
$("soft-trigger").addEventListener("click", () => {
  act($("action-result"), "/api/trigger/soft", {}, () => "triggered");
});

$("config").addEventListener("submit", (event) => {
  event.preventDefault();
  const texts = ["format", "i2c_mode", "bayer", "i2c_address"];
  const body = {};
  for (const input of event.target.querySelectorAll("[name]")) {
    const value = input.value.trim();
    body[input.name] = texts.includes(input.name) ? value : Number(value);
  }
  act($("cfg-result"), "/api/config", body, () => "applied");
});

function register(write) {
  const body = {address: $("reg-address").value.trim()};
  if (write) body.value = $("reg-value").value.trim();
  const result = $("reg-result");
  return act(result, write ? "/api/register/write" : "/api/register/read", body, (r) => {
    if (!write) $("reg-value").value = "0x" + r.value.toString(16).toUpperCase();
    return (write ? "wrote " : "read ") + "0x" + r.value.toString(16).toUpperCase() +
      " at 0x" + r.address.toString(16).toUpperCase() + ": " + r.name;
  });
}
$("reg-read").addEventListener("click", () => register(false));
$("reg-write").addEventListener("click", () => register(true));

$("board-picker").addEventListener("change", (event) => {
  act($("action-result"), "/api/board", {serial: event.target.value}, () => "opened");
});
$("board-refresh").addEventListener("click", async () => {
  try {
    const response = await fetch("/api/boards", {credentials: "same-origin"});
    if (response.ok && state) { state.boards = await response.json(); showState(state); }
  } catch (e) { /* shown by the connection line */ }
});

connect();
