// PNG pictures in and out of the page, by kra's rules: a saved picture is an indexed 16-colour
// PNG carrying the file's palette block in the private chunk "krPL"; a picture read in is
// refused for the same reasons and with the same words as `kra from-png` refuses it, and handed
// to the codec module as colour numbers or colours, which then apply kra's own rules.
import { decode, encode } from 'fast-png';
import { unzlibSync } from 'fflate';

export const PALETTE_CHUNK_NAME = 'krPL';
export const PALETTE_BLOCK_BYTES = 48;
const SIGNATURE = [0x89, 0x50, 0x4e, 0x47, 0x0d, 0x0a, 0x1a, 0x0a];

const CRC_TABLE = (() => {
  const table = new Uint32Array(256);
  for (let n = 0; n < 256; n++) {
    let c = n;
    for (let k = 0; k < 8; k++) c = c & 1 ? 0xedb88320 ^ (c >>> 1) : c >>> 1;
    table[n] = c >>> 0;
  }
  return table;
})();

function crc32(bytes) {
  let c = 0xffffffff;
  for (let i = 0; i < bytes.length; i++) c = CRC_TABLE[(c ^ bytes[i]) & 0xff] ^ (c >>> 8);
  return (c ^ 0xffffffff) >>> 0;
}

function readUint32(bytes, at) {
  return ((bytes[at] << 24) | (bytes[at + 1] << 16) | (bytes[at + 2] << 8) | bytes[at + 3]) >>> 0;
}

function writeUint32(bytes, at, value) {
  bytes[at] = value >>> 24;
  bytes[at + 1] = (value >>> 16) & 0xff;
  bytes[at + 2] = (value >>> 8) & 0xff;
  bytes[at + 3] = value & 0xff;
}

export function hasPngSignature(bytes) {
  return bytes.length >= 8 && SIGNATURE.every((b, i) => bytes[i] === b);
}

// The chunks of a PNG in file order, each {type, start (of its length field), data, crcOk};
// the walk stops where the file stops making sense and says so in `broken`.
function walkChunks(bytes) {
  const chunks = [];
  let at = 8;
  while (at + 12 <= bytes.length) {
    const length = readUint32(bytes, at);
    if (length > bytes.length - at - 12) return { chunks, broken: 'the file ends too early' };
    const typeAndData = bytes.subarray(at + 4, at + 8 + length);
    const type = String.fromCharCode(...typeAndData.subarray(0, 4));
    const crcOk = crc32(typeAndData) === readUint32(bytes, at + 8 + length);
    chunks.push({ type, start: at, data: typeAndData.subarray(4), crcOk });
    at += 12 + length;
    if (type === 'IEND') return { chunks, broken: null };
  }
  return { chunks, broken: 'the file ends too early' };
}

function chunkBytes(type, data) {
  const out = new Uint8Array(12 + data.length);
  writeUint32(out, 0, data.length);
  for (let i = 0; i < 4; i++) out[4 + i] = type.charCodeAt(i);
  out.set(data, 8);
  writeUint32(out, 8 + data.length, crc32(out.subarray(4, 8 + data.length)));
  return out;
}

// The picture as an indexed PNG, 4 bits a pixel, palette entry k the colour of colour number k,
// and the palette block in its private chunk right after the palette, where kra puts it.
export function encodeScreenPng(width, height, numbers, colours, block) {
  const lineBytes = width / 2;
  const packed = new Uint8Array(lineBytes * height);
  for (let i = 0, o = 0; o < packed.length; i += 2, o++) {
    packed[o] = (numbers[i] << 4) | numbers[i + 1];
  }
  const png = encode({ width, height, data: packed, depth: 4, channels: 1, palette: colours });
  const plte = walkChunks(png).chunks.find((c) => c.type === 'PLTE');
  const after = plte.start + 12 + plte.data.length;
  const chunk = chunkBytes(PALETTE_CHUNK_NAME, block);
  const out = new Uint8Array(png.length + chunk.length);
  out.set(png.subarray(0, after), 0);
  out.set(chunk, after);
  out.set(png.subarray(after), after + chunk.length);
  return out;
}

// Bytes of unfiltered image data a picture needs: a filter byte and the packed samples of
// each line, for each of the seven passes of an interlaced picture.
function imageDataBytes(width, height, bitsPerPixel, interlaced) {
  const lineBytes = (w) => (w === 0 ? 0 : 1 + Math.ceil((w * bitsPerPixel) / 8));
  if (!interlaced) return height * lineBytes(width);
  const passes = [[0, 0, 8, 8], [4, 0, 8, 8], [0, 4, 4, 8], [2, 0, 4, 4], [0, 2, 2, 4],
                  [1, 0, 2, 2], [0, 1, 1, 2]];
  let total = 0;
  for (const [x0, y0, dx, dy] of passes) {
    const w = Math.max(0, Math.ceil((width - x0) / dx));
    const h = Math.max(0, Math.ceil((height - y0) / dy));
    if (w > 0) total += h * lineBytes(w);
  }
  return total;
}

const CHANNELS = { 0: 1, 2: 3, 3: 1, 4: 2, 6: 4 };

