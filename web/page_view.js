// One opened image file on the page: the picture on a canvas (colour numbers through the
// file's colours, one canvas pixel per screen pixel) and beside it what `kra info` says.

function hex(value) {
  return value.toString(16).toUpperCase().padStart(2, '0');
}

function element(tag, attributes = {}, ...children) {
  const e = document.createElement(tag);
  for (const [k, v] of Object.entries(attributes)) {
    if (k === 'class') e.className = v;
    else if (k === 'text') e.textContent = v;
    else e.setAttribute(k, v);
  }
  for (const c of children) if (c) e.append(c);
  return e;
}

// Colour numbers (640 a line) drawn with `colours` ([r, g, b] for numbers 0 to 15).
export function drawScreen(canvas, numbers, colours) {
  const context = canvas.getContext('2d');
  const image = context.createImageData(canvas.width, canvas.height);
  const rgba = new Uint32Array(image.data.buffer);
  // ImageData is red, green, blue, alpha in memory: little-endian words of ABGR.
  const lookup = new Uint32Array(16);
  colours.forEach(([r, g, b], k) => {
    lookup[k] = (0xff << 24 | b << 16 | g << 8 | r) >>> 0;
  });
  for (let i = 0; i < numbers.length; i++) rgba[i] = lookup[numbers[i] & 15];
  context.putImageData(image, 0, 0);
}

function paletteSection(info) {
  const block = info.palette_block;
  const vga = info.variant === 'VGA';
  const swatches = element('ol', { class: 'swatches' });
  info.colours.forEach(([r, g, b], k) => {
    const value = vga ? `${hex(block[3 * k])} ${hex(block[3 * k + 1])} ${hex(block[3 * k + 2])}`
                      : hex(block[k]);
    swatches.append(element('li', { title: `colour ${k}: red ${r}, green ${g}, blue ${b}` },
      element('span', { class: 'swatch', style: `background: rgb(${r}, ${g}, ${b})` }),
      element('span', { class: 'number', text: String(k) }),
      element('code', { text: value })));
  });
  const section = element('div', { class: 'palette' },
    element('h3', { text: vga ? 'DAC registers 0-15 (red green blue)' : 'palette registers 0-15' }),
    swatches);
  if (!vga) {
    const rest = block.slice(17);
    section.append(element('p', { class: 'overscan', text: `overscan register: ${hex(block[16])}` }),
      element('p', { text: 'bytes 17-47: ' +
        (rest.every((b) => b === 0) ? 'all zero' : rest.map(hex).join(' ')) }));
  }
  if (info.palette_note) section.append(element('p', { class: 'note', text: info.palette_note }));
  return section;
}

function planesSection(info) {
  const head = element('tr', {}, ...['plane', 'byte offset', 'K', 'literals', 'zero runs',
    'FFFFh runs', 'gives', 'end mark'].map((t) => element('th', { text: t })));
  const body = element('tbody');
  for (const p of info.planes) {
    const row = element('tr', { class: p.complete ? 'complete' : 'incomplete' },
      element('td', { text: String(p.plane) }));
    if (!p.reached) {
      row.append(element('td', { colspan: '7', text: 'not reached' }));
    } else {
      for (const t of [p.offset, p.stream_words + (p.complete ? '' : ' so far'), p.literals,
                       p.zero_runs, p.ones_runs, `${p.plane_words_given} of ${info.plane_words}`,
                       p.complete ? 'found' : 'missing']) {
        row.append(element('td', { text: String(t) }));
      }
    }
    body.append(row);
  }
  return element('table', { class: 'planes' }, element('thead', {}, head), body);
}

// The whole view of one file; `onSave` is called when the user asks for the PNG.
export function buildView(info, numbers, onSave) {
  const canvas = element('canvas', { width: String(info.width), height: String(info.height),
                                     class: 'screen four-three' });
  drawScreen(canvas, numbers, info.colours);
  const actual = element('input', { type: 'checkbox', class: 'one-to-one' });
  actual.addEventListener('change', () => canvas.classList.toggle('four-three', !actual.checked));
  const save = element('button', { type: 'button', class: 'save-png', text: 'Save as PNG' });
  save.addEventListener('click', onSave);

  const status = info.well_formed
    ? element('p', { class: 'status well-formed', text: 'well-formed' })
    : element('p', { class: 'status damaged',
                     text: `damaged: ${info.damage.message}; shown as far as it decodes` });
  const facts = element('ul', { class: 'facts' },
    element('li', { text: `${info.variant}, ${info.width}x${info.height}, ` +
                          `${info.plane_words} words per plane` }),
    element('li', { text: `size: ${info.file_bytes} bytes` }),
    info.trailing_bytes && info.well_formed
      ? element('li', { text: `after the fourth end mark: ${info.trailing_bytes} more bytes, ` +
                              'never read' })
      : null);

  return element('section', { class: 'image', 'data-name': info.file },
    element('h2', { text: info.file }),
    element('div', { class: 'picture' }, canvas,
      element('div', { class: 'controls' },
        element('label', {}, actual, ' 1:1 pixels'), save)),
    element('div', { class: 'info' }, status, facts, paletteSection(info), planesSection(info)));
}
