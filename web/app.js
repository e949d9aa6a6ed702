// The page: image files and PNG pictures come in by the file pickers or by dropping them on the
// page, are read here and handed to the codec module; nothing is sent anywhere, and what the
// page makes is offered as a download.
import { encodeScreenPng, hasPngSignature, readPicture } from './png_file.js';
import { buildView } from './page_view.js';

const page = {
  ready: false,
  // For each file shown: its name and the milliseconds from the moment it was handed to the
  // page to its picture on the canvas, and to the next frame.
  timings: [],
};
window.kraPage = page;

let codec = null;

function withName(name, call) {
  const size = codec.lengthBytesUTF8(name) + 1;
  const text = codec._malloc(size);
  codec.stringToUTF8(name, text, size);
  try {
    return call(text);
  } finally {
    codec._free(text);
  }
}

function handOver(bytes) {
  codec.HEAPU8.set(bytes, codec._kra_input(bytes.length));
}

function output() {
  const at = codec._kra_output();
  return codec.HEAPU8.slice(at, at + codec._kra_output_size());
}

function say(text, kind = 'error', link = null) {
  const item = document.createElement('li');
  item.className = kind;
  item.textContent = text;
  if (link) item.append(' ', link);
  document.getElementById('messages').append(item);
}

function download(name, bytes, type) {
  const url = URL.createObjectURL(new Blob([bytes], { type }));
  const link = document.createElement('a');
  link.href = url;
  link.download = name;
  link.textContent = `download ${name} again`;
  link.click();
  return link;
}

function baseName(name) {
  const dot = name.lastIndexOf('.');
  return dot > 0 ? name.slice(0, dot) : name;
}

// Decodes and shows one image file; `started` is when the page was handed it.
function showImage(name, bytes, started) {
  handOver(bytes);
  const outcome = withName(name, (n) => codec._kra_open_image(n));
  const text = codec.UTF8ToString(codec._kra_text());
  if (outcome === 2) {
    say(text);
    return;
  }
  const info = JSON.parse(text);
  const numbers = output();
  const view = buildView(info, numbers, () => {
    const png = encodeScreenPng(info.width, info.height, numbers, info.colours,
                                Uint8Array.from(info.palette_block.slice(0, 48)));
    download(`${baseName(name)}.png`, png, 'image/png');
  });
  const views = document.getElementById('views');
  const old = [...views.children].find((v) => v.dataset.name === name);
  if (old) old.replaceWith(view);
  else views.append(view);
  const drawn = performance.now() - started;
  requestAnimationFrame(() => {
    page.timings.push({ name, drawn, shown: performance.now() - started });
  });
}

// The PNG `name` made into an image file of the variant `target` chooses: ".kra", ".kro", or
// by the picture's height when it is "auto".
function convertPng(name, bytes, target, started) {
  let extension = target;
  if (target === 'auto') {
    const height = hasPngSignature(bytes) && bytes.length >= 24
      ? ((bytes[20] << 24) | (bytes[21] << 16) | (bytes[22] << 8) | bytes[23]) >>> 0 : 0;
    extension = height === 480 ? '.kro' : '.kra';
  }
  const outName = baseName(name) + extension;
  const height = withName(outName, (n) => codec._kra_screen_height(n));
  const read = readPicture(bytes, 640, height);
  if (read.error) {
    say(`${name}: ${read.error}`);
    return;
  }
  const p = read.picture;
  const parts = p.indexed ? [p.indexes, Uint8Array.from(p.palette.flat())] : [p.rgb];
  if (p.block) parts.push(p.block);
  const all = new Uint8Array(parts.reduce((n, x) => n + x.length, 0));
  let at = 0;
  for (const x of parts) {
    all.set(x, at);
    at += x.length;
  }
  handOver(all);
  const outcome = withName(outName, (n) =>
    codec._kra_make_image(n, p.indexed ? 1 : 0, p.indexed ? p.palette.length : 0, p.block ? 1 : 0));
  if (outcome !== 0) {
    say(`${name}: ${codec.UTF8ToString(codec._kra_text())}`);
    return;
  }
  const file = output();
  const link = download(outName, file, 'application/octet-stream');
  say(`${name} made into ${outName} (${file.length} bytes)`, 'made', link);
  showImage(outName, file, started);
}

// Far more than any image file or screen-sized PNG: a file this large is not one, and reading
// it whole could take the module's memory.
const MAX_FILE_BYTES = 64 * 1024 * 1024;

async function take(files) {
  const started = performance.now();
  const target = document.getElementById('png-target').value;
  for (const file of files) {
    if (file.size > MAX_FILE_BYTES) {
      say(`${file.name}: ${file.size} bytes is too large for an image file or a screen picture`);
      continue;
    }
    let bytes;
    try {
      bytes = new Uint8Array(await file.arrayBuffer());
    } catch (error) {
      say(`cannot read ${file.name}: ${error.message}`);
      continue;
    }
    try {
      if (/\.png$/i.test(file.name)) convertPng(file.name, bytes, target, started);
      else showImage(file.name, bytes, started);
    } catch (error) {
      say(`${file.name}: the page could not handle it (${error.message || error})`);
    }
  }
}

function wire() {
  for (const id of ['open', 'open-png']) {
    const input = document.getElementById(id);
    input.addEventListener('change', () => {
      take([...input.files]);
      input.value = '';
    });
  }
  document.addEventListener('dragover', (e) => {
    e.preventDefault();
    document.body.classList.add('dropping');
  });
  document.addEventListener('dragleave', () => document.body.classList.remove('dropping'));
  document.addEventListener('drop', (e) => {
    e.preventDefault();
    document.body.classList.remove('dropping');
    take([...e.dataTransfer.files]);
  });
  document.getElementById('clear').addEventListener('click', () => {
    document.getElementById('views').replaceChildren();
    document.getElementById('messages').replaceChildren();
  });
}

// eslint-disable-next-line no-undef
KraCodec().then((module) => {
  codec = module;
  wire();
  page.ready = true;
  document.body.dataset.ready = 'true';
}, (error) => say(`the codec module did not start: ${error}`));