// Reads `bytes` as a picture of width x height. Returns {picture} with picture = {indexed,
// indexes | rgb, palette, block}, or {error} with the words kra uses. The size is checked from
// the header before any pixel is decoded, and pixels that are not fully opaque refuse the
// picture, as do indexed pixels beyond the palette.
export function readPicture(bytes, width, height) {
  if (!hasPngSignature(bytes)) return { error: 'not a PNG file' };
  const { chunks, broken } = walkChunks(bytes);
  const header = chunks[0];
  if (!header || header.type !== 'IHDR' || header.data.length !== 13) {
    return { error: broken || 'cannot decode the PNG file' };
  }
  // A damaged critical chunk refuses the picture, a damaged ancillary one is passed over; the
  // chunks before the image data are read before the size is looked at, the rest after.
  const firstData = chunks.findIndex((c) => c.type === 'IDAT');
  const damaged = (c) => (c.type.charCodeAt(0) & 0x20) === 0 && !c.crcOk;
  const head = firstData < 0 ? chunks : chunks.slice(0, firstData);
  const bad = head.find(damaged);
  if (bad) return { error: `${bad.type}: CRC error` };
  if (firstData < 0 && broken) return { error: broken };
  const w = readUint32(header.data, 0);
  const h = readUint32(header.data, 4);
  if (w !== width || h !== height) {
    return { error: `the picture is ${w}x${h}, not ${width}x${height}` };
  }
  const badLater = chunks.slice(head.length).find(damaged);
  if (badLater) return { error: `${badLater.type}: CRC error` };
  if (broken) return { error: broken };

  const depth = header.data[8];
  const colourType = header.data[9];
  const interlaced = header.data[12] === 1;
  const channels = CHANNELS[colourType];
  if (channels === undefined) return { error: 'cannot decode the PNG file' };
  const idat = chunks.filter((c) => c.type === 'IDAT');
  let inflated = 0;
  try {
    const joined = new Uint8Array(idat.reduce((n, c) => n + c.data.length, 0));
    let o = 0;
    for (const c of idat) {
      joined.set(c.data, o);
      o += c.data.length;
    }
    inflated = unzlibSync(joined).length;
  } catch (e) {
    return { error: 'cannot decode the PNG file' };
  }
  if (inflated < imageDataBytes(w, h, depth * channels, interlaced)) {
    return { error: 'Not enough image data' };
  }
  let png;
  try {
    png = decode(bytes, { checkCrc: false });
  } catch (e) {
    return { error: 'cannot decode the PNG file' };
  }

  let block = null;
  for (const c of chunks) {
    if (c.type === PALETTE_CHUNK_NAME && c.crcOk && c.data.length === PALETTE_BLOCK_BYTES) {
      block = c.data.slice();
    }
  }
  const count = w * h;
  // One sample of pixel i, channel k, at the picture's own depth.
  const data = png.data;
  const sample = depth >= 8
    ? (i, k) => data[i * channels + k]
    : (() => {
        const perByte = 8 / depth;
        const lineBytes = Math.ceil((w * depth) / 8);
        const mask = (1 << depth) - 1;
        return (i) => {
          const x = i % w;
          const byte = data[Math.floor(i / w) * lineBytes + Math.floor(x / perByte)];
          return (byte >> ((perByte - 1 - (x % perByte)) * depth)) & mask;
        };
      })();

  if (colourType === 3) {
    const indexes = new Uint8Array(count);
    const used = new Uint8Array(256);
    for (let i = 0; i < count; i++) used[(indexes[i] = sample(i, 0))] = 1;
    const entries = png.palette || [];
    // Only the entries that pixels use matter: one beyond the palette has no colour, and one
    // that the tRNS chunk makes see-through has no place on a screen.
    for (let i = 0; i < 256; i++) {
      if (!used[i]) continue;
      if (i >= entries.length) {
        return { error: `the picture uses palette index ${i}, beyond its palette of ` +
                        `${entries.length} colours` };
      }
      const alpha = entries[i].length > 3 ? entries[i][3] : 255;
      if (alpha !== 255) {
        return { error: 'the picture has transparent pixels (its tRNS chunk makes palette ' +
                        `index ${i} ${alpha === 0 ? 'transparent' : 'partly transparent'})` };
      }
    }
    const palette = entries.map((e) => [e[0], e[1], e[2]]);
    return { picture: { indexed: true, indexes, palette, block } };
  }

  // Everything else becomes 8-bit red, green and blue: a 16-bit sample keeps its high byte,
  // grey below 8 bits is widened so that its top value is 255, grey gives all three channels.
  const to8 = depth === 16 ? (v) => v >> 8 : depth === 8 ? (v) => v : (v) => (v * 255) / ((1 << depth) - 1);
  const grey = colourType === 0 || colourType === 4;
  const alpha = colourType === 4 || colourType === 6;
  const key = png.transparency && png.transparency.length ? png.transparency : null;
  const rgb = new Uint8Array(3 * count);
  for (let i = 0; i < count; i++) {
    if (alpha && to8(sample(i, channels - 1)) !== 255) {
      return { error: 'the picture has transparent pixels' };
    }
    if (key) {
      const keyed = grey
        ? sample(i, 0) === key[0]
        : sample(i, 0) === key[0] && sample(i, 1) === key[1] && sample(i, 2) === key[2];
      if (keyed) return { error: 'the picture has transparent pixels' };
    }
    for (let k = 0; k < 3; k++) rgb[3 * i + k] = to8(sample(i, grey ? 0 : k));
  }
  return { picture: { indexed: false, rgb, block } };
}
